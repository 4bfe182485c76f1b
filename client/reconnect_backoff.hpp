#pragma once
// The waits of the reconnect policy (see <tavlo/network_policies.hpp>):
// growing by a factor up to a ceiling, moved at random by the jitter, never
// under the throttle floor after a throttling ERROR, and started over only
// after a connection that lasted.

#include <chrono>
#include <random>

#include "tavlo/network_policies.hpp"

namespace tavlo::client {

class ReconnectBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReconnectBackoff(const ReconnectPolicy& policy);

  // The wait before the next attempt; each call grows the one after it. A
  // connection welcomed at least resetAfter before `now` starts over first.
  std::chrono::milliseconds Next(Clock::time_point now, bool throttled);
  // The server welcomed the current connection at `at`.
  void Welcomed(Clock::time_point at) { welcomed_ = at; }
  void Reset();

 private:
  std::chrono::milliseconds first_, ceiling_, floor_, resetAfter_;
  double factor_, jitter_;
  double next_;  // milliseconds, before the jitter
  Clock::time_point welcomed_ = Clock::time_point::max();
  std::minstd_rand random_;
};

}  // namespace tavlo::client
