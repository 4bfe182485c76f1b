// IrcClient: the network policies (reconnect, rejoin after KICK, nick regain)
// around each line's handlers and after each lost connection.
#include "client/irc_client.hpp"

namespace tavlo {

void client::IrcClient::PolicyLost() {
  if (!reconnect_.Policy()) return;
  // A reconnect registers as the host's Connect did, not as the stand-in the server gave us.
  nick_ = connectNick_;
  reconnect_.Lost();
}

void client::IrcClient::PoliciesBeforeLine(const Message& message) {
  if (reconnect_.Policy()) reconnect_.NoteLine(message, !message.Nick().empty() && IsOwnNick(message.Nick()));
  if (regain_.Policy()) regain_.NoteLine(message);
}

void client::IrcClient::PoliciesAfterLine(const Message& message, std::uint64_t session) {
  // A handler connected or disconnected: this line belongs to a connection that is gone.
  if (session != session_) return;
  if (message.Command() == "ERROR") {
    if (ServerSocketClosed()) PolicyLost();
    return;
  }
  if (message.Command() == "001" && !welcomed_) {
    welcomed_ = true;
    rejoin_.Reset();
  }
  if (botMode_ && !botModeSent_ && (message.Command() == "005" || message.Command() == "001")) SendBotMode();
  reconnect_.AfterLine(message);
  rejoin_.AfterLine(message, welcomed_);
  regain_.AfterLine(message);
}

void client::IrcClient::SetBotMode(bool on) {
  botMode_ = on;
  NoteLineHooks();
  if (on && welcomed_ && !botModeSent_) SendBotMode();
}

void client::IrcClient::SendBotMode() {
  if (!welcomed_) return;
  const auto mode = isupport_.Find("BOT");
  // One mode letter, as every server that has the mode names it.
  if (!mode || mode->size() != 1 || !((mode->front() >= 'A' && mode->front() <= 'Z') || (mode->front() >= 'a' && mode->front() <= 'z')))
    return;
  botModeSent_ = true;
  std::string line = "MODE ";
  line.append(nick_).append(" +").append(*mode);
  QueueLine(line);
}

}  // namespace tavlo
