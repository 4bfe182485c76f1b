#include "scripted_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace tavlo::testing {
namespace {

constexpr int kPollMs = 20;
constexpr std::size_t kMaxHttpRequest = 64 * 1024;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits for `fd` to be readable while the proxy runs; false once it stops.
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kPollMs);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

bool ReadExactly(int fd, std::size_t count, std::string& out, const std::atomic<bool>& stop) {
  while (count > 0) {
    if (!WaitReadable(fd, stop)) return false;
    char buffer[512];
    const ssize_t got = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
    if (got <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(got));
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

unsigned char At(const std::string& bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

}  // namespace

ProxyScript ProxyScript::Socks5(bool login) {
  ProxyScript script;
  script.protocol = Protocol::Socks5;
  if (login)
    script.answers = {std::string("\x05\x02", 2), std::string("\x01\x00", 2), Socks5Reply(0)};
  else
    script.answers = {std::string("\x05\x00", 2), Socks5Reply(0)};
  return script;
}

ProxyScript ProxyScript::Http() {
  ProxyScript script;
  script.protocol = Protocol::Http;
  script.answers = {"HTTP/1.1 200 Connection established\r\n\r\n"};
  return script;
}

std::string ProxyScript::Socks5Reply(unsigned char reply) {
  return std::string{'\x05', static_cast<char>(reply), '\0', '\x01', '\0', '\0', '\0', '\0', '\0', '\0'};
}

ScriptedProxy::ScriptedProxy(ProxyScript script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(listener_);
    throw std::system_error(error, std::generic_category(), "listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedProxy::~ScriptedProxy() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<ProxyVisit> ScriptedProxy::Visits() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return visits_;
}

void ScriptedProxy::Record(const ProxyVisit& visit) {
  const std::lock_guard<std::mutex> lock(mutex_);
  visits_.push_back(visit);
}

void ScriptedProxy::Serve() {
  while (WaitReadable(listener_, stop_)) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ServeClient(client);
    ::close(client);
  }
}

void ScriptedProxy::ServeClient(int client) {
  ProxyVisit visit;
  std::size_t answer = 0;
  const bool asked = script_.protocol == ProxyScript::Protocol::Socks5 ? Socks5Exchange(client, visit, answer)
                                                                        : HttpExchange(client, visit);
  Record(visit);
  if (!asked) return;
  switch (script_.ending) {
    case ProxyScript::Ending::Close: return;
    case ProxyScript::Ending::Silence: {
      // Until the client gives up (or the test ends).
      std::string ignored;
      while (ReadExactly(client, 1, ignored, stop_)) ignored.clear();
      return;
    }
    case ProxyScript::Ending::Relay: Relay(client, visit.port); return;
  }
}

// Reads each message and sends its answer while answers are left; true
// once the script's answers are all sent.
bool ScriptedProxy::Socks5Exchange(int client, ProxyVisit& visit, std::size_t& answer) {
  const auto answerNext = [&] {
    if (answer >= script_.answers.size()) return false;
    return SendAll(client, script_.answers[answer++]);
  };
  std::string in;
  if (!ReadExactly(client, 2, in, stop_) || !ReadExactly(client, At(in, 1), in, stop_)) return false;
  visit.methods.assign(in.begin() + 2, in.end());
  const std::string greeting = answer < script_.answers.size() ? script_.answers[answer] : std::string();
  if (!answerNext()) return answer >= script_.answers.size();
  if (greeting.size() >= 2 && At(greeting, 1) == 0x02) {
    in.clear();
    if (!ReadExactly(client, 2, in, stop_) || !ReadExactly(client, At(in, 1) + 1u, in, stop_) ||
        !ReadExactly(client, At(in, in.size() - 1), in, stop_))
      return false;
    const std::size_t userSize = At(in, 1);
    visit.user = in.substr(2, userSize);
    visit.password = in.substr(3 + userSize);
    if (!answerNext()) return answer >= script_.answers.size();
  }
  in.clear();
  if (!ReadExactly(client, 4, in, stop_)) return false;
  visit.addressType = At(in, 3);
  std::string address;
  if (visit.addressType == 0x01) {
    if (!ReadExactly(client, 4, address, stop_)) return false;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, address.data(), text, sizeof text);
    visit.host = text;
  } else if (visit.addressType == 0x04) {
    if (!ReadExactly(client, 16, address, stop_)) return false;
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    visit.host = text;
  } else {
    if (!ReadExactly(client, 1, address, stop_) || !ReadExactly(client, At(address, 0), address, stop_)) return false;
    visit.host = address.substr(1);
  }
  std::string port;
  if (!ReadExactly(client, 2, port, stop_)) return false;
  visit.port = static_cast<std::uint16_t>(At(port, 0) << 8 | At(port, 1));
  answerNext();
  return answer >= script_.answers.size();
}

bool ScriptedProxy::HttpExchange(int client, ProxyVisit& visit) {
  std::string& in = visit.request;
  while (in.size() < kMaxHttpRequest && (in.size() < 4 || in.compare(in.size() - 4, 4, "\r\n\r\n") != 0))
    if (!ReadExactly(client, 1, in, stop_)) return false;
  // "CONNECT host:port HTTP/1.1": the port ends the request target.
  const std::size_t targetEnd = in.find(' ', 8);
  const std::size_t colon = in.rfind(':', targetEnd);
  if (targetEnd != std::string::npos && colon != std::string::npos && colon > 8)
    std::from_chars(in.data() + colon + 1, in.data() + targetEnd, visit.port);  // stays 0 unless a number
  for (const std::string& answer : script_.answers)
    if (!SendAll(client, answer)) return false;
  return true;
}

void ScriptedProxy::Relay(int client, std::uint16_t port) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0) return;
  const sockaddr_in address = Loopback(port);
  if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(server);
    return;
  }
  pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buffer[16 * 1024];
  while (!stop_) {
    const int ready = ::poll(ends, 2, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    bool open = true;
    for (int i = 0; i < 2 && open; ++i) {
      if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
      open = got > 0 && SendAll(ends[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    if (!open) break;
  }
  ::close(server);
}

}  // namespace tavlo::testing
