// A minimal IRC server for the comparison, on 127.0.0.1 only.
//
// flood mode (default): serves --connections clients one after another. Each
// registers (its NICK and USER lines), gets "001", then --lines lines of the
// realistic mix as fast as the socket takes them, then the end marker
// ':flood PRIVMSG me :__END__'. Whatever the client sends meanwhile (PONGs)
// is read and dropped. The server waits for the client to close, then takes
// the next one.
//
// --idle: accepts up to --connections clients at once, registers each one
// ("001" and an end of MOTD) and keeps them open, silent, until they close.
//
// --tls: the same over TLS (a self-signed certificate made at start; the
// clients do not verify it), for the TLS rows of the comparison.
//
// Writes "<port> <stream bytes> <stream lines>" to --port-file once it
// listens. Stops by itself after --deadline seconds (default 600).
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_tls.hpp"
#include "net_util.hpp"
#include "traffic.hpp"

namespace {

using namespace tavlo::bench;

SSL_CTX* tlsContext = nullptr;  // --tls

struct Client {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string in;
  bool nick = false, user = false, welcomed = false;
  std::string nickName = "me";
};

bool StartsWithNoCase(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if ((line[i] & ~0x20) != word[i]) return false;
  return line.size() == word.size() || line[word.size()] == ' ';
}

// Reads what is there; returns false on EOF or error.
bool ReadRegistration(Client& c) {
  char buf[4096];
  for (;;) {
    const ssize_t n = c.ssl ? TlsRecv(c.ssl, buf, sizeof buf) : ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (c.welcomed) continue;  // after registration: PONGs, dropped
    c.in.append(buf, static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = c.in.find_first_of("\r\n")) != std::string::npos) {
      const std::string line = c.in.substr(0, pos);
      c.in.erase(0, pos + 1);
      if (StartsWithNoCase(line, "NICK")) {
        c.nick = true;
        std::string name = line.substr(std::min<std::size_t>(5, line.size()));
        if (!name.empty() && name[0] == ':') name.erase(0, 1);
        if (!name.empty()) c.nickName = name;
      } else if (StartsWithNoCase(line, "USER")) {
        c.user = true;
      }
    }
    if (c.in.size() > 65536) c.in.clear();
  }
}

ssize_t Send(Client& c, const char* data, std::size_t size) {
  return c.ssl ? TlsSend(c.ssl, data, size) : ::send(c.fd, data, size, MSG_NOSIGNAL);
}

// Small writes on a fresh connection: the send buffer takes them at once,
// or after a short wait.
bool SendAll(Client& c, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = Send(c, data.data(), data.size());
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{c.fd, POLLOUT | POLLIN, 0};
      ::poll(&p, 1, 200);
      continue;
    }
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Accepted(Client& c) {
  if (tlsContext) c.ssl = Session(tlsContext, c.fd, true);
}

void Release(Client& c) {
  if (c.ssl) SSL_free(c.ssl);
  c.ssl = nullptr;
  ::close(c.fd);
}

std::string Welcome(const Client& c) {
  return ":flood 001 " + c.nickName + " :Welcome to the flood\r\n" + ":flood 376 " + c.nickName +
         " :End of MOTD command\r\n";
}

int Flood(int listener, const std::string& stream, long long connections, double deadline) {
  for (long long k = 0; k < connections; ++k) {
    pollfd lp{listener, POLLIN, 0};
    while (::poll(&lp, 1, 200) == 0)
      if (Now() > deadline) return 1;
    Client c;
    c.fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c.fd < 0) Die("accept");
    Accepted(c);
    std::string_view out;
    std::string head;
    bool open = true;
    double doneAt = 0;
    while (open && Now() < deadline) {
      // A client that never closes after the marker is let go after 30 s.
      if (c.welcomed && out.empty()) {
        if (doneAt == 0) doneAt = Now();
        if (Now() > doneAt + 30) break;
      }
      pollfd p{c.fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
      ::poll(&p, 1, 200);
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) open = ReadRegistration(c);
      if (!c.welcomed && c.nick && c.user) {
        c.welcomed = true;
        head = Welcome(c);
        SendAll(c, head);
        out = stream;
      }
      while (open && !out.empty()) {
        const ssize_t n = Send(c, out.data(), std::min<std::size_t>(out.size(), 1 << 20));
        if (n < 0) {
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) open = false;
          break;
        }
        out.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    Release(c);
  }
  return 0;
}

int Idle(int listener, long long connections, double deadline) {
  std::vector<Client> clients;
  long long accepted = 0, closed = 0;
  std::vector<pollfd> fds;
  while (Now() < deadline && (accepted == 0 || closed < accepted)) {
    fds.clear();
    if (accepted < connections) fds.push_back({listener, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 200);
    std::size_t i = 0;
    if (accepted < connections) {
      if (fds[0].revents & POLLIN) {
        for (;;) {
          const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd < 0) break;
          Client c;
          c.fd = fd;
          Accepted(c);
          clients.push_back(c);
          ++accepted;
        }
      }
      i = 1;
    }
    std::vector<Client> still;
    still.reserve(clients.size());
    for (std::size_t k = 0; k < clients.size(); ++k) {
      Client& c = clients[k];
      const std::size_t slot = i + k;
      bool open = true;
      if (slot < fds.size() && (fds[slot].revents & (POLLIN | POLLHUP | POLLERR))) open = ReadRegistration(c);
      if (open && !c.welcomed && c.nick && c.user) {
        c.welcomed = true;
        SendAll(c, Welcome(c));
      }
      if (open) {
        still.push_back(std::move(c));
      } else {
        Release(c);
        ++closed;
      }
    }
    clients.swap(still);
  }
  for (Client& c : clients) Release(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args(argc, argv);
  const auto lines = static_cast<std::size_t>(args.Number("--lines", 1000000));
  const long long connections = args.Number("--connections", 1);
  const double deadline = Now() + static_cast<double>(args.Number("--deadline", 600));
  const bool idle = args.Flag("--idle");
  if (args.Flag("--tls")) tlsContext = ServerContext();

  std::string stream;
  if (!idle) stream = GenerateTraffic(lines, Mix::kRealistic, static_cast<std::uint64_t>(args.Number("--seed", 1)));
  stream.append(kEndMarker);

  std::uint16_t port = 0;
  const int listener = ListenLoopback(static_cast<std::uint16_t>(args.Number("--port", 0)), port, 4096);
  SetNonBlocking(listener);
  const std::string info = std::to_string(port) + " " + std::to_string(stream.size()) + " " +
                           std::to_string(idle ? 0 : lines + 1) + "\n";
  const std::string portFile = args.Text("--port-file");
  if (portFile.empty()) {
    std::fputs(info.c_str(), stdout);
    std::fflush(stdout);
  } else {
    WriteFileAtomically(portFile, info);
  }
  return idle ? Idle(listener, connections, deadline) : Flood(listener, stream, connections, deadline);
}
