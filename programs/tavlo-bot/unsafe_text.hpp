#pragma once
// Characters a peer's text must not carry onto a terminal or into a file
// name: they move the cursor, start escape sequences, or reorder what the
// reader sees ("txt.exe" shown as "exe.txt").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::bot {

// C0 and C1 controls, DEL, and the bidirectional overrides, embeddings,
// isolates and marks (U+200E, U+200F, U+061C, U+202A-U+202E, U+2066-U+2069).
bool IsUnsafeCodePoint(std::uint32_t codePoint);

// `text` with every unsafe character and every byte that is not part of
// well-formed UTF-8 replaced by `replacement`.
std::string ReplaceUnsafe(std::string_view text, char replacement);

// The longest prefix of well-formed UTF-8 `text` holding at most `count`
// characters; never ends inside a character.
std::string_view FirstCharacters(std::string_view text, std::size_t count);

}  // namespace tavlo::bot
