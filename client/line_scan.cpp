#include "client/line_scan.hpp"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlo::client {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

void (*scanObserver)() = nullptr;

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

void NoteBangs(Marks& found, int& bangs, std::size_t at, unsigned bits) {
  if (bits == 0 || bangs == 2) return;
  if (bangs == 0) {
    found.bangs[bangs++] = at + static_cast<std::size_t>(__builtin_ctz(bits));
    bits &= bits - 1;
    if (bits == 0) return;
  }
  found.bangs[bangs++] = at + static_cast<std::size_t>(__builtin_ctz(bits));
}

// The spaces among `bits`, lowest first, until there are three; true then.
bool NoteSpaces(Marks& found, int& count, std::size_t at, unsigned bits) {
  for (; bits != 0; bits &= bits - 1) {
    found.spaces[count++] = at + static_cast<std::size_t>(__builtin_ctz(bits));
    if (count == 3) return true;
  }
  return false;
}

#if defined(__SSE2__)
// Bit i set where byte i of the sixteen at `at` equals `c`.
[[gnu::always_inline]] inline std::uint64_t Bits(__m128i bytes, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}
#endif

[[gnu::always_inline]] inline Marks FindMarks(std::string_view s) {
  Marks found;
  int count = 0;
  int bangs = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at)); };
  if (s.size() >= 64) {
    // The line's first 64 bytes at once, as masks: they hold the first
    // three spaces of most lines, and the whole sender.
    const __m128i c0 = load(0), c1 = load(16), c2 = load(32), c3 = load(48);
    std::uint64_t spaces = Bits(c0, ' ') | Bits(c1, ' ') << 16 | Bits(c2, ' ') << 32 | Bits(c3, ' ') << 48;
    const std::uint64_t before = spaces == 0 ? ~std::uint64_t{0} : (spaces & (0 - spaces)) - 1;
    std::uint64_t marks = (Bits(c0, '!') | Bits(c1, '!') << 16 | Bits(c2, '!') << 32 | Bits(c3, '!') << 48) & before;
    const std::uint64_t ats = (Bits(c0, '@') | Bits(c1, '@') << 16 | Bits(c2, '@') << 32 | Bits(c3, '@') << 48) & before;
    if (ats != 0) found.at = static_cast<std::size_t>(__builtin_ctzll(ats));
    for (; marks != 0 && bangs < 2; marks &= marks - 1) found.bangs[bangs++] = static_cast<std::size_t>(__builtin_ctzll(marks));
    for (; spaces != 0; spaces &= spaces - 1) {
      found.spaces[count++] = static_cast<std::size_t>(__builtin_ctzll(spaces));
      if (count == 3) return found;
    }
    i = 64;
  }
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i bang = _mm_set1_epi8('!');
  const __m128i atSign = _mm_set1_epi8('@');
  // The first word: its '!'s and '@', up to the space that ends it.
  if (count == 0) {
    for (; i + 16 <= s.size(); i += 16) {
      const __m128i chunk = load(i);
      const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, space)));
      const auto b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, bang)));
      const auto a = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, atSign)));
      const unsigned before = hits == 0 ? ~0u : (hits & (0u - hits)) - 1;
      if (found.at == kNone && (a & before) != 0) found.at = i + static_cast<std::size_t>(__builtin_ctz(a & before));
      NoteBangs(found, bangs, i, b & before);
      if (hits == 0) continue;
      if (NoteSpaces(found, count, i, hits)) return found;
      i += 16;
      break;
    }
  }
  // On to the third space; no '!' or '@' counts any more.
  if (count > 0) {
    for (; i + 16 <= s.size(); i += 16)
      if (NoteSpaces(found, count, i, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(i), space)))))
        return found;
  }
#endif
  for (; i < s.size(); ++i) {
    if (count == 0) {
      if (s[i] == '!' && bangs < 2) found.bangs[bangs++] = i;
      if (s[i] == '@' && found.at == kNone) found.at = i;
    }
    if (s[i] != ' ') continue;
    found.spaces[count++] = i;
    if (count == 3) break;
  }
  return found;
}

// The next space at or after `from`, or the line's end.
std::size_t FindSpace(std::string_view s, std::size_t from) {
  const std::size_t n = s.size();
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  for (; from + 16 <= n; from += 16) {
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + from)), space)));
    if (hits != 0) return from + static_cast<std::size_t>(__builtin_ctz(hits));
  }
#endif
  for (; from < n; ++from)
    if (s[from] == ' ') return from;
  return n;
}

// Collects the IRCv3 words of a line: source, command, parameters.
class Words {
 public:
  Words(std::string_view line, Message& message) : line_(line), message_(message) {}

  // The word that starts at `start` and ends at `end` (empty between two
  // spaces: no word). False once the last parameter is taken: it runs to
  // the line's end, whatever spaces follow.
  bool Take(std::size_t start, std::size_t end) {
    if (end == start) return true;
    const char* d = line_.data();
    if (start == 0 && d[0] == ':') return true;  // the source, cut by the caller
    if (!haveCommand_) {
      MessageAccess::SetCommand(message_, {d + start, end - start});
      haveCommand_ = true;
      return true;
    }
    if (d[start] == ':' || count_ == Message::kMaxParams - 1) {
      trailing_ = d[start] == ':';
      const std::size_t from = start + (trailing_ ? 1 : 0);
      MessageAccess::SetParam(message_, count_++, {d + from, line_.size() - from});
      return false;
    }
    MessageAccess::SetParam(message_, count_++, {d + start, end - start});
    return true;
  }
  bool HaveCommand() const { return haveCommand_; }
  void Finish() {
    if (!haveCommand_) MessageAccess::SetCommand(message_, {});
    MessageAccess::SetParamCount(message_, count_, trailing_);
  }

