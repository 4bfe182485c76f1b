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

// A text inside a buffer whose bytes before it may be read: the bytes before
// and after the text hold the byte and never count, whether the buffer has
// sixteen bytes before the text's end or fewer.
TEST(HasByte, ReadsTheBufferBeforeAShortTextButCountsOnlyTheText) {
  for (const std::size_t before : {std::size_t{0}, std::size_t{3}, std::size_t{15}, std::size_t{20}}) {
    for (std::size_t length = 0; length <= 40; ++length) {
      std::string buffer(before, '\x01');
      buffer += std::string(length, 'x');
      buffer += "\x01\x01";
      const std::string_view all(buffer);
      const std::string_view plain = all.substr(before, length);
      EXPECT_FALSE(HasByte(plain, '\x01', buffer.data())) << before << " " << length;
      for (std::size_t at = 0; at < length; ++at) {
        std::string marked = buffer;
        marked[before + at] = '\x01';
        EXPECT_TRUE(HasByte(std::string_view(marked).substr(before, length), '\x01', marked.data()))
            << before << " " << length << " " << at;
      }
    }
  }
}

}  // namespace
