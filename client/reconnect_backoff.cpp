#include "client/reconnect_backoff.hpp"

#include <algorithm>

namespace tavlo::client {

ReconnectBackoff::ReconnectBackoff(const ReconnectPolicy& policy)
    : first_(std::max(policy.firstDelay, std::chrono::milliseconds(1))),
      ceiling_(std::max(policy.maxDelay, first_)),
      floor_(std::max(policy.throttleFloor, std::chrono::milliseconds(0))),
      resetAfter_(policy.resetAfter),
      factor_(std::max(policy.factor, 1.0)),
      jitter_(std::clamp(policy.jitter, 0.0, 1.0)),
      next_(static_cast<double>(first_.count())),
      random_(std::random_device{}()) {}

void ReconnectBackoff::Reset() {
  next_ = static_cast<double>(first_.count());
  welcomed_ = Clock::time_point::max();
}

std::chrono::milliseconds ReconnectBackoff::Next(Clock::time_point now, bool throttled) {
  if (welcomed_ != Clock::time_point::max() && now >= welcomed_ && now - welcomed_ >= resetAfter_) Reset();
  welcomed_ = Clock::time_point::max();
  double wait = next_;
  next_ = std::min(next_ * factor_, static_cast<double>(ceiling_.count()));
  if (jitter_ > 0) wait *= std::uniform_real_distribution<double>(1.0 - jitter_, 1.0 + jitter_)(random_);
  auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(wait + 0.5));
  delay = std::clamp(delay, std::chrono::milliseconds(1), ceiling_);
  if (throttled) delay = std::max(delay, floor_);
  return delay;
}

}  // namespace tavlo::client