 private:
  std::string_view line_;
  Message& message_;
  bool haveCommand_ = false;
  bool trailing_ = false;
  std::size_t count_ = 0;
};

// A message written by `fill`, built in place: no copy of its views.
template <class Fill>
[[gnu::always_inline]] inline Message Built(std::span<const MessageTag> tags, const Fill& fill) {
  Message message = MessageAccess::Unset();
  MessageAccess::SetTags(message, tags);
  fill(message);
  return message;
}

}  // namespace

void SetScanObserver(void (*observer)()) { scanObserver = observer; }

LineFields ScanFields(std::string_view s) {
  if (scanObserver != nullptr) scanObserver();
  const Marks marks = FindMarks(s);
  return CutFields(s, LineMarks{{marks.spaces[0], marks.spaces[1], marks.spaces[2]}, {marks.bangs[0], marks.bangs[1]}});
}

ScannedLine ScanLine(std::string_view s, std::span<const MessageTag> tags) {
  if (scanObserver != nullptr) scanObserver();
  const Marks marks = FindMarks(s);
  const char* const d = s.data();
  const std::size_t n = s.size();
  const std::size_t p1 = marks.spaces[0], p2 = marks.spaces[1], p3 = marks.spaces[2];
  const std::size_t firstEnd = p1 == kNone ? n : p1;
  const std::size_t bang = marks.bangs[0];
  const std::size_t at = marks.at;

  // The source cut as nick!user@host; a source with neither '!' nor '@' is all nick.
  const auto setSource = [&](Message& message) {
    if (n == 0 || d[0] != ':') {
      MessageAccess::SetSource(message, {}, {}, {}, {});
      return;
    }
    const std::string_view source(d + 1, firstEnd - 1);
    std::string_view nick = source, user, host;
    if (bang != kNone) {
      nick = {d + 1, bang - 1};
      if (at != kNone && at > bang) {
        user = {d + bang + 1, at - bang - 1};
        host = {d + at + 1, firstEnd - at - 1};
      } else {
        user = {d + bang + 1, firstEnd - bang - 1};
      }
    } else if (at != kNone) {
      nick = {d + 1, at - 1};
      host = {d + at + 1, firstEnd - at - 1};
    }
    MessageAccess::SetSource(message, source, nick, user, host);
  };

  if (p3 != kNone && p3 + 1 < n && d[0] == ':' && d[p3 + 1] == ':' && p2 > p1 + 1 && p3 > p2 + 1 &&
      d[p2 + 1] != ':') {
    // ':source COMMAND target :text', the shape of most lines: the marks
    // alone hold every word of both readings.
    std::size_t end = n;
    while (d[end - 1] == ' ') --end;  // stops at the colon at the latest
    const std::string_view command(d + p1 + 1, p2 - p1 - 1);
    const std::string_view target(d + p2 + 1, p3 - p2 - 1);
    const char* const bang0 = bang == kNone ? nullptr : d + bang;
    const char* const bang1 = marks.bangs[1] == kNone ? nullptr : d + marks.bangs[1];
    const std::string_view nick =
        bang0 == nullptr ? std::string_view(d + 1, p1 - 1) : std::string_view(d + 1, bang - 1);
    const std::string_view mask =
        bang0 == nullptr ? std::string_view{}
                         : std::string_view(bang0 + 1, (bang1 == nullptr ? p1 : marks.bangs[1]) - bang - 1);
    const auto fill = [&](Message& message) {
      setSource(message);
      MessageAccess::SetCommand(message, command);
      MessageAccess::SetParam(message, 0, target);
      MessageAccess::SetParam(message, 1, {d + p3 + 2, n - p3 - 2});
      MessageAccess::SetParamCount(message, 2, true);
    };
    return ScannedLine{Built(tags, fill),
                       ParsedMessage(ParsedMessage::Known{{d, p1}, command, target, {d + p3 + 1, end - p3 - 1}, nick,
                                                          mask, {bang0, bang1}, s})};
  }

  // The words between the marks, then, past the third space, on through
  // the bytes not looked at yet.
  const auto fill = [&](Message& message) {
    setSource(message);
    Words words(s, message);
    std::size_t start = 0;
    bool more = true;
    int k = 0;
    for (; more && k < 3 && marks.spaces[k] != kNone; ++k) {
      more = words.Take(start, marks.spaces[k]);
      start = marks.spaces[k] + 1;
    }
    if (more && k < 3) {
      words.Take(start, n);  // no space after the last mark
    } else {
      while (more && start < n) {
        if (d[start] == ' ') {
          ++start;
          continue;
        }
        const std::size_t end = FindSpace(s, start);
        more = words.Take(start, end);
        start = end + 1;
      }
    }
    words.Finish();
  };
  return ScannedLine{Built(tags, fill),
                     ParsedMessage(CutFields(s, LineMarks{{p1, p2, p3}, {marks.bangs[0], marks.bangs[1]}}), s)};
}

}  // namespace tavlo::client

namespace tavlo {

std::optional<std::string_view> Message::Tag(std::string_view key) const {
  for (std::size_t i = tagCount_; i-- > 0;)
    if (tags_[i].Key == key) return tags_[i].Value;
  return std::nullopt;
}

}  // namespace tavlo
