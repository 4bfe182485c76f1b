#include "client/line_scan.hpp"

#include <cstdint>

#include "client/line_scan_inline.hpp"

namespace tavlo::client {
namespace scan_detail {
namespace {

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

}  // namespace

void FindMarksPastWindow(std::string_view s, std::size_t i, Marks& found, int count, int bangs) {
#if defined(__SSE2__)
  const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at)); };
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
      if (NoteSpaces(found, count, i, hits)) return;
      i += 16;
      break;
    }
  }
  // On to the third space; no '!' or '@' counts any more.
  if (count > 0) {
    for (; i + 16 <= s.size(); i += 16)
      if (NoteSpaces(found, count, i, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(i), space)))))
        return;
  }
#endif
  for (; i < s.size(); ++i) {
    if (count == 0) {
      if (s[i] == '!' && bangs < 2) found.bangs[bangs++] = i;
      if (s[i] == '@' && found.at == kNone) found.at = i;
    }
    if (s[i] != ' ') continue;
    found.spaces[count++] = i;
    if (count == 3) return;
  }
}

ScannedLine ScanOtherShapes(std::string_view s, std::span<const MessageTag> tags, const Marks& marks) {
  const char* const d = s.data();
  const std::size_t n = s.size();
  const std::size_t p1 = marks.spaces[0], p2 = marks.spaces[1], p3 = marks.spaces[2];
  // The words between the marks, then, past the third space, on through
  // the bytes not looked at yet.
  const auto fill = [&](Message& message) {
    SetSource(message, s, marks);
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


}  // namespace scan_detail

void SetScanObserver(void (*observer)()) { scan_detail::scanObserver = observer; }

LineFields ScanFields(std::string_view s) {
  using namespace scan_detail;
  if (scanObserver != nullptr) scanObserver();
  const Marks marks = FindMarks(s);
  return CutFields(s, LineMarks{{marks.spaces[0], marks.spaces[1], marks.spaces[2]}, {marks.bangs[0], marks.bangs[1]}});
}

ScannedLine ScanLine(std::string_view s, std::span<const MessageTag> tags) {
  return scan_detail::ScanLineInline(s, tags);
}

}  // namespace tavlo::client

namespace tavlo {

std::optional<std::string_view> Message::Tag(std::string_view key) const {
  for (std::size_t i = tagCount_; i-- > 0;)
    if (tags_[i].Key == key) return tags_[i].Value;
  return std::nullopt;
}

}  // namespace tavlo
