#pragma once
/// \file
/// Small text helpers for IRC words and for text that came from outside: the
/// library uses them, and so may a host (the bundled bot and replay tool do).
///
/// IRC's words (commands, nicks, CTCP verbs) are compared in ASCII case only:
/// folding other bytes would break UTF-8 text, and IRC's own case mapping is
/// ASCII-based (iRC::SameNick adds a server's CASEMAPPING). Trimming takes
/// off the protocol's blanks, never other bytes. All are pure functions.

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tavlo::convert {

/// `c` in lower case when it is an ASCII capital, else `c` unchanged.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// `c` in upper case when it is an ASCII small letter, else `c` unchanged.
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

/// The value of a hexadecimal digit in either case, -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Whether `a` and `b` are the same text once ASCII capitals are folded.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

/// `text` without the characters of `blanks` at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

/// `text` without spaces at either end (spaces only, not tabs: IRC separates
/// its fields with spaces).
constexpr std::string_view TrimSpaces(std::string_view text) {
  // Runs on every received line: a plain loop, since find_first_not_of with
  // a set calls memchr on the set once per byte looked at.
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && text[first] == ' ') ++first;
  while (end > first && text[end - 1] == ' ') --end;
  return text.substr(first, end - first);
}

/// The first word of `text` and what follows it, both without the spaces
/// around them: "  !get  a b " gives "!get" and "a b".
constexpr std::pair<std::string_view, std::string_view> FirstWord(std::string_view text) {
  text = TrimSpaces(text);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return {text, text.substr(text.size())};
  return {text.substr(0, space), TrimSpaces(text.substr(space + 1))};
}

/// One line of text from outside, cut at its end. A line ends at CR LF, LF
/// or CR alone: IRC servers and DCC CHAT peers write all three.
struct LineCut {
  std::string_view line;  ///< the line, without its end
  std::string_view end;   ///< "\r\n", "\n" or "\r"; empty when the text holds no line end
  std::string_view rest;  ///< what follows the line end
};

/// The first line of `text`; all of `text` is `line` when it holds no line
/// end. The scan is the library's own for received lines (one pass for CR
/// and LF). Text that arrives in pieces: a CR that ends one piece may be the
/// first half of a CR LF, so an LF that starts the next piece is part of
/// that line end, not an empty line.
LineCut CutLine(std::string_view text);

/// The length of the well-formed UTF-8 sequence that starts at `text[at]`,
/// or 0 when none starts there (stray continuation bytes, overlong forms,
/// surrogates, values beyond U+10FFFF, truncated sequences). ASCII gives 1.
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

/// Whether all of `text` is well-formed UTF-8 (see Utf8SequenceLength).
constexpr bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

/// The whole of `text` as a number of type T: decimal digits, with one
/// leading '-' only when T is signed. No spaces, no '+', no fraction; a value
/// that does not fit T is no number.
template <class T>
constexpr std::optional<T> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  T value{};
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value);
  if (error != std::errc{} || end != last) return std::nullopt;
  return value;
}

/// Appends `bytes` to `out` as a quoted JSON string. IRC text is bytes of no
/// declared encoding: valid UTF-8 is written as it is, and every other byte
/// as the code point of the same value (U+0080 to U+00FF), so the result is
/// always valid JSON and plain ASCII and UTF-8 chat reads naturally.
void AppendJsonString(std::string& out, std::string_view bytes);

}  // namespace tavlo::convert
