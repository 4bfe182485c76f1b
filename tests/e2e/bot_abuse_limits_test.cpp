// What one user may make tavlo-bot do: --ignore masks, and each user's
// command bucket, with the drops counted in records of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "programs/tavlo-bot/abuse_limits.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::bot::AbuseLimits;
using tavlo::bot::MaskMatches;

TEST(MaskMatches, StarsQuestionMarksAndCase) {
  struct Row {
    const char* mask;
    const char* text;
    bool matches;
  };
  for (const Row& row : std::vector<Row>{{"*!*@spam.example", "Bob!b@spam.example", true},
                                         {"*!*@spam.example", "bob!b@spam.example.org", false},
                                         {"bob!*", "BOB!x@y", true},
                                         {"b?b!*@*", "bib!u@h", true},
                                         {"b?b!*@*", "bb!u@h", false},
                                         {"*", "", true},
                                         {"", "x", false},
                                         {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                                         {"**!*@*.example", "n!u@a.example", true}})
    EXPECT_EQ(MaskMatches(row.mask, row.text), row.matches) << row.mask << " ~ " << row.text;
}

TEST(AbuseLimits, IgnoresMasksAndHoldsEachUserToABucket) {
  AbuseLimits limits({"*!*@spam.example", "troll!*@*"}, tavlo::bot::CommandLimits{3, 5s, 2});
  EXPECT_TRUE(limits.Ignored("anyone", "u@spam.example"));
  EXPECT_TRUE(limits.Ignored("TROLL", "x@y"));
  EXPECT_FALSE(limits.Ignored("alice", "a@host1"));
  const auto t = AbuseLimits::Clock::time_point{} + 100s;
  int alice = 0, bob = 0;
  for (int i = 0; i < 5; ++i) alice += limits.TakeCommand("host1", t);
  for (int i = 0; i < 5; ++i) bob += limits.TakeCommand("host2", t);
  EXPECT_EQ(alice, 3);
  EXPECT_EQ(bob, 3);
  EXPECT_FALSE(limits.TakeCommand("host1", t + 4s));
  EXPECT_TRUE(limits.TakeCommand("host1", t + 5s));
  EXPECT_TRUE(tavlo::bot::IsCostlyCommand("!PING"));
  EXPECT_TRUE(tavlo::bot::IsCostlyCommand(" !get 3"));
  EXPECT_FALSE(tavlo::bot::IsCostlyCommand("hello !ping"));
}

TEST(AbuseLimits, ReportsTheFirstDropThenACountAtMostEveryTenSeconds) {
  AbuseLimits limits({}, {});
  const auto t = AbuseLimits::Clock::time_point{} + 100s;
  AbuseLimits::Report report;
  EXPECT_TRUE(limits.Dropped("ctcp", t, report));
  EXPECT_EQ(report.count, 1u);
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(limits.Dropped("ctcp", t + 1s, report));
  EXPECT_TRUE(limits.Dropped("command", t + 1s, report));  // each kind on its own
  EXPECT_TRUE(limits.Dropped("ctcp", t + 10s, report));
  EXPECT_EQ(report.count, 51u);
  EXPECT_EQ(report.total, 52u);
}

}  // namespace
