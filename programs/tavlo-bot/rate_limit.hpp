#pragma once
// Keeps the bot's replies under a server's flood limits.

#include <algorithm>
#include <chrono>
#include <optional>

#include "tavlo/flood_policy.hpp"

namespace tavlo::bot {

// A token bucket: a burst of `capacity` replies, then `perSecond` a second.
// A reply without a token is dropped rather than queued, so a flood of
// commands costs neither memory nor a disconnect for excess flood.
class ReplyLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  ReplyLimiter(double capacity, double perSecond) : capacity_(capacity), perSecond_(perSecond), tokens_(capacity) {}

  bool TryTake(Clock::time_point now) {
    if (started_) {
      const std::chrono::duration<double> elapsed = now - last_;
      if (elapsed.count() > 0) tokens_ = std::min(capacity_, tokens_ + elapsed.count() * perSecond_);
    }
    started_ = true;
    last_ = std::max(last_, now);
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

 private:
  double capacity_, perSecond_, tokens_;
  bool started_ = false;
  Clock::time_point last_{};
};

// The bot's reply budget, alone or beside the component's flood control.
//
// The two do different jobs: the budget decides whether a request gets an
// answer at all, the component's queue decides when each line goes out. A
// budget looser than the queue would fight it: every reply it lets through
// beyond the queue's pace waits in the queue, so under a stream of commands
// the queue grows without end, the answers arrive ever later (a "!ping"
// answered a minute on helps nobody), and the bot's own lines (JOIN, NICK)
// queue behind them. So with flood control on the budget is never looser
// than the queue: no bigger burst and no faster rate. What it grants the
// queue can send about at once, and what it refuses is dropped, not held.
// The queue still counts the bot's other lines, so a reply may wait a few
// intervals behind those; that is bounded by how few they are.
inline ReplyLimiter ReplyBudget(const std::optional<FloodPolicy>& flood) {
  constexpr double kBurst = 10, kPerSecond = 1;
  if (!flood || flood->interval.count() <= 0) return ReplyLimiter(kBurst, kPerSecond);
  const double burst = static_cast<double>(std::max<std::size_t>(flood->burst, 1));
  const double perSecond = 1000.0 / static_cast<double>(flood->interval.count());
  return ReplyLimiter(std::min(kBurst, burst), std::min(kPerSecond, perSecond));
}

}  // namespace tavlo::bot
