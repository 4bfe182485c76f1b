#include "programs/tavlo-bot/backoff.hpp"

#include <algorithm>

namespace tavlo::bot {

ReconnectBackoff::ReconnectBackoff(Duration first, Duration ceiling, Duration held)
    : first_(std::max(first, Duration(1))), ceiling_(std::max(ceiling, first_)), held_(held), next_(first_) {}

ReconnectBackoff::Duration ReconnectBackoff::Next(Clock::time_point now) {
  if (welcomed_ != Clock::time_point::max() && now >= welcomed_ && now - welcomed_ >= held_) Reset();
  welcomed_ = Clock::time_point::max();
  const Duration wait = next_;
  next_ = (next_ >= ceiling_ / 2) ? ceiling_ : next_ * 2;
  return wait;
}

}  // namespace tavlo::bot
