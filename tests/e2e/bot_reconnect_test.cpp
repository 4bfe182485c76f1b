// The wait between attempts to reach the server, and the reply budget.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "client/reconnect_backoff.hpp"
#include "programs/tavlo-bot/bot.hpp"
#include "programs/tavlo-bot/network_policies.hpp"
#include "programs/tavlo-bot/login_refusals.hpp"
#include "programs/tavlo-bot/rate_limit.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::FloodPolicy;
using tavlo::client::ReconnectBackoff;
using tavlo::bot::ReplyBudget;
using tavlo::bot::ReplyLimiter;

// The component's reconnect waits as the bot sets them.
ReconnectBackoff BotBackoff(std::chrono::milliseconds held = 60s) {
  tavlo::bot::BotConfig config;
  config.backoffReset = held;
  return ReconnectBackoff(tavlo::bot::BotReconnectPolicy(config, {}));
}

std::vector<long> Waits(ReconnectBackoff& backoff, int count) {
  std::vector<long> seconds;
  for (int i = 0; i < count; ++i)
    seconds.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(backoff.Next(ReconnectBackoff::Clock::time_point{}, false)).count()));
  return seconds;
}

TEST(ReconnectBackoff, DoublesFromOneSecondUpToAMinute) {
  ReconnectBackoff backoff = BotBackoff();
  EXPECT_EQ(Waits(backoff, 9), (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

TEST(ReconnectBackoff, StartsOverAfterASuccessfulSession) {
  ReconnectBackoff backoff = BotBackoff();
  Waits(backoff, 5);
  backoff.Reset();
  EXPECT_EQ(Waits(backoff, 3), (std::vector<long>{1, 2, 4}));
}

// A welcome starts the waits over only for a session that lasted: a server
// that welcomes and hangs up at once gets the doubled waits of a failure.
TEST(ReconnectBackoff, StartsOverOnlyAfterASessionThatLasted) {
  ReconnectBackoff backoff = BotBackoff(60s);
  const auto t = ReconnectBackoff::Clock::time_point{} + 1000s;
  struct Row {
    std::chrono::milliseconds lasted;
    long wait;
  };
  for (const Row& row : std::vector<Row>{{0ms, 1}, {10ms, 2}, {59999ms, 4}, {60s, 1}, {1s, 2}, {2h, 1}}) {
    backoff.Welcomed(t);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(backoff.Next(t + row.lasted, false)).count(), row.wait)
        << row.lasted.count();
  }
  // Attempts without a welcome never start over, however far apart.
  EXPECT_EQ(Waits(backoff, 2), (std::vector<long>{2, 4}));
  EXPECT_EQ(backoff.Next(t + 10h, false).count(), 8000);
}

TEST(LoginRefusals, GivesUpAfterThreeAlikeInARow) {
  using tavlo::bot::LoginRefusals;
  using tavlo::bot::Refusal;
  LoginRefusals refusals;
  const auto refuse = [&](Refusal r) {
    refusals.Refused(r);
    return refusals.AttemptEnded();
  };
  EXPECT_FALSE(refuse(Refusal::ServerPassword));
  EXPECT_FALSE(refuse(Refusal::ServerPassword));
  // An attempt that got no answer at all neither counts nor breaks the run.
  EXPECT_FALSE(refusals.AttemptEnded());
  EXPECT_EQ(refuse(Refusal::ServerPassword), Refusal::ServerPassword);
  // Another kind starts a run of its own; a welcome ends every run.
  LoginRefusals mixed;
  for (const Refusal r : {Refusal::Banned, Refusal::Banned, Refusal::ServerPassword, Refusal::Banned}) {
    mixed.Refused(r);
    EXPECT_FALSE(mixed.AttemptEnded());
  }
  mixed.Refused(Refusal::Banned);
  EXPECT_FALSE(mixed.AttemptEnded());
  mixed.Welcomed();
  mixed.Refused(Refusal::Banned);
  EXPECT_FALSE(mixed.AttemptEnded());
  EXPECT_EQ(tavlo::bot::RefusalOfReply(464), Refusal::ServerPassword);
  EXPECT_EQ(tavlo::bot::RefusalOfReply(465), Refusal::Banned);
  EXPECT_FALSE(tavlo::bot::RefusalOfReply(433));
}

TEST(ReconnectBackoff, CeilingBelowTheFirstWaitIsTheFirstWait) {
  tavlo::ReconnectPolicy policy;
  policy.jitter = 0;
  policy.firstDelay = 5s;
  policy.maxDelay = 2s;
  ReconnectBackoff backoff(policy);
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

// With flood control the budget is never looser than the queue: what it
// grants, the queue can send about at once.
TEST(ReplyBudget, NoLooserThanTheFloodControlQueue) {
  struct Row {
    const char* what;
    std::optional<FloodPolicy> flood;
    int burst;
    std::chrono::milliseconds then;  // one more reply per this
  };
  const std::vector<Row> rows = {
      {"no flood control", std::nullopt, 10, 1s},
      {"the queue's default", FloodPolicy{}, 5, 2s},
      {"a queue faster than the budget", FloodPolicy{20, 100ms}, 10, 1s},
      {"a queue that does not pace", FloodPolicy{5, 0ms}, 10, 1s},
      {"a burst of 0 counts as 1, as in the queue", FloodPolicy{0, 500ms}, 1, 1s},
  };
  const auto start = ReplyLimiter::Clock::time_point{} + 100s;
  for (const Row& row : rows) {
    ReplyLimiter budget = ReplyBudget(row.flood);
    int granted = 0;
    for (int i = 0; i < 30; ++i) granted += budget.TryTake(start) ? 1 : 0;
    EXPECT_EQ(granted, row.burst) << row.what;
    EXPECT_FALSE(budget.TryTake(start + row.then - 10ms)) << row.what;
    EXPECT_TRUE(budget.TryTake(start + row.then)) << row.what;
    EXPECT_FALSE(budget.TryTake(start + row.then)) << row.what;
  }
}

}  // namespace
