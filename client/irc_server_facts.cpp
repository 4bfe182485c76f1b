// IrcClient: what the server told of itself (005), for the host. The lines
// are noted as they arrive (IrcClient::NoteServerFacts).
#include "client/irc_client.hpp"

namespace tavlo {

std::optional<std::string> client::IrcClient::ServerSupportValue(std::string_view key) const {
  const auto value = isupport_.Find(key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace tavlo
