#include <gtest/gtest.h>

#include <string>

#include "convert/line_end.hpp"

namespace {

using tavlo::convert::FindLineEnd;
using Search = std::size_t (*)(const char*, std::size_t, std::size_t);

// Each line-end byte at each place, searched from each start, in texts up to
// past three 32-byte steps: the wide steps, the sixteen-byte ones and the
// last bytes (where the last load overlaps bytes already looked at, whose
// ends must not count).
void ExpectFindsTheFirstCrOrLf(Search search) {
  for (std::size_t length = 0; length <= 100; ++length) {
    for (const char end : {'\r', '\n'}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'x');
        if (at < length) text[at] = end;
        for (std::size_t from = 0; from <= length; ++from) {
          const std::size_t want = at < length && at >= from ? at : length;
          ASSERT_EQ(search(text.data(), from, length), want) << length << " " << at << " " << from;
        }
      }
    }
  }
  // A line end before the start, and one just past the searched bytes, are not found.
  const std::string text = "\nabcdefghijklmnopqrstuvwxyz0123456789\n";
  EXPECT_EQ(search(text.data(), 1, text.size() - 1), text.size() - 1);
}

TEST(FindLineEnd, FindsTheFirstCrOrLfFromTheStart) {
  ExpectFindsTheFirstCrOrLf([](const char* data, std::size_t from, std::size_t size) {
    return FindLineEnd(data, from, size);
  });
}

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 search inlines only into code built for AVX2.
[[gnu::target("avx2")]] std::size_t SearchWithAvx2(const char* data, std::size_t from, std::size_t size) {
  return tavlo::convert::FindLineEndAvx2(data, from, size);
}

TEST(FindLineEnd, TheAvx2SearchFindsTheSame) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  ExpectFindsTheFirstCrOrLf(SearchWithAvx2);
}
#endif

}  // namespace
