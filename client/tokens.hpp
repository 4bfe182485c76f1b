#pragma once
// Token k of a text: the text between the (k-1)th and the kth delimiter.

#include <cstdint>
#include <optional>
#include <string_view>

#include "convert/ascii_text.hpp"

namespace tavlo::client {

// Absent (nullopt) when the text has fewer than k tokens or k < 1.
std::optional<std::string_view> TokenView(std::string_view text, int index, char delimiter);

// Same, reading an absent token as the empty text.
inline std::string_view Token(std::string_view text, int index, char delimiter) {
  return TokenView(text, index, delimiter).value_or(std::string_view{});
}

// Spaces removed from both ends (spaces only, not tabs).
using convert::TrimSpaces;

// Protocol words (AUTH, CHAT, DCC ...) compared in ASCII case only. Nicks
// go through DispatchContext::IsOwnNick, which folds as the server does.
using convert::EqualsIgnoreCase;

}  // namespace tavlo::client
