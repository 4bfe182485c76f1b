// The parsed message every handler reads: sender parts, normalised fields,
// words and the final parameter of the trailing text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/parsed_message.hpp"
#include "client/split_line.hpp"

namespace {

using tavlo::client::ParsedMessage;
using tavlo::client::SplitLine;
using tavlo::client::Text;

TEST(ParsedMessage, SenderParts) {
  struct Case {
    std::string line, nick, mask, beforeBang;
    bool bang;
  };
  const std::vector<Case> cases = {
      {":bob!b@h PRIVMSG #r :hi", "bob", "b@h", "bob", true},
      {":hub NOTICE me :hi", "hub", "", "hub", false},
      {":a!b!c X", "a", "b", "a", true},
      {"::x FOO : bar", ":x", "", ":x", false},
      {"PING a :b c", "a", "", "a :b c", false},  // the argument stands in the prefix field
      {"PING a! b", "a", "", "a", true},
  };
  for (const Case& c : cases) {
    const ParsedMessage m(SplitLine(c.line));
    EXPECT_EQ(m.Nick(), c.nick) << c.line;
    EXPECT_EQ(m.Mask(), c.mask) << c.line;
    EXPECT_EQ(m.SenderBeforeBang(), c.beforeBang) << c.line;
    EXPECT_EQ(m.PrefixHasBang(), c.bang) << c.line;
  }
}

TEST(ParsedMessage, WordsAndTheFinalParameter) {
  struct Case {
    std::string trailing;
    std::vector<std::string> words;  // Word(1) on, then one absent word
    std::string final, beforeFinal, withoutColon;
    bool hasFinal;
  };
  const std::vector<Case> cases = {
      {"#room bob :963000000", {"#room", "bob", "963000000"}, "963000000", "#room bob ", "#room bob 963000000", true},
      {":hi there", {"hi", "there"}, "hi there", "", "hi there", true},
      {"a:b c :d :e", {"a:b", "c", "d", ":e"}, "d :e", "a:b c ", "a:b c d :e", true},
      {"no final here", {"no", "final", "here"}, "", "no final here", "no final here", false},
      // Past the first four words, and empty words between two spaces.
      {"1 2 3 4 5 :6 7", {"1", "2", "3", "4", "5", "6", "7"}, "6 7", "1 2 3 4 5 ", "1 2 3 4 5 6 7", true},
      {"a  b", {"a", "", "b"}, "", "a  b", "a  b", false},
      {"", {}, "", "", "", false},
      {":", {""}, "", "", "", true},
  };
  for (const Case& c : cases) {
    const ParsedMessage m(":hub", "333", "me", c.trailing);
    for (std::size_t k = 0; k < c.words.size(); ++k)
      EXPECT_EQ(m.Word(static_cast<int>(k + 1)), c.words[k]) << c.trailing << " word " << k + 1;
    EXPECT_EQ(m.Word(static_cast<int>(c.words.size() + 1)), "") << c.trailing;
    EXPECT_EQ(m.Word(0), "") << c.trailing;
    EXPECT_EQ(m.HasFinal(), c.hasFinal) << c.trailing;
    EXPECT_EQ(m.Final(), c.final) << c.trailing;
    EXPECT_EQ(m.BeforeFinal(), c.beforeFinal) << c.trailing;
    Text scratch;
    EXPECT_EQ(m.WithoutFinalColon(scratch), c.withoutColon) << c.trailing;
  }
}

TEST(ParsedMessage, APartWithoutTheFinalColonIsAViewWhereItCanBe) {
  const std::string line = ":bob!b@h MODE #room +l :10";
  const ParsedMessage m(SplitLine(line));
  Text scratch;
  // The colon stands first in the part: the part itself, one shorter.
  const std::string_view part = m.RawTrailing().substr(m.RawTrailing().find(':'));
  const std::string_view result = m.WithoutFinalColon(part, scratch);
  EXPECT_EQ(result, "10");
  EXPECT_EQ(result.data(), part.data() + 1);
  // A part that does not hold the colon is left whole.
  EXPECT_EQ(m.WithoutFinalColon(m.RawTrailing().substr(0, 2), scratch), "+l");
}

}  // namespace
