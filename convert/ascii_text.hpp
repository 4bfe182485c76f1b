#pragma once
// Text helpers shared by the library and its programs. Internal: not installed.
//
// IRC's words (commands, nicks, CTCP verbs) are compared in ASCII case only:
// folding other bytes would break UTF-8 text, and IRC's own case mapping is
// ASCII-based. Trimming takes off the protocol's blanks, never other bytes.

#include <cstddef>
#include <string_view>
#include <utility>

namespace tavlo::convert {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of a hexadecimal digit in either case, -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// `text` without the characters of `blanks` at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Spaces only, not tabs: IRC separates its fields with spaces. Runs on
// every received line: a plain loop, since find_first_not_of with a set
// calls memchr on the set once per byte looked at.
constexpr std::string_view TrimSpaces(std::string_view text) {
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && text[first] == ' ') ++first;
  while (end > first && text[end - 1] == ' ') --end;
  return text.substr(first, end - first);
}

// The first word of `text` and what follows it, both without the spaces
// around them: "  !get  a b " gives "!get" and "a b".
constexpr std::pair<std::string_view, std::string_view> FirstWord(std::string_view text) {
  text = TrimSpaces(text);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return {text, text.substr(text.size())};
  return {text.substr(0, space), TrimSpaces(text.substr(space + 1))};
}

}  // namespace tavlo::convert
