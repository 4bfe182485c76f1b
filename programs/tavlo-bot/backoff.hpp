#pragma once
// How long to wait before the next attempt to reach the server.

#include <chrono>

namespace tavlo::bot {

// Doubles the wait after every failed attempt, up to a ceiling, so a server
// that is down for a while is not hammered and one that comes back quickly
// is found again quickly. A session starts the waits over only once it has
// lasted: a server that welcomes and hangs up at once is a failed attempt
// like any other.
class ReconnectBackoff {
 public:
  using Duration = std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;

  explicit ReconnectBackoff(Duration first = std::chrono::seconds(1), Duration ceiling = std::chrono::seconds(60),
                            Duration held = std::chrono::minutes(1));

  // The wait before the next attempt; each call grows the one after it. A
  // session welcomed at least `held` before `now` starts over from the first wait.
  Duration Next(Clock::time_point now = Clock::time_point::min());
  // The server welcomed this session at `at`.
  void Welcomed(Clock::time_point at) { welcomed_ = at; }
  // Start again from the first wait.
  void Reset() { next_ = first_; }
  Duration Held() const { return held_; }

 private:
  Duration first_, ceiling_, held_, next_;
  Clock::time_point welcomed_ = Clock::time_point::max();
};

}  // namespace tavlo::bot
