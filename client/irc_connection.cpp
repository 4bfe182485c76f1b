// IrcClient: connecting, registering, sending lines, and the server socket's
// connect, close and error notifications.
#include <stdexcept>
#include <system_error>

#include "convert/line_end.hpp"
#include "client/irc_client.hpp"
#include "client/message_split.hpp"
#include "client/sasl.hpp"
#include "client/tokens.hpp"
#include "convert/decimal_number.hpp"

namespace tavlo {
namespace {

std::string_view ChooseArgument(std::string_view argument, const std::string& stored) {
  return client::TrimSpaces(argument).empty() ? std::string_view(stored) : argument;
}

struct PortChoice {
  std::int32_t number = 0;
  bool tls = false;
};

// Plain decimal digits with optional surrounding spaces; a '+' right before
// the digits asks for TLS, as IRC clients write it ("+6697").
PortChoice ParsePort(std::string_view text) {
  std::string_view digits = client::TrimSpaces(text);
  const bool tls = !digits.empty() && digits.front() == '+';
  if (tls) digits.remove_prefix(1);
  const auto value = convert::ParseDecimal<std::uint16_t>(digits);
  if (!value)
    throw std::invalid_argument("port is not a number from 0 to 65535 (\"+\" first for TLS): \"" +
                                std::string(text) + "\"");
  return PortChoice{*value, tls};
}

bool IsPong(std::string_view text) { return text.size() >= 5 && text.substr(0, 5) == "PONG "; }

std::size_t FindLineBreak(std::string_view text, std::size_t from) { return convert::FindLineEnd(text, from); }

bool IsBadTarget(std::string_view target) {
  for (const char c : target)
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ') return true;
  return false;
}

}  // namespace

void client::IrcClient::WaitClosed(platform::Socket& socket) {
  while (socket.State() != platform::SocketState::Closed) services_.Pump();
}

std::optional<std::string> client::IrcClient::Connect(std::string_view host, std::string_view port) {
  ++session_;
  reconnect_.HostConnected(ServerAddress{std::string(ChooseArgument(host, host_)), std::string(ChooseArgument(port, port_))});
  regain_.HostConnected(nick_);
  connectNick_ = nick_;
  OpenConnection(host, port);
  return {};
}

void client::IrcClient::CloseForHost() {
  // The host asked for this close: what it gave the old connection still goes out.
  if (queue_) queue_->Flush();
  socket_->Close();
  if (queue_) queue_->Clear();
  EndSession();
}

void client::IrcClient::OpenConnection(std::string_view host, std::string_view port) {
  CloseForHost();
  lossReported_ = false;
  WaitClosed(*socket_);
  // The old connection's unfinished line must not be glued to the new one's first.
  reader_.Reset();
  isupport_.Reset();
  ownMask_.Reset();
  if (allowIdent_) identResponder_.Start();

  const std::string effectiveHost(ChooseArgument(host, host_));
  const std::string effectivePort(ChooseArgument(port, port_));
  if (client::TrimSpaces(effectiveHost).empty() || client::TrimSpaces(effectivePort).empty()) return;
  if (client::TrimSpaces(nick_).empty() || client::TrimSpaces(email_).empty() ||
      client::TrimSpaces(realName_).empty())
    return;

  PortChoice portChoice = ParsePort(effectivePort);
  if (!portChoice.tls) {
    if (const auto upgrade = StsUpgradeFor(effectiveHost)) {
      const std::uint64_t session = session_;
      events_->StsUpgrade(effectiveHost, upgrade->first, upgrade->second);
      if (session != session_) return;  // the host connected or disconnected from that event
      portChoice = PortChoice{upgrade->first, true};
    }
  }
  socket_->SetTls(portChoice.tls);
  socket_->SetRemoteHost(effectiveHost);
  socket_->SetRemotePort(portChoice.number);
  connHost_ = effectiveHost;
  connPort_ = static_cast<std::uint16_t>(portChoice.number);
  connTls_ = portChoice.tls;
  socket_->Connect();
}

void client::IrcClient::OpenForPolicy(std::string_view host, std::string_view port) {
  // A listener on port 113 that cannot bind must not keep a reconnect from happening.
  try {
    OpenConnection(host, port);
  } catch (const std::system_error&) {
    if (!allowIdent_) throw;
    allowIdent_ = false;
    try {
      OpenConnection(host, port);
    } catch (...) {
      allowIdent_ = true;
      throw;
    }
    allowIdent_ = true;
  }
}

void client::IrcClient::Disconnect() {
  ++session_;
  reconnect_.Stop();
  CloseForHost();
}

void client::IrcClient::Reconnect() {
  ++session_;
  CloseForHost();
  if (!reconnect_.Policy()) {
    reconnect_.Stop();
    return;
  }
  nick_ = connectNick_;
  reconnect_.Retry();
}

void client::IrcClient::EndSession() {
  // A policy lasts its duration from the end of the last TLS connection to its host.
  if (connUp_ && connTls_ && stsHeld_) stsStore_.Reschedule(connHost_, WallNow());
  connUp_ = false;
  stsHeld_ = false;
  caps_.Stop();
  liveness_.Stop();
  if (state_) state_->Reset();
  rejoin_.Reset();
  regain_.Reset();
  welcomed_ = false;
  botModeSent_ = false;
  batches_.Reset();
}

void client::IrcClient::SetServerPassword(Secret password) {
  if (password.View().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw std::invalid_argument("server password holds a line break or NUL");
  serverPassword_ = std::move(password);
}

void client::IrcClient::SendSecretLine(std::string_view text) {
  WriteLine(text);
  Wipe(sendBuffer_);
}

void client::IrcClient::SetFloodControl(bool on) {
  if (!on) {
    if (queue_) {
      queue_->Flush();
      droppedBefore_ += queue_->Dropped();
    }
    queue_.reset();
    return;
  }
  SetFloodControl(FloodPolicy{});
}

void client::IrcClient::SetFloodControl(FloodPolicy policy) {
  if (queue_) {
    queue_->SetPolicy(policy);
    return;
  }
  queue_ = std::make_unique<client::SendQueue>(services_, policy, [this](std::string_view line) { WriteLine(line); });
}

void client::IrcClient::DropQueuedLines() {
  if (queue_) queue_->Clear();
}

// The dispatcher's own lines. A PONG answers a server that is counting the
// seconds until it drops us: it never waits behind the host's lines.
void client::IrcClient::SendLine(std::string_view text) {
  if (!queue_) {
    WriteLine(text);
  } else if (socket_->State() == platform::SocketState::Connected) {
    if (IsPong(text))
      queue_->PushFirst(text);
    else
      queue_->Push(text);
  }
}

void client::IrcClient::QueueLine(std::string_view text) {
  if (!queue_)
    WriteLine(text);
  else if (socket_->State() == platform::SocketState::Connected)
    queue_->Push(text);
}

void client::IrcClient::WriteLine(std::string_view text) {
  if (socket_->State() != platform::SocketState::Connected) return;
  // Emptied, then sized for the whole line at once: growing in two steps
  // would free a buffer holding the line (a PASS or AUTHENTICATE one) unwiped.
  sendBuffer_.clear();
  sendBuffer_.reserve(text.size() + 2);
  sendBuffer_.append(text).append("\r\n");
  socket_->SendData(std::string_view(sendBuffer_));
}

void client::IrcClient::SendMessageLines(std::string_view target, std::string_view message,
                                         std::string_view command) {
  if (IsBadTarget(target))
    throw std::invalid_argument("message target holds a line break, NUL or space");
  if (FindLineBreak(message, 0) == std::string_view::npos) {
    SendMessagePieces(target, message, command);
    return;
  }
  // A line break must not start a new command: each line is its own message.
  std::size_t start = 0;
  while (start <= message.size()) {
    const std::size_t end = FindLineBreak(message, start);
    const std::string_view line =
        message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) SendMessagePieces(target, line, command);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void client::IrcClient::SendMessagePieces(std::string_view target, std::string_view line,
                                          std::string_view command) {
  // Reckoned for PRIVMSG, the longest command word that comes here.
  const std::size_t room = client::MessageRoom(nick_.size(), ownMask_.UserBytes(isupport_, email_),
                                               ownMask_.HostBytes(isupport_), target.size());
  const auto send = [&](std::string_view head, std::string_view piece, std::string_view tail) {
    chatBuffer_.clear();
    chatBuffer_.append(command).append(" ").append(target).append(" :").append(head).append(piece).append(tail);
    QueueLine(chatBuffer_);
  };
  if (line.size() <= room) {
    send({}, line, {});
    return;
  }
  // A long action stays an action in every piece, or only the first would show as one.
  constexpr std::string_view kActionHead = "\x01" "ACTION ";
  constexpr std::string_view kActionTail = "\x01";
  std::string_view head, tail, rest = line;
  if (line.size() > kActionHead.size() + kActionTail.size() && line.starts_with(kActionHead) &&
      line.ends_with(kActionTail)) {
    head = kActionHead;
    tail = kActionTail;
    rest = line.substr(head.size(), line.size() - head.size() - tail.size());
  }
  const std::size_t pieceRoom = room - head.size() - tail.size();
  while (!rest.empty()) {
    const std::size_t length = client::FirstPieceLength(rest, pieceRoom);
    send(head, rest.substr(0, length), tail);
    rest.remove_prefix(length);
  }
}

void client::IrcClient::PrivateChat(std::string_view nick, std::string_view message) { SendMessageLines(nick, message); }

void client::IrcClient::ChannelChat(std::string_view channel, std::string_view message) {
  SendMessageLines(channel, message);
}

void client::IrcClient::SendRaw(std::string_view rawData) { QueueLine(rawData); }

// The server's ERROR: it is dropping us, nothing waiting can reach it.
void client::IrcClient::CloseServerSocket() {
  socket_->Close();
  DropQueuedLines();
  EndSession();
}

void client::IrcClient::OnConnect() {
  // Values as stored now, not as they were at Connect.
  std::string user;
  user.append("USER ").append(email_).append(" ").append(socket_->LocalIP()).append(" ");
  user.append(socket_->RemoteHost()).append(" :").append(realName_);
  // Registration is the first thing a new connection sends (its queue is
  // empty), and Connected promises both lines were handed over.
  const std::string nick = "NICK " + nick_;
  // CAP LS first, so a server that negotiates holds registration for it;
  // PASS before USER and NICK, as servers and bouncers read it.
  connUp_ = true;
  // Only a server whose certificate checked out keeps a policy going.
  stsHeld_ = connTls_ && socket_->TlsVerified() && stsStore_.Find(connHost_, WallNow()).has_value();
  caps_.Start();
  if (!serverPassword_.Empty()) {
    const std::string_view password = serverPassword_.View();
    const bool plainWord = password.find(' ') == std::string_view::npos && password.front() != ':';
    // Sized once: a string that grows frees its old buffer, password and all, unwiped.
    std::string pass;
    pass.reserve(6 + password.size());
    pass.append(plainWord ? "PASS " : "PASS :").append(password);
    SendSecretLine(pass);
    Wipe(pass);
  }
  liveness_.Start();
  if (queue_) {
    queue_->PushFirst(user);
    queue_->PushFirst(nick);
  } else {
    WriteLine(user);
    WriteLine(nick);
  }
  events_->Connected();
}

void client::IrcClient::OnClose() {
  DropQueuedLines();
  EndSession();
  ReportLoss("connection closed by the server");
}

void client::IrcClient::OnError(const platform::SocketError& error) {
  socket_->Close();
  DropQueuedLines();
  EndSession();
  // A reply still on its way when the server hung up fails after the close
  // was reported: one lost connection is one ConnectionClosed.
  ReportLoss(error.description);
}

void client::IrcClient::ReportLoss(std::string_view reason) {
  if (lossReported_) return;
  lossReported_ = true;
  const std::uint64_t session = session_;
  events_->ConnectionClosed(reason);
  // A host that connected or disconnected from that event has decided.
  if (session == session_) PolicyLost();
}

}  // namespace tavlo
