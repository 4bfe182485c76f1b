#pragma once
// What the tests of tavlo-bot in a private ngIRCd with python3-irc users
// share: one skip where either is missing, and the wait for the bot to log in.

#include <gtest/gtest.h>

#include <chrono>

#include "bot_process.hpp"
#include "ngircd_server.hpp"

#define SKIP_WITHOUT_PEERS()                                                                        \
  if (!::tavlo::testing::NgircdServer::Available() || !::tavlo::testing::PythonIrcAvailable())     \
  GTEST_SKIP() << "needs ngircd and python3-irc (bash scripts/install-deps.sh)"

namespace tavlo::testing {

// A failure carries the bot's log, which says why it never got in.
inline ::testing::AssertionResult BotRegistered(const BotProcess& bot,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  if (bot.WaitForRecord({{"bot", "Registered"}}, timeout)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the bot did not register\n" << bot.LogText();
}

}  // namespace tavlo::testing
