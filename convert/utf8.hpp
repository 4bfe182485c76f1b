#pragma once
// UTF-8 checks for text that goes where only UTF-8 may (JSON, file names).
// Internal: not installed.

#include <cstddef>
#include <string_view>

namespace tavlo::convert {

// The length of the well-formed UTF-8 sequence that starts at text[at], or 0
// when none starts there (stray continuation bytes, overlong forms,
// surrogates, values beyond U+10FFFF, truncated sequences). ASCII gives 1.
constexpr std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = at + 2; k < at + length; ++k)
    if ((byte(k) & 0xC0) != 0x80) return 0;
  return length;
}

constexpr bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace tavlo::convert
