#include <gtest/gtest.h>

#include <string>

#include "convert/line_end.hpp"

namespace {

using tavlo::convert::FindLineEnd;

// Each line-end byte at each place, searched from each start, in texts up to
// past three 32-byte steps: the wide steps, the sixteen-byte ones and the
// last bytes (where the last load overlaps bytes already looked at, whose
// ends must not count).
TEST(FindLineEnd, FindsTheFirstCrOrLfFromTheStart) {
  for (std::size_t length = 0; length <= 100; ++length) {
    for (const char end : {'\r', '\n'}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'x');
        if (at < length) text[at] = end;
        for (std::size_t from = 0; from <= length; ++from) {
          const std::size_t want = at < length && at >= from ? at : length;
          ASSERT_EQ(FindLineEnd(text.data(), from, length), want) << length << " " << at << " " << from;
        }
      }
    }
  }
  // A line end before the start, and one just past the searched bytes, are not found.
  const std::string text = "\nabcdefghijklmnopqrstuvwxyz\n";
  EXPECT_EQ(FindLineEnd(text.data(), 1, text.size() - 1), text.size() - 1);
}

}  // namespace
