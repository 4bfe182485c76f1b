// The server lines the bot reads itself: KICK, NICK, JOIN and JOIN refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/tavlo-bot/server_line.hpp"

namespace {

using tavlo::bot::IsJoinRefusal;
using tavlo::bot::ParseServerLine;

struct LineCase {
  std::string line;
  std::string nick, command;
  std::vector<std::string> params;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.line); }

class ServerLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(ServerLineTable, TakesTheLineApart) {
  const auto parsed = ParseServerLine(GetParam().line);
  EXPECT_EQ(parsed.nick, GetParam().nick);
  EXPECT_EQ(parsed.command, GetParam().command);
  std::vector<std::string> params;
  for (std::size_t i = 0; i < parsed.paramCount; ++i) params.emplace_back(parsed.Param(i));
  EXPECT_EQ(params, GetParam().params);
  EXPECT_EQ(parsed.Param(parsed.paramCount), "") << "past the end is empty";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ServerLineTable,
    ::testing::Values(
        LineCase{":op!o@h KICK #room tavlo-bot :go away", "op", "KICK", {"#room", "tavlo-bot", "go away"}},
        LineCase{":op!o@h KICK #room tavlo-bot", "op", "KICK", {"#room", "tavlo-bot"}},
        LineCase{":alice!a@h NICK :alice2", "alice", "NICK", {"alice2"}},
        LineCase{":alice!a@h NICK alice2", "alice", "NICK", {"alice2"}},
        LineCase{":irc.example 474 bot #room :Cannot join channel (+b)", "irc.example", "474",
                 {"bot", "#room", "Cannot join channel (+b)"}},
        LineCase{"@time=2025-01-01T00:00:00Z :a!b@c JOIN #x", "a", "JOIN", {"#x"}},
        LineCase{"PING :irc.example", "", "PING", {"irc.example"}},
        LineCase{":a  KICK   #x   b  ", "a", "KICK", {"#x", "b"}},
        LineCase{":a!b@c PRIVMSG #x ::-) yes", "a", "PRIVMSG", {"#x", ":-) yes"}},
        LineCase{"X 1 2 3 4 5 6 7 8 9 10", "", "X", {"1", "2", "3", "4", "5", "6", "7", "8 9 10"}},
        LineCase{"", "", "", {}},
        LineCase{":", "", "", {}},
        LineCase{":lonely", "lonely", "", {}}));

TEST(IsJoinRefusal, TheRepliesThatKeepUsOut) {
  for (const char* reply : {"471", "473", "474", "475", "477"}) EXPECT_TRUE(IsJoinRefusal(reply)) << reply;
  for (const char* reply : {"001", "433", "JOIN", "", "4740"}) EXPECT_FALSE(IsJoinRefusal(reply)) << reply;
}

}  // namespace
