// The wait between attempts to reach the server, and the reply budget.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "programs/tavlo-bot/backoff.hpp"
#include "programs/tavlo-bot/rate_limit.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::bot::ReconnectBackoff;
using tavlo::bot::ReplyLimiter;

std::vector<long> Waits(ReconnectBackoff& backoff, int count) {
  std::vector<long> seconds;
  for (int i = 0; i < count; ++i)
    seconds.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(backoff.Next()).count()));
  return seconds;
}

TEST(ReconnectBackoff, DoublesFromOneSecondUpToAMinute) {
  ReconnectBackoff backoff;
  EXPECT_EQ(Waits(backoff, 9), (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

TEST(ReconnectBackoff, StartsOverAfterASuccessfulSession) {
  ReconnectBackoff backoff;
  Waits(backoff, 5);
  backoff.Reset();
  EXPECT_EQ(Waits(backoff, 3), (std::vector<long>{1, 2, 4}));
}

TEST(ReconnectBackoff, CeilingBelowTheFirstWaitIsTheFirstWait) {
  ReconnectBackoff backoff(5s, 2s);
  EXPECT_EQ(Waits(backoff, 3), (std::vector<long>{5, 5, 5}));
}

TEST(ReplyLimiter, AllowsABurstThenTheSteadyRate) {
  ReplyLimiter limiter(3, 1);
  const auto start = ReplyLimiter::Clock::time_point{} + 100s;
  int granted = 0;
  for (int i = 0; i < 10; ++i) granted += limiter.TryTake(start) ? 1 : 0;
  EXPECT_EQ(granted, 3);
  EXPECT_FALSE(limiter.TryTake(start + 500ms));
  EXPECT_TRUE(limiter.TryTake(start + 1s));
  EXPECT_FALSE(limiter.TryTake(start + 1s));
  // A long quiet spell refills the burst, not more.
  granted = 0;
  for (int i = 0; i < 10; ++i) granted += limiter.TryTake(start + 1h) ? 1 : 0;
  EXPECT_EQ(granted, 3);
}

}  // namespace
