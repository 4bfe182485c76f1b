#pragma once
// Characters a peer's text must not carry onto a terminal or into a file
// name: they move the cursor, start escape sequences, or reorder what the
// reader sees ("txt.exe" shown as "exe.txt").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavlo/text.hpp"

namespace tavlo::bot {

// C0 and C1 controls, DEL, and the bidirectional overrides, embeddings,
// isolates and marks (U+200E, U+200F, U+061C, U+202A-U+202E, U+2066-U+2069).
bool IsUnsafeCodePoint(std::uint32_t codePoint);

// The code point of one well-formed UTF-8 sequence.
std::uint32_t DecodeUtf8(std::string_view sequence);

// Walks `text` a character at a time: `safe(bytes)` gets each safe
// character, `unsafe(value)` each unsafe one by its code point, and each byte
// that is not part of well-formed UTF-8 by its own value (0x80..0xFF).
template <typename Safe, typename Unsafe>
void ForEachCharacter(std::string_view text, Safe&& safe, Unsafe&& unsafe) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = convert::Utf8SequenceLength(text, i);
    if (length == 0) {
      unsafe(static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])));
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    const std::uint32_t codePoint = DecodeUtf8(sequence);
    if (IsUnsafeCodePoint(codePoint))
      unsafe(codePoint);
    else
      safe(sequence);
    i += length;
  }
}

// `text` with every unsafe character and every byte that is not part of
// well-formed UTF-8 replaced by `replacement`.
std::string ReplaceUnsafe(std::string_view text, char replacement);

// The longest prefix of well-formed UTF-8 `text` holding at most `count`
// characters; never ends inside a character.
std::string_view FirstCharacters(std::string_view text, std::size_t count);

}  // namespace tavlo::bot
