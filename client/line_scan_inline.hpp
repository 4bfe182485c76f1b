#pragma once
// The line's one scan (client/line_scan.hpp) as inline code: the receive
// path builds the scanned line straight in its own frame, without a call, for
// the shape most lines have; the other shapes go to ScanOtherShapes. Only
// line_scan.cpp and the receive path include this.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "client/line_scan.hpp"
#include "client/structural_masks.hpp"

namespace tavlo::client::scan_detail {

inline constexpr std::size_t kNone = std::string_view::npos;

// See SetScanObserver (client/line_scan.hpp).
inline void (*scanObserver)() = nullptr;

// The positions of the line's first three spaces (kNone where there are
// fewer), and of the first two '!' and the first '@' before the first of
// them. The three spaces decide the four fields and, on most lines, every
// IRCv3 parameter too; finding them all in one pass keeps the scan to one
// look at the front of the line.
struct Marks {
  std::size_t spaces[3] = {kNone, kNone, kNone};
  std::size_t bangs[2] = {kNone, kNone};
  std::size_t at = kNone;
};

[[gnu::always_inline]] inline std::size_t Lowest(std::uint64_t bits) {
  return bits == 0 ? kNone : static_cast<std::size_t>(__builtin_ctzll(bits));
}

// Past the window, for the few lines it does not settle (a first word longer
// than the window; without SSE2 also fewer than three spaces in it): on from
// `i` as far as needed.
void FindMarksPastWindow(std::string_view s, std::size_t i, Marks& found, int count, int bangs);

// The marks from the line's window masks: the first three spaces and the
// first word's '!'s and '@' of nearly every line lie in its first 64 bytes.
// `masks(data, size)` gives the window masks (BaselineWindowMasks: LineWindowMasks).
template <class Masks = BaselineWindowMasks>
[[gnu::always_inline]] inline Marks FindMarks(std::string_view s, Masks masks = {}) {
  const WindowMasks w = masks(s.data(), s.size());
  Marks found;
  const std::uint64_t spaces = w.spaces;
  // The bits below the first space (all of them when there is none).
  const std::uint64_t before = (spaces & (0 - spaces)) - 1;
  std::uint64_t bangs = w.bangs & before;
  found.at = Lowest(w.ats & before);
  found.bangs[0] = Lowest(bangs);
  bangs &= bangs - 1;
  found.bangs[1] = Lowest(bangs);
  const std::uint64_t second = spaces & (spaces - 1);
  const std::uint64_t third = second & (second - 1);
  if (third != 0) [[likely]] {
    // Three spaces in the window, the common case: no position is missing.
    found.spaces[0] = static_cast<std::size_t>(__builtin_ctzll(spaces));
    found.spaces[1] = static_cast<std::size_t>(__builtin_ctzll(second));
    found.spaces[2] = static_cast<std::size_t>(__builtin_ctzll(third));
    return found;
  }
  found.spaces[0] = Lowest(spaces);
  found.spaces[1] = Lowest(second);
  found.spaces[2] = kNone;
  if (s.size() <= kWindow) return found;
#if defined(__SSE2__)
  if (found.spaces[0] != kNone) {
    // A long sender: the other spaces follow soon after the window. Sixteen
    // bytes at a time, the last load ending at the line's end.
    std::size_t next = found.spaces[1] == kNone ? 1 : 2;
    for (std::size_t i = kWindow; i < s.size(); i += 16) {
      const std::size_t at = i + 16 <= s.size() ? i : s.size() - 16;
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at)), _mm_set1_epi8(' ')))) >>
                      (i - at);
      for (; bits != 0; bits &= bits - 1) {
        found.spaces[next] = i + static_cast<std::size_t>(__builtin_ctz(bits));
        if (++next == 3) return found;
      }
    }
    return found;
  }
#endif
  const int count = found.spaces[0] == kNone ? 0 : found.spaces[1] == kNone ? 1 : 2;
  const int bangCount = found.bangs[0] == kNone ? 0 : found.bangs[1] == kNone ? 1 : 2;
  FindMarksPastWindow(s, kWindow, found, count, bangCount);
  return found;
}

// A message written by `fill`, built in place: no copy of its views.
template <class Fill>
[[gnu::always_inline]] inline Message Built(std::span<const MessageTag> tags, const Fill& fill) {
  Message message = MessageAccess::Unset();
  MessageAccess::SetTags(message, tags);
  fill(message);
  return message;
}

// The source cut as nick!user@host; a source with neither '!' nor '@' is all
// nick. For a line that starts with ':' and whose first word ends at `end`.
[[gnu::always_inline]] inline void SetSourceWord(Message& message, const char* d, std::size_t end, const Marks& marks) {
  const std::size_t bang = marks.bangs[0];
  const std::size_t at = marks.at;
  const std::string_view source(d + 1, end - 1);
  std::string_view nick = source, user, host;
  if (bang != kNone) {
    nick = {d + 1, bang - 1};
    if (at != kNone && at > bang) {
      user = {d + bang + 1, at - bang - 1};
      host = {d + at + 1, end - at - 1};
    } else {
      user = {d + bang + 1, end - bang - 1};
    }
  } else if (at != kNone) {
    nick = {d + 1, at - 1};
    host = {d + at + 1, end - at - 1};
  }
  MessageAccess::SetSource(message, source, nick, user, host);
}

// The same for any line: no source without a leading ':'.
[[gnu::always_inline]] inline void SetSource(Message& message, std::string_view s, const Marks& marks) {
  if (s.empty() || s[0] != ':') {
    MessageAccess::SetSource(message, {}, {}, {}, {});
    return;
  }
  SetSourceWord(message, s.data(), marks.spaces[0] == kNone ? s.size() : marks.spaces[0], marks);
}

