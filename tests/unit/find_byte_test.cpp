#include <gtest/gtest.h>

#include <string>

#include "convert/find_byte.hpp"

namespace {

using tavlo::convert::HasByte;

// The byte at each place of texts shorter than, as long as, and longer than
// one sixteen-byte load, where the last load overlaps the one before.
TEST(HasByte, FindsTheByteAnywhereAndNothingElse) {
  for (std::size_t length = 0; length <= 50; ++length) {
    const std::string plain(length, 'x');
    EXPECT_FALSE(HasByte(plain, '\x01')) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string text = plain;
      text[at] = '\x01';
      EXPECT_TRUE(HasByte(text, '\x01')) << length << " " << at;
      // A byte just past the view does not count.
      EXPECT_FALSE(HasByte(std::string_view(text).substr(0, at), '\x01')) << length << " " << at;
    }
  }
  EXPECT_FALSE(HasByte(std::string(40, '\x81'), '\x01'));  // the same low bits, another byte
}

}  // namespace
