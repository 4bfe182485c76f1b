#pragma once
// Private CTCP requests read from a raw server line, for the DCC words the
// component reports as nothing else (RESUME, ACCEPT, a passive answer's token).

#include <optional>
#include <string_view>
#include <utility>

namespace tavlo::bot {

// ":nick!user@host PRIVMSG target :\x01BODY\x01" -> the nick and "\x01BODY\x01";
// nothing for a channel message or anything that is not a CTCP.
std::optional<std::pair<std::string_view, std::string_view>> PrivateCtcp(std::string_view line);

}  // namespace tavlo::bot
