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

// Every place of the separators around the 16-byte steps of the scan: the
// parts must be what the plain reading of the prefix gives.
TEST(ParsedMessage, SenderPartsWhereverTheSeparatorsFall) {
  const auto expected = [](std::string_view prefix) {
    const std::string_view first = prefix.substr(0, prefix.find(' '));
    const std::size_t bang = first.find('!');
    if (bang == std::string_view::npos) return std::pair{first, std::string_view{}};
    const std::size_t second = first.find('!', bang + 1);
    return std::pair{first.substr(0, bang),
                     first.substr(bang + 1, second == std::string_view::npos ? second : second - bang - 1)};
  };
  for (std::size_t nick = 0; nick <= 34; ++nick) {
    for (std::size_t mask = 0; mask <= 34; ++mask) {
      for (const std::string tail : {"", "!x", " a!b", "!y z!w"}) {
        const std::string prefix = std::string(nick, 'n') + "!" + std::string(mask, 'm') + tail;
        for (const std::string& p : {prefix, std::string(nick, 'n') + tail}) {
          const ParsedMessage m(p, "PING", "", "");
          const auto [wantNick, wantMask] = expected(p);
          EXPECT_EQ(m.Nick(), wantNick) << p;
          EXPECT_EQ(m.Mask(), wantMask) << p;
          EXPECT_EQ(m.PrefixHasBang(), p.find('!') != std::string::npos) << p;
        }
      }
    }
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
