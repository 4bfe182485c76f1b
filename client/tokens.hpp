#pragma once
// Token k of a text: the text between the (k-1)th and the kth delimiter.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavlo::client {

// Absent (nullopt) when the text has fewer than k tokens or k < 1.
std::optional<std::string_view> TokenView(std::string_view text, int index, char delimiter);

// Same, reading an absent token as the empty text.
inline std::string_view Token(std::string_view text, int index, char delimiter) {
  return TokenView(text, index, delimiter).value_or(std::string_view{});
}

// Spaces removed from both ends (spaces only, not tabs).
inline std::string_view TrimSpaces(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  return text.substr(first, last - first);
}

// Protocol words (AUTH, CHAT, DCC ...) compared in ASCII case only. Nicks
// go through DispatchContext::IsOwnNick, which folds as the server does.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tavlo::client
