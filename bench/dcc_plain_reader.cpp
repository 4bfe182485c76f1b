// The ceiling of the DCC comparison: connects to the sender, reads with a
// plain recv loop and answers each read with the 4-byte big-endian count
// received so far, as a DCC SEND receiver must; no events, no copies.
//
//   dcc_plain_reader --port N --size BYTES [--buffer BYTES, default 64 KiB]  ->  "seconds=<s> bytes=<n>"
#include <sys/socket.h>

#include <vector>

#include "net_util.hpp"

int main(int argc, char** argv) {
  using namespace tavlo::bench;
  const Args args(argc, argv);
  const auto size = static_cast<std::uint64_t>(args.Number("--size", 256ll << 20));
  const int fd = ConnectLoopback(static_cast<std::uint16_t>(args.Number("--port", 0)));
  // Acknowledgements are tiny writes: without this, Nagle holds the last one
  // back until the sender's delayed ACK, and the sender waits for it.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> buffer(static_cast<std::size_t>(args.Number("--buffer", 64 * 1024)));
  std::uint64_t total = 0;
  const double start = Now();
  while (total < size) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
    const auto ack = static_cast<std::uint32_t>(total & 0xFFFFFFFFu);
    const unsigned char bytes[4] = {static_cast<unsigned char>(ack >> 24), static_cast<unsigned char>(ack >> 16),
                                    static_cast<unsigned char>(ack >> 8), static_cast<unsigned char>(ack)};
    if (!WriteAll(fd, std::string_view(reinterpret_cast<const char*>(bytes), 4))) break;
  }
  const double seconds = Now() - start;
  char drain[64];
  while (::recv(fd, drain, sizeof drain, 0) > 0) {
  }
  ::close(fd);
  std::printf("seconds=%.6f bytes=%llu\n", seconds, static_cast<unsigned long long>(total));
  return total == size ? 0 : 1;
}
