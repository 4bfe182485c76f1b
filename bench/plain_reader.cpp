// The ceiling of the flood comparison: registers like a client, then only
// reads and counts bytes until the end marker arrives. No line is cut.
//
//   plain_reader --port N  ->  "seconds=<s> bytes=<n>"
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net_util.hpp"
#include "traffic.hpp"

int main(int argc, char** argv) {
  using namespace tavlo::bench;
  const Args args(argc, argv);
  const int fd = ConnectLoopback(static_cast<std::uint16_t>(args.Number("--port", 6667)));
  WriteAll(fd, "NICK me\r\nUSER me 0 * :plain reader\r\n");

  const std::string_view marker = kEndMarker;
  std::vector<char> buffer(256 * 1024);
  std::string tail;  // the last bytes seen, to find a marker cut across reads
  std::uint64_t bytes = 0;
  double start = 0, end = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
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
