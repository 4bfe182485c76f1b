#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/split_line.hpp"
#include "client/tokens.hpp"

namespace {

using tavlo::client::SplitLine;

struct SplitCase {
  std::string line, prefix, command, middle, trailing;
};

TEST(SplitLine, CutsAtSingleSpaces) {
  const std::vector<SplitCase> cases = {
      {":srv 001 me :Welcome here", ":srv", "001", "me", ":Welcome here"},
      {":srv NOTICE me", ":srv", "NOTICE", "me", ""},
      {"a  b c d", "a", "", "b", "c d"},
      {"", "", "", "", ""},
      {"nospace", "", "", "", ""},
      {":alice!ali@host1 PRIVMSG #room :hello all", ":alice!ali@host1", "PRIVMSG", "#room", ":hello all"},
      {":srv 353 me = #room :@bob carol ", ":srv", "353", "me", "= #room :@bob carol"},
      // Lines without a prefix keep the server's own cut.
      {"NOTICE AUTH :*** Looking up", "NOTICE", "AUTH", ":***", "Looking up"},
      // One space: a prefix and a command.
      {":nick!u@h QUIT", ":nick!u@h", "QUIT", "", ""},
      // PING in any form keeps its argument where the reply takes it from.
      {"PING :srv", ":srv", "PING", "", ""},
      {"PING srv", "srv", "PING", "", ""},
      {"ping :a b", ":a b", "PING", "", ""},
      {":srv PING :x", ":srv", "PING", ":x", ""},
      // ERROR as first word keeps every word of its text.
      {"ERROR :Closing link now", "", "ERROR", ":Closing", "link now"},
      {"error :Closing", "", "ERROR", ":Closing", ""},
  };
  for (const auto& c : cases) {
    const auto f = SplitLine(c.line);
    EXPECT_EQ(f.prefix, c.prefix) << c.line;
    EXPECT_EQ(f.command, c.command) << c.line;
    EXPECT_EQ(f.middle, c.middle) << c.line;
    EXPECT_EQ(f.trailing, c.trailing) << c.line;
  }
}

TEST(Tokens, TokenByDelimiter) {
  using tavlo::client::TokenView;
  EXPECT_EQ(TokenView("one two", 2, ' '), "two");
  EXPECT_EQ(TokenView("one two", 1, ' '), "one");
  EXPECT_FALSE(TokenView("one two", 3, ' '));
  EXPECT_FALSE(TokenView("one two", 0, ' '));
  EXPECT_FALSE(TokenView("one two", -1, ' '));
  EXPECT_EQ(TokenView("a  b", 2, ' '), "");
  EXPECT_EQ(TokenView("a  b", 3, ' '), "b");
  EXPECT_EQ(TokenView(" a", 1, ' '), "");
  EXPECT_EQ(TokenView("", 1, ' '), "");
  EXPECT_EQ(TokenView("nick!user@host", 2, '!'), "user@host");
}

}  // namespace
