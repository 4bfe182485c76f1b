// IrcClient: what received lines tell about the server (005) and about our
// own user@host, noted before the line's events so a host reading them from
// any handler of that line sees them already.
#include "client/irc_client.hpp"

namespace tavlo {

void client::IrcClient::NoteServerFacts(const Message& message) {
  // ':srv 005 nick TOKEN... :are supported'.
  if (message.Command() == "005") isupport_.ApplyReply(message);
  ownMask_.Observe(message, nick_, isupport_.Mapping());
}

std::optional<std::string> client::IrcClient::ServerSupportValue(std::string_view key) const {
  const auto value = isupport_.Find(key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace tavlo
