#pragma once
// How much the bot's log may write: in proportion to what it received, so no
// input can make the log much larger than the input itself.

#include <chrono>
#include <cstdint>

namespace tavlo::bot {

struct LogBudgetSettings {
  // Log bytes allowed for each byte received from the server or a DCC peer.
  std::uint64_t bytesPerInputByte = 4;
  // What the log may write beyond that: the credit it starts with, refilled
  // by a sixteenth each second, so a quiet bot always logs in full. Credit
  // saved up never exceeds twice this.
  std::uint64_t allowanceBytes = 256 * 1024;
};

class LogBudget {
 public:
  using Clock = std::chrono::system_clock;

  explicit LogBudget(LogBudgetSettings settings, Clock::time_point now);

  // Bytes that arrived from the server or a peer.
  void Received(std::uint64_t bytes);
  // Takes `bytes` of credit when there is that much; false leaves it untouched.
  bool TryTake(std::uint64_t bytes, Clock::time_point now);
  // Takes `bytes` whatever is left (for what is always written).
  void Take(std::uint64_t bytes, Clock::time_point now);

 private:
  void Refill(Clock::time_point now);

  LogBudgetSettings settings_;
  // May go below zero after Take; counts as nothing left.
  std::int64_t credit_;
  Clock::time_point refilled_;
};

}  // namespace tavlo::bot
