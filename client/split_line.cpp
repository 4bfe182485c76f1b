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

void NoteBang(Marks& found, int& bangs, std::size_t at) {
  if (bangs < 2) found.bangs[bangs++] = at;
}

Marks FindMarks(std::string_view s) {
  Marks found;
  int count = 0;
  int bangs = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i bang = _mm_set1_epi8('!');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, space)));
    if (count == 0) {
      // The first word's '!'s: those below the chunk's first space.
      auto b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, bang)));
      if (hits != 0) b &= (hits & (0u - hits)) - 1;
      for (; b != 0 && bangs < 2; b &= b - 1) NoteBang(found, bangs, i + static_cast<std::size_t>(__builtin_ctz(b)));
    }
    while (hits != 0) {
      found.spaces[count++] = i + static_cast<std::size_t>(__builtin_ctz(hits));
      if (count == 3) return found;
      hits &= hits - 1;
    }
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] == '!' && count == 0) NoteBang(found, bangs, i);
    if (s[i] != ' ') continue;
    found.spaces[count++] = i;
    if (count == 3) break;
  }
  return found;
}

std::string_view Between(std::string_view s, std::size_t after, std::size_t before) {
  return s.substr(after + 1, before - after - 1);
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
  const std::string_view firstWord = s.substr(0, p1);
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
    command = s.substr(p1 + 1);
  } else {
    command = Between(s, p1, p2);
    if (p3 == kNone) {
      middle = s.substr(p2 + 1);
    } else {
      middle = Between(s, p2, p3);
      trailing = TrimSpaces(s.substr(p3 + 1));
    }
  }
  const auto bang = [&](int k) { return marks.bangs[k] == kNone ? nullptr : s.data() + marks.bangs[k]; };
  return LineFields{firstWord, command, middle, trailing, {bang(0), bang(1)}, true};
}

}  // namespace tavlo::client
