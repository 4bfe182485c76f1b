#include "raw_irc_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavlo::testing {

RawIrcClient::RawIrcClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "connect 127.0.0.1:" + std::to_string(port));
  }
}

RawIrcClient::~RawIrcClient() { ::close(fd_); }

void RawIrcClient::Send(std::string_view line) {
  std::string data(line);
  data.append("\r\n");
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> RawIrcClient::NextLine(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> RawIrcClient::WaitFor(std::string_view needle, std::chrono::milliseconds timeout) {
  return WaitForLine([needle](std::string_view line) { return line.find(needle) != std::string_view::npos; }, timeout);
}

std::optional<std::string> RawIrcClient::WaitForLine(const std::function<bool(std::string_view)>& match,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto line = NextLine(deadline)) {
    lines_.push_back(*line);
    if (line->rfind("PING ", 0) == 0) Send("PONG " + line->substr(5));
    if (match(*line)) return line;
  }
  return std::nullopt;
}

bool RawIrcClient::Register(const std::string& nick, std::chrono::milliseconds timeout) {
  Send("NICK " + nick);
  Send("USER " + nick + " 0 * :Tavlo test user");
  return WaitFor(" 001 ", timeout).has_value();
}

}  // namespace tavlo::testing
