#pragma once
// How long to wait before the next attempt to reach the server.

#include <chrono>

namespace tavlo::bot {

// Doubles the wait after every failed attempt, up to a ceiling, so a server
// that is down for a while is not hammered and one that comes back quickly
// is found again quickly.
class ReconnectBackoff {
 public:
  using Duration = std::chrono::milliseconds;

  explicit ReconnectBackoff(Duration first = std::chrono::seconds(1), Duration ceiling = std::chrono::seconds(60));

  // The wait before the next attempt; each call grows the one after it.
  Duration Next();
  // A session got as far as the server's welcome: start again from the first wait.
  void Reset() { next_ = first_; }

 private:
  Duration first_, ceiling_, next_;
};

}  // namespace tavlo::bot
