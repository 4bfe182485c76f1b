#include "client/split_line.hpp"

#include "client/tokens.hpp"

namespace tavlo::client {
namespace {

bool EqualsNoCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The fields after the command word: the middle parameter up to the next
// single space, the trailing text after it.
void CutParameters(std::string_view rest, LineFields& fields) {
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) {
    fields.middle = TrimSpaces(rest);
    return;
  }
  fields.middle = TrimSpaces(rest.substr(0, space));
  fields.trailing = TrimSpaces(rest.substr(space + 1));
}

}  // namespace

LineFields SplitLine(std::string_view s) {
  LineFields fields;
  const std::size_t p1 = s.find(' ');
  if (p1 == std::string_view::npos) return fields;

  const std::string_view firstWord = s.substr(0, p1);
  const std::string_view afterFirst = s.substr(p1 + 1);

  // Lines without a sender prefix that the dispatcher must still recognise.
  // PING keeps its argument in the prefix field, where the reply takes it from.
  if (EqualsNoCase(TrimSpaces(firstWord), "PING")) {
    fields.prefix = TrimSpaces(afterFirst);
    fields.command = "PING";
    return fields;
  }
  if (EqualsNoCase(TrimSpaces(firstWord), "ERROR")) {
    fields.command = "ERROR";
    CutParameters(afterFirst, fields);
    return fields;
  }

  fields.prefix = TrimSpaces(firstWord);
  const std::size_t p2 = afterFirst.find(' ');
  if (p2 == std::string_view::npos) {
    // One space only: a prefix and a command, no parameters.
    fields.command = TrimSpaces(afterFirst);
    return fields;
  }
  fields.command = TrimSpaces(afterFirst.substr(0, p2));
  CutParameters(afterFirst.substr(p2 + 1), fields);
  return fields;
}

}  // namespace tavlo::client
