#pragma once
// What of a line may be logged, sent or received: the arguments of the
// commands that carry a secret (PASS, OPER, AUTHENTICATE) become one marker.

#include <string>
#include <string_view>

namespace tavlo::bot {

// Stands for every secret the log leaves out.
inline constexpr std::string_view kRedacted = "<redacted>";

// `line` as the log may show it: after the tags and the source (a server's
// line has one), a PASS, OPER or AUTHENTICATE command keeps its word and
// its arguments become kRedacted, except an AUTHENTICATE "+" (an empty
// step, no secret). Every other line is returned as it is; a redacted one
// is built in `scratch`.
std::string_view RedactForLog(std::string_view line, std::string& scratch);

}  // namespace tavlo::bot
