// IrcClient: what received lines tell about the server (005) and about our
// own user@host, noted before the line's events so a host reading them from
// any handler of that line sees them already.
#include "client/irc_client.hpp"

namespace tavlo {

void client::IrcClient::NoteServerFacts(const LineFields& fields) {
  // ':srv 005 nick TOKEN... :are supported': the cut leaves the words after
  // our nick in the trailing field.
  if (fields.command == "005") isupport_.ApplyReply(fields.trailing);
  ownMask_.Observe(fields, nick_, isupport_.Mapping());
}

std::optional<std::string> client::IrcClient::ServerSupportValue(std::string_view key) const {
  const auto value = isupport_.Find(key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace tavlo
