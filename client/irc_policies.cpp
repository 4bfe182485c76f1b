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
  reconnect_.AfterLine(message);
  rejoin_.AfterLine(message, welcomed_);
  regain_.AfterLine(message);
}

}  // namespace tavlo
