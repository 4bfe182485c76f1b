// iRC: connecting, registering, sending lines, and the server socket's
// connect, close and error notifications.
#include <charconv>
#include <stdexcept>

#include "client/irc.hpp"
#include "client/tokens.hpp"

namespace tavlo {
namespace {

std::string_view ChooseArgument(std::string_view argument, const std::string& stored) {
  return client::TrimSpaces(argument).empty() ? std::string_view(stored) : argument;
}

// Plain decimal digits with optional surrounding spaces.
std::int32_t ParsePort(std::string_view text) {
  const std::string_view digits = client::TrimSpaces(text);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty() || digits.front() == '-' ||
      value > 65535)
    throw std::invalid_argument("port is not a number from 0 to 65535: \"" + std::string(text) + "\"");
  return value;
}

bool IsBadTarget(std::string_view target) {
  return target.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string_view::npos;
}

}  // namespace

void iRC::WaitClosed(platform::Socket& socket) {
  while (socket.State() != platform::SocketState::Closed) services_.Pump();
}

std::optional<std::string> iRC::Connect(std::string_view host, std::string_view port) {
  socket_->Close();
  WaitClosed(*socket_);
  // The old connection's unfinished line must not be glued to the new one's first.
  reader_.Reset();
  if (allowIdent_) identResponder_.Start();

  const std::string effectiveHost(ChooseArgument(host, host_));
  const std::string effectivePort(ChooseArgument(port, port_));
  if (client::TrimSpaces(effectiveHost).empty() || client::TrimSpaces(effectivePort).empty()) return {};
  if (client::TrimSpaces(nick_).empty() || client::TrimSpaces(email_).empty() ||
      client::TrimSpaces(realName_).empty())
    return {};

  const std::int32_t portNumber = ParsePort(effectivePort);
  socket_->SetRemoteHost(effectiveHost);
  socket_->SetRemotePort(portNumber);
  socket_->Connect();
  return {};
}

void iRC::Disconnect() { socket_->Close(); }

void iRC::SendLine(std::string_view text) {
  if (socket_->State() != platform::SocketState::Connected) return;
  sendBuffer_.assign(text);
  sendBuffer_.append("\r\n");
  socket_->SendData(std::string_view(sendBuffer_));
}

void iRC::SendMessageLines(std::string_view target, std::string_view message) {
  if (IsBadTarget(target))
    throw std::invalid_argument("message target holds a line break, NUL or space");
  const auto send = [&](std::string_view line) {
    std::string text;
    text.reserve(10 + target.size() + line.size());
    text.append("PRIVMSG ").append(target).append(" :").append(line);
    SendLine(text);
  };
  if (message.find_first_of("\r\n") == std::string_view::npos) {
    send(message);
    return;
  }
  // A line break must not start a new command: each line is its own message.
  std::size_t start = 0;
  while (start <= message.size()) {
    const std::size_t end = message.find_first_of("\r\n", start);
    const std::string_view line =
        message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) send(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void iRC::PrivateChat(std::string_view nick, std::string_view message) { SendMessageLines(nick, message); }

void iRC::ChannelChat(std::string_view channel, std::string_view message) {
  SendMessageLines(channel, message);
}

void iRC::SendRaw(std::string_view rawData) { SendLine(rawData); }

void iRC::CloseServerSocket() { socket_->Close(); }

void iRC::OnConnect() {
  // Values as stored now, not as they were at Connect.
  std::string user;
  user.append("USER ").append(email_).append(" ").append(socket_->LocalIP()).append(" ");
  user.append(socket_->RemoteHost()).append(" :").append(realName_);
  SendLine(user);
  SendLine("NICK " + nick_);
  events_->Connected();
}

void iRC::OnClose() { events_->ConnectionClosed("connection closed by the server"); }

void iRC::OnError(const platform::SocketError& error) {
  socket_->Close();
  events_->ConnectionClosed(error.description);
}

}  // namespace tavlo
