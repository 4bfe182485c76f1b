#pragma once
// Keeps the bot's replies under a server's flood limits.

#include <algorithm>
#include <chrono>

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

}  // namespace tavlo::bot