// Every line that is not ':source COMMAND target :text'.
ScannedLine ScanOtherShapes(std::string_view s, std::span<const MessageTag> tags, const Marks& marks);

template <class Masks = BaselineWindowMasks>
[[gnu::always_inline]] inline ScannedLine ScanLineInline(std::string_view s, std::span<const MessageTag> tags,
                                                         Masks masks = {}) {
  if (scanObserver != nullptr) scanObserver();
  const Marks marks = FindMarks(s, masks);
  const char* const d = s.data();
  const std::size_t n = s.size();
  const std::size_t p1 = marks.spaces[0], p2 = marks.spaces[1], p3 = marks.spaces[2];
  const std::size_t bang = marks.bangs[0];

  // A sender, a command word and something after it: the shapes nearly
  // every line has. The marks alone hold every word of both readings.
  if (p2 != kNone && d[0] == ':' && p2 > p1 + 1 && p2 + 1 < n) [[likely]] {
    const std::string_view command(d + p1 + 1, p2 - p1 - 1);
    const bool colon = d[p2 + 1] == ':';
    if (!colon && p3 != kNone && p3 > p2 + 1 && p3 + 1 < n && d[p3 + 1] == ':') {
      // ':source COMMAND target :text', the shape of most lines.
      std::size_t end = n;
      while (d[end - 1] == ' ') --end;  // stops at the colon at the latest
      const std::string_view target(d + p2 + 1, p3 - p2 - 1);
      // The sender cut at its first '!' (the whole word without one), the
      // mask running on to a second '!' or the word's end.
      const bool hasBang = bang != kNone;
      const std::size_t nickEnd = hasBang ? bang : p1;
      const std::size_t maskEnd = marks.bangs[1] != kNone ? marks.bangs[1] : p1;
      const std::string_view nick(d + 1, nickEnd - 1);
      const std::string_view mask = hasBang ? std::string_view(d + bang + 1, maskEnd - bang - 1) : std::string_view{};
      const auto fill = [&](Message& message) {
        SetSourceWord(message, d, p1, marks);
        MessageAccess::SetCommand(message, command);
        MessageAccess::SetParam(message, 0, target);
        MessageAccess::SetParam(message, 1, {d + p3 + 2, n - p3 - 2});
        MessageAccess::SetParamCount(message, 2, true);
      };
      return ScannedLine{Built(tags, fill),
                         ParsedMessage(ParsedMessage::Known{{d, p1}, command, target, {d + p3 + 1, end - p3 - 1},
                                                            nick, mask, hasBang, s})};
    }
    if (!colon && p3 != kNone && p3 > p2 + 1 && p3 + 1 < n && d[p3 + 1] != ':') {
      // ':source COMMAND a b c' (MODE with one argument): three parameters,
      // the last to the line's end. Anything longer takes the general path.
      std::size_t p4 = p3 + 1;
      while (p4 < n && d[p4] != ' ') ++p4;
      std::size_t past = p4 + 1;
      while (past < n && d[past] != ' ') ++past;
      if (p4 > p3 + 1 && p4 + 1 < n && past == n) {
        const bool last = d[p4 + 1] == ':';
        const auto fill = [&](Message& message) {
          SetSourceWord(message, d, p1, marks);
          MessageAccess::SetCommand(message, command);
          MessageAccess::SetParam(message, 0, {d + p2 + 1, p3 - p2 - 1});
          MessageAccess::SetParam(message, 1, {d + p3 + 1, p4 - p3 - 1});
          MessageAccess::SetParam(message, 2, {d + p4 + 1 + last, n - p4 - 1 - last});
          MessageAccess::SetParamCount(message, 3, last);
        };
        const char* const bang0 = bang == kNone ? nullptr : d + bang;
        const char* const bang1 = marks.bangs[1] == kNone ? nullptr : d + marks.bangs[1];
        const LineFields fields{{d, p1}, command, {d + p2 + 1, p3 - p2 - 1}, {d + p3 + 1, n - p3 - 1},
                                {bang0, bang1}, true, true};
        // No colon before the last word's first byte can start the final parameter.
        return ScannedLine{Built(tags, fill), ParsedMessage(fields, s, last ? p4 - p3 : kNone)};
      }
    }
    if (colon || p3 == kNone) {
      // ':source COMMAND target' (JOIN, PART, NICK) or ':source COMMAND :text'
      // (QUIT): one parameter, to the line's end. The cut's middle is the
      // word after the command, its trailing text what follows that word.
      const std::string_view param(d + p2 + 1 + colon, n - p2 - 1 - colon);
      const auto fill = [&](Message& message) {
        SetSourceWord(message, d, p1, marks);
        MessageAccess::SetCommand(message, command);
        MessageAccess::SetParam(message, 0, param);
        MessageAccess::SetParamCount(message, 1, colon);
      };
      const char* const bang0 = bang == kNone ? nullptr : d + bang;
      const char* const bang1 = marks.bangs[1] == kNone ? nullptr : d + marks.bangs[1];
      LineFields fields{{d, p1}, command, {}, {}, {bang0, bang1}, true, true};
      if (p3 == kNone) {
        fields.middle = {d + p2 + 1, n - p2 - 1};
      } else {
        fields.middle = {d + p2 + 1, p3 - p2 - 1};
        fields.trailing = convert::TrimSpaces(std::string_view(d + p3 + 1, n - p3 - 1));
      }
      return ScannedLine{Built(tags, fill), ParsedMessage(fields, s)};
    }
  }

  return ScanOtherShapes(s, tags, marks);
}

}  // namespace tavlo::client::scan_detail
