// The ceiling of the flood comparison: registers like a client, then only
// reads and counts bytes until the end marker arrives. No line is cut.
// --tls: the same through OpenSSL (blocking SSL_read_ex, reading ahead, the
// certificate not checked), the ceiling of the TLS flood.
//
//   plain_reader --port N [--tls]  ->  "seconds=<s> bytes=<n>"
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_tls.hpp"
#include "net_util.hpp"
#include "traffic.hpp"

int main(int argc, char** argv) {
  using namespace tavlo::bench;
  const Args args(argc, argv);
  const int fd = ConnectLoopback(static_cast<std::uint16_t>(args.Number("--port", 6667)));
  SSL* ssl = nullptr;
  const std::string_view registration = "NICK me\r\nUSER me 0 * :plain reader\r\n";
  if (args.Flag("--tls")) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) Die("TLS context");
    SSL_CTX_set_read_ahead(context, 1);
    ssl = Session(context, fd, false);
    if (SSL_connect(ssl) != 1) Die("TLS handshake");
    std::size_t written = 0;
    if (SSL_write_ex(ssl, registration.data(), registration.size(), &written) != 1) Die("TLS write");
  } else {
    WriteAll(fd, registration);
  }

  const std::string_view marker = kEndMarker;
  std::vector<char> buffer(256 * 1024);
  std::string tail;  // the last bytes seen, to find a marker cut across reads
  std::uint64_t bytes = 0;
  double start = 0, end = 0;
  for (;;) {
    ssize_t n;
    if (ssl) {
      std::size_t got = 0;
      n = SSL_read_ex(ssl, buffer.data(), buffer.size(), &got) == 1 ? static_cast<ssize_t>(got) : 0;
    } else {
      n = ::recv(fd, buffer.data(), buffer.size(), 0);
    }
    if (n <= 0) break;
    if (bytes == 0) start = Now();
    bytes += static_cast<std::uint64_t>(n);
    const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), marker.size());
    tail.append(buffer.data() + n - keep, keep);
    if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
    if (tail == marker) {
      end = Now();
      break;
    }
  }
  ::close(fd);
  if (end == 0) {
    std::fprintf(stderr, "plain_reader: connection ended before the marker\n");
    return 1;
  }
  std::printf("seconds=%.6f bytes=%llu\n", end - start, static_cast<unsigned long long>(bytes));
  return 0;
}
