#include "tavlo-bot/private_ctcp.hpp"

#include "tavlo/text.hpp"

namespace tavlo::bot {
namespace {

using convert::FirstWord;

bool IsPrivmsg(std::string_view word) {
  constexpr std::string_view kWord = "PRIVMSG";
  if (word.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if ((word[i] & ~0x20) != kWord[i]) return false;
  return true;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> PrivateCtcp(std::string_view line) {
  // Tags (IRCv3) go first; the rest reads as without them.
  if (!line.empty() && line.front() == '@') {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    line = convert::TrimSpaces(line.substr(space + 1));
  }
  if (line.empty() || line.front() != ':') return std::nullopt;
  const std::size_t prefixEnd = line.find(' ');
  if (prefixEnd == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = line.substr(1, prefixEnd - 1);
  const std::string_view nick = prefix.substr(0, prefix.find('!'));
  auto [command, rest] = FirstWord(line.substr(prefixEnd + 1));
  if (!IsPrivmsg(command)) return std::nullopt;
  const auto [target, text] = FirstWord(rest);
  if (target.empty() || target.front() == '#' || text.size() < 2 || text.substr(0, 2) != ":\x01")
    return std::nullopt;
  return std::pair{nick, text.substr(1)};
}

}  // namespace tavlo::bot
