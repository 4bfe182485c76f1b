#pragma once
// What one user may make the bot do: masks it ignores outright (--ignore),
// and a token bucket per user for the commands that cost the bot work
// (!ping, !echo, !files, !get, !chat). What is dropped is counted, and the
// log gets a record of the count at most every few seconds, not one per drop.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavlo-bot/rate_limit.hpp"

namespace tavlo::bot {

// Whether `text` matches `mask`: '*' any run of bytes, '?' one byte, ASCII
// letters in either case.
bool MaskMatches(std::string_view mask, std::string_view text);

struct CommandLimits {
  // Each user may give this many commands at once, then one per interval.
  double burst = 8;
  std::chrono::milliseconds interval = std::chrono::seconds(2);
  // Users counted apart at most; beyond, full buckets are forgotten first.
  std::size_t maxUsers = 1024;
};

class AbuseLimits {
 public:
  using Clock = std::chrono::steady_clock;

  AbuseLimits(std::vector<std::string> ignored, CommandLimits limits)
      : ignored_(std::move(ignored)), limits_(limits) {}

  // nick!user@host matches an --ignore mask.
  bool Ignored(std::string_view nick, std::string_view mask) const;
  // One command of the user `key` (its host) may run at `now`.
  bool TakeCommand(std::string_view key, Clock::time_point now);

  // A drop of kind `what`; true when the log should get a record now
  // (the first drop, then at most one record per kReportEvery). `count`
  // says how many drops of that kind since the last record, `total` all so far.
  struct Report {
    std::uint64_t count = 0, total = 0;
  };
  bool Dropped(std::string_view what, Clock::time_point now, Report& report);

  static constexpr std::chrono::seconds kReportEvery{10};

 private:
  std::vector<std::string> ignored_;
  CommandLimits limits_;
  std::unordered_map<std::string, ReplyLimiter> users_;
  struct Tally {
    std::uint64_t unreported = 0, total = 0;
    Clock::time_point reported{};
    bool any = false;
  };
  std::map<std::string, Tally, std::less<>> tallies_;
};

// Whether the message is one of the commands a user's bucket pays for.
bool IsCostlyCommand(std::string_view message);

}  // namespace tavlo::bot
