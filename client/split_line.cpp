#include "client/split_line.hpp"

#include "client/tokens.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlo::client {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The positions of the first three spaces (kNone where there are fewer),
// and of the first two '!' before the first of them. A line is cut at single
// spaces, so the three spaces decide every field, and the '!'s cut the
// sender; finding them all in one pass keeps the cut to one look at the
// front of the line.
struct Marks {
  std::size_t spaces[3] = {kNone, kNone, kNone};
  std::size_t bangs[2] = {kNone, kNone};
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

Marks FindMarks(std::string_view s) {
  Marks found;
  int count = 0;
  int bangs = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i bang = _mm_set1_epi8('!');
  const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at)); };
  // The first word: its '!'s, up to the space that ends it.
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i chunk = load(i);
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, space)));
    auto b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, bang)));
    if (hits == 0) {
      NoteBangs(found, bangs, i, b);
      continue;
    }
    NoteBangs(found, bangs, i, b & ((hits & (0u - hits)) - 1));
    if (NoteSpaces(found, count, i, hits)) return found;
    i += 16;
    break;
  }
  // On to the third space; no '!' counts any more.
  if (count > 0) {
    for (; i + 16 <= s.size(); i += 16)
      if (NoteSpaces(found, count, i, static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(i), space)))))
        return found;
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] == '!' && count == 0 && bangs < 2) found.bangs[bangs++] = i;
    if (s[i] != ' ') continue;
    found.spaces[count++] = i;
    if (count == 3) break;
  }
  return found;
}

// Views at places already known to lie inside `s`: no range checks.
std::string_view From(std::string_view s, std::size_t at) { return {s.data() + at, s.size() - at}; }

std::string_view Between(std::string_view s, std::size_t after, std::size_t before) {
  return {s.data() + after + 1, before - after - 1};
}

}  // namespace

LineFields SplitLine(std::string_view s) {
  const Marks marks = FindMarks(s);
  const std::size_t p1 = marks.spaces[0];
  const std::size_t p2 = marks.spaces[1];
  const std::size_t p3 = marks.spaces[2];
  if (p1 == kNone) return LineFields{};

  // Lines without a sender prefix that the dispatcher must still recognise.
  // PING keeps its argument in the prefix field, where the reply takes it from.
  const std::string_view firstWord(s.data(), p1);
  if (p1 == 4 && convert::EqualsIgnoreCase(firstWord, "PING")) {
    LineFields fields;
    fields.prefix = TrimSpaces(s.substr(p1 + 1));
    fields.command = "PING";
    return fields;
  }
  if (p1 == 5 && convert::EqualsIgnoreCase(firstWord, "ERROR")) {
    LineFields fields;
    fields.command = "ERROR";
    if (p2 == kNone) {
      fields.middle = s.substr(p1 + 1);
    } else {
      fields.middle = Between(s, p1, p2);
      fields.trailing = TrimSpaces(s.substr(p2 + 1));
    }
    return fields;
  }

  // Fields between two single spaces hold no space, so only the trailing
  // text needs trimming. Every member is written once, straight into the
  // result: a default-built result first costs a block clear per line.
  std::string_view command, middle, trailing;
  if (p2 == kNone) {
    // One space only: a prefix and a command, no parameters.
    command = From(s, p1 + 1);
  } else {
    command = Between(s, p1, p2);
    if (p3 == kNone) {
      middle = From(s, p2 + 1);
    } else {
      middle = Between(s, p2, p3);
      trailing = TrimSpaces(From(s, p3 + 1));
    }
  }
  const auto bang = [&](int k) { return marks.bangs[k] == kNone ? nullptr : s.data() + marks.bangs[k]; };
  return LineFields{firstWord, command, middle, trailing, {bang(0), bang(1)}, true};
}

}  // namespace tavlo::client
