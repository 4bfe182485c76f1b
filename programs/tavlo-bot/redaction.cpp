#include "tavlo-bot/redaction.hpp"

#include <array>

#include "tavlo/text.hpp"

namespace tavlo::bot {

std::string_view RedactForLog(std::string_view line, std::string& scratch) {
  static constexpr std::array<std::string_view, 3> kSecretCommands = {"PASS", "OPER", "AUTHENTICATE"};
  std::string_view rest = line;
  const auto skipWord = [&rest] {
    const std::size_t space = rest.find(' ');
    rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  };
  if (!rest.empty() && rest.front() == '@') skipWord();
  if (!rest.empty() && rest.front() == ':') skipWord();
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return line;
  const std::string_view command = rest.substr(0, space);
  bool secret = false;
  for (const std::string_view word : kSecretCommands) secret = secret || convert::EqualsIgnoreCase(command, word);
  if (!secret) return line;
  std::string_view argument = rest.substr(space + 1);
  while (!argument.empty() && argument.front() == ' ') argument.remove_prefix(1);
  if (convert::EqualsIgnoreCase(command, "AUTHENTICATE") && (argument == "+" || argument == ":+")) return line;
  scratch.assign(line.substr(0, static_cast<std::size_t>(argument.data() - line.data())));
  scratch.append(kRedacted);
  return scratch;
}

}  // namespace tavlo::bot
