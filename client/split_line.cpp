#include "client/split_line.hpp"

#include "client/tokens.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlo::client {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The positions of the first three spaces (kNone where there are fewer). A
// line is cut at single spaces, so these three decide every field; finding
// them in one pass keeps the cut to one look at the front of the line.
struct Spaces {
  std::size_t at[3] = {kNone, kNone, kNone};
};

Spaces FirstThreeSpaces(std::string_view s) {
  Spaces found;
  int count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, space)));
    while (hits != 0) {
      found.at[count++] = i + static_cast<std::size_t>(__builtin_ctz(hits));
      if (count == 3) return found;
      hits &= hits - 1;
    }
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] != ' ') continue;
    found.at[count++] = i;
    if (count == 3) break;
  }
  return found;
}

std::string_view Between(std::string_view s, std::size_t after, std::size_t before) {
  return s.substr(after + 1, before - after - 1);
}

}  // namespace

LineFields SplitLine(std::string_view s) {
  LineFields fields;
  const Spaces spaces = FirstThreeSpaces(s);
  const std::size_t p1 = spaces.at[0];
  const std::size_t p2 = spaces.at[1];
  const std::size_t p3 = spaces.at[2];
  if (p1 == kNone) return fields;

  // Lines without a sender prefix that the dispatcher must still recognise.
  // PING keeps its argument in the prefix field, where the reply takes it from.
  const std::string_view firstWord = s.substr(0, p1);
  if (p1 == 4 && convert::EqualsIgnoreCase(firstWord, "PING")) {
    fields.prefix = TrimSpaces(s.substr(p1 + 1));
    fields.command = "PING";
    return fields;
  }
  if (p1 == 5 && convert::EqualsIgnoreCase(firstWord, "ERROR")) {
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
  // text needs trimming.
  fields.prefix = firstWord;
  if (p2 == kNone) {
    // One space only: a prefix and a command, no parameters.
    fields.command = s.substr(p1 + 1);
    return fields;
  }
  fields.command = Between(s, p1, p2);
  if (p3 == kNone) {
    fields.middle = s.substr(p2 + 1);
    return fields;
  }
  fields.middle = Between(s, p2, p3);
  fields.trailing = TrimSpaces(s.substr(p3 + 1));
  return fields;
}

}  // namespace tavlo::client
