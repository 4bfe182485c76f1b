// The text helpers the library and its programs share: ASCII case, trimming,
// whole decimal numbers, UTF-8 checks and line ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "convert/ascii_text.hpp"
#include "convert/decimal_number.hpp"
#include "convert/utf8.hpp"
#include "tavlo/text.hpp"

namespace {

using tavlo::convert::CutLine;
using tavlo::convert::EqualsIgnoreCase;
using tavlo::convert::IsValidUtf8;
using tavlo::convert::ParseDecimal;
using tavlo::convert::Trim;
using tavlo::convert::TrimSpaces;

TEST(TextHelpers, CaseIsFoldedForAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoreCase("PRIVMSG", "privmsg"));
  EXPECT_TRUE(EqualsIgnoreCase("Nick[1]", "nick[1]"));
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
  EXPECT_FALSE(EqualsIgnoreCase("nick", "nick_"));
  EXPECT_FALSE(EqualsIgnoreCase("nick[", "nick{"));  // IRC's rfc1459 mapping is not ASCII's
  EXPECT_FALSE(EqualsIgnoreCase("\xc3\xa9", "\xc3\x89"));  // é and É: bytes other than ASCII stay
  EXPECT_FALSE(EqualsIgnoreCase("@", "`"));  // neighbours of the letters do not fold
}

TEST(TextHelpers, TrimTakesOffOnlyTheGivenBlanksAtTheEnds) {
  EXPECT_EQ(TrimSpaces("  two words  "), "two words");
  EXPECT_EQ(TrimSpaces("\tkept\t"), "\tkept\t");
  EXPECT_EQ(TrimSpaces("    "), "");
  EXPECT_EQ(TrimSpaces(""), "");
  EXPECT_EQ(Trim(" \t 113 , 6667\t ", " \t"), "113 , 6667");
  EXPECT_EQ(Trim("\t\t", " \t"), "");
}

template <class T>
struct NumberCase {
  const char* text;
  std::optional<T> value;
};

TEST(TextHelpers, ParseDecimalTakesTheWholeTextOrNothing) {
  const NumberCase<std::uint16_t> ports[] = {
      {"0", 0},          {"6667", 6667},    {"65535", 65535},  {"007", 7},          {"65536", std::nullopt},
      {"", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"1.5", std::nullopt}, {"0x10", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& c : ports) EXPECT_EQ(ParseDecimal<std::uint16_t>(c.text), c.value) << '"' << c.text << '"';

  const NumberCase<long long> offsets[] = {
      {"-60", -60}, {"0", 0}, {"1440", 1440}, {"--1", std::nullopt}, {"-", std::nullopt}, {"+60", std::nullopt}};
  for (const auto& c : offsets) EXPECT_EQ(ParseDecimal<long long>(c.text), c.value) << '"' << c.text << '"';

  EXPECT_EQ(ParseDecimal<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseDecimal<std::uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(TextHelpers, Utf8IsValidOnlyWhenEverySequenceIs) {
  for (const std::string text : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"})
    EXPECT_TRUE(IsValidUtf8(text)) << text;
  for (const std::string text : {"caf\xe9", "\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                 "\xf5\x80\x80\x80", "ok\xe2\x82", "\xff"})
    EXPECT_FALSE(IsValidUtf8(text)) << text;
}

TEST(TextHelpers, CutLineEndsALineAtCrLfLfOrCrAlone) {
  struct Row {
    std::string text, line, end, rest;
  };
  const std::string wide(40, 'x');  // past the scan's 32-byte steps
  const Row rows[] = {
      {"one\r\ntwo", "one", "\r\n", "two"},
      {"one\ntwo", "one", "\n", "two"},
      {"one\rtwo", "one", "\r", "two"},
      {"one\r", "one", "\r", ""},  // maybe half a CR LF: the reader of pieces decides
      {"one\n\rtwo", "one", "\n", "\rtwo"},  // LF CR is two line ends, not one
      {"\r\n", "", "\r\n", ""},
      {"one", "one", "", ""},
      {"", "", "", ""},
      {wide + "\r\n" + wide, wide, "\r\n", wide},
  };
  for (const Row& row : rows) {
    const auto cut = CutLine(row.text);
    EXPECT_EQ(cut.line, row.line) << ::testing::PrintToString(row.text);
    EXPECT_EQ(cut.end, row.end) << ::testing::PrintToString(row.text);
    EXPECT_EQ(cut.rest, row.rest) << ::testing::PrintToString(row.text);
  }
}

}  // namespace
