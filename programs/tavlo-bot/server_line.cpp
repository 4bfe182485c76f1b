#include "tavlo-bot/server_line.hpp"

namespace tavlo::bot {
namespace {

std::string_view NextWord(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const std::size_t end = rest.find(' ');
  const std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return word;
}

}  // namespace

ServerLine ParseServerLine(std::string_view line) {
  ServerLine parsed;
  // Message tags, should a server send them unasked.
  if (line.starts_with('@')) NextWord(line);
  if (line.starts_with(':')) {
    std::string_view prefix = NextWord(line).substr(1);
    parsed.nick = prefix.substr(0, prefix.find('!'));
  }
  parsed.command = NextWord(line);
  while (parsed.paramCount < parsed.params.size()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    if (line.front() == ':' || parsed.paramCount + 1 == parsed.params.size()) {
      parsed.params[parsed.paramCount++] = line.front() == ':' ? line.substr(1) : line;
      break;
    }
    parsed.params[parsed.paramCount++] = NextWord(line);
  }
  return parsed;
}

bool IsJoinRefusal(std::string_view command) {
  return command == "471" || command == "473" || command == "474" || command == "475" || command == "477";
}

}  // namespace tavlo::bot
