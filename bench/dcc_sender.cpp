// The sending side of a DCC SEND, on 127.0.0.1: listens, streams --size
// bytes to each receiver that connects, and reads its 4-byte big-endian
// acknowledgements as a real sender does. A transfer ends when the last
// acknowledgement names the whole size (the count taken modulo 2^32); the
// sender then closes. One line per transfer goes to --results:
//   "seconds=<accept to final ack> acks=<n> last_ack=<n> complete=<0|1>"
//
// --irc: an offer is also made the IRC way, for libraries that only take
// offers from a server: a second listener plays the IRC server; its client
// registers, gets "001" and then the CTCP offer
// ':sender!s@127.0.0.1 PRIVMSG me :\1DCC SEND bench.bin 2130706433 <port> <size>\1'.
//
// --file PATH: the bytes are that file's, sent with sendfile straight from
// it (the ceiling of a DCC send; --size is the file's size then).
//
// Writes "<dcc port> <irc port or 0>" to --port-file. Serves --connections
// transfers one after another; stops by itself after --deadline seconds.
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "net_util.hpp"

namespace {

using namespace tavlo::bench;

int AcceptWithin(int listener, double deadline) {
  pollfd p{listener, POLLIN, 0};
  while (Now() < deadline) {
    if (::poll(&p, 1, 200) > 0) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return fd;
    }
  }
  return -1;
}

// Reads the client's registration (NICK and USER) and sends 001 and the offer.
bool OfferOverIrc(int fd, std::uint16_t dccPort, std::uint64_t size, double deadline) {
  std::string in;
  char buf[2048];
  bool nick = false, user = false;
  while (!(nick && user) && Now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    nick = nick || in.find("NICK ") != std::string::npos;
    user = user || in.find("USER ") != std::string::npos;
  }
  const std::string offer = ":sender 001 me :Welcome\r\n:sender 376 me :End of MOTD command\r\n"
                            ":sender!s@127.0.0.1 PRIVMSG me :\x01" "DCC SEND bench.bin 2130706433 " +
                            std::to_string(dccPort) + " " + std::to_string(size) + "\x01\r\n";
  return WriteAll(fd, offer);
}

struct Outcome {
  double seconds = 0;
  std::uint64_t acks = 0;
  std::uint32_t lastAck = 0;
  bool complete = false;
};

Outcome Transfer(int fd, std::uint64_t size, std::size_t chunk, int file, double deadline) {
  SetNonBlocking(fd);
  std::vector<char> pattern(1 << 20);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 + (i >> 12));
  const auto want = static_cast<std::uint32_t>(size & 0xFFFFFFFFu);
  std::uint64_t sent = 0;
  std::uint32_t lastAck = 0;
  unsigned char ackBuf[4];
  std::size_t ackHave = 0;
  Outcome out;
  const double start = Now();
  bool open = true;
  while (open && Now() < deadline) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < size ? POLLOUT : 0)), 0};
    ::poll(&p, 1, 200);
    while (sent < size) {
      const std::size_t offset = sent % pattern.size();
      const std::size_t n = std::min<std::uint64_t>({chunk, size - sent, pattern.size() - offset});
      off_t at = static_cast<off_t>(sent);
      const ssize_t w = file >= 0 ? ::sendfile(fd, file, &at, std::min<std::uint64_t>(chunk, size - sent))
                                  : ::send(fd, pattern.data() + offset, n, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) open = false;
        break;
      }
      sent += static_cast<std::uint64_t>(w);
    }
    for (;;) {
      unsigned char buf[4096];
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r == 0) open = false;
      if (r <= 0) break;
      for (ssize_t i = 0; i < r; ++i) {
        ackBuf[ackHave++] = buf[i];
        if (ackHave == 4) {
          ackHave = 0;
          lastAck = (std::uint32_t{ackBuf[0]} << 24) | (std::uint32_t{ackBuf[1]} << 16) |
                    (std::uint32_t{ackBuf[2]} << 8) | std::uint32_t{ackBuf[3]};
          ++out.acks;
        }
      }
    }
    if (sent == size && out.acks > 0 && lastAck == want) {
      out.complete = true;
      break;
    }
  }
  out.seconds = Now() - start;
  out.lastAck = lastAck;
  ::close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args(argc, argv);
  auto size = static_cast<std::uint64_t>(args.Number("--size", 256ll << 20));
  const auto chunk = static_cast<std::size_t>(args.Number("--chunk", 256 * 1024));
  const long long connections = args.Number("--connections", 1);
  const double deadline = Now() + static_cast<double>(args.Number("--deadline", 600));
  const bool irc = args.Flag("--irc");
  const std::string path = args.Text("--file");
  const int file = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!path.empty() && file < 0) Die("open --file");
  struct stat fileInfo {};
  if (file >= 0 && ::fstat(file, &fileInfo) == 0) size = static_cast<std::uint64_t>(fileInfo.st_size);
  const std::string results = args.Text("--results");

  std::uint16_t dccPort = 0, ircPort = 0;
  const int dccListener = ListenLoopback(0, dccPort);
  const int ircListener = irc ? ListenLoopback(0, ircPort) : -1;
  const std::string info = std::to_string(dccPort) + " " + std::to_string(ircPort) + "\n";
  const std::string portFile = args.Text("--port-file");
  if (portFile.empty()) {
    std::fputs(info.c_str(), stdout);
    std::fflush(stdout);
  } else {
    WriteFileAtomically(portFile, info);
  }

  for (long long k = 0; k < connections && Now() < deadline; ++k) {
    int ircFd = -1;
    if (irc) {
      ircFd = AcceptWithin(ircListener, deadline);
      if (ircFd < 0 || !OfferOverIrc(ircFd, dccPort, size, deadline)) return 1;
    }
    const int fd = AcceptWithin(dccListener, deadline);
    if (fd < 0) return 1;
    const Outcome o = Transfer(fd, size, chunk, file, deadline);
    if (ircFd >= 0) ::close(ircFd);
    char line[128];
    std::snprintf(line, sizeof line, "seconds=%.6f acks=%llu last_ack=%u complete=%d\n", o.seconds,
                  static_cast<unsigned long long>(o.acks), o.lastAck, o.complete ? 1 : 0);
    if (results.empty()) {
      std::fputs(line, stdout);
      std::fflush(stdout);
    } else {
      std::ofstream(results, std::ios::app) << line;
    }
  }
  return 0;
}
