#include "programs/tavlo-bot/backoff.hpp"

#include <algorithm>

namespace tavlo::bot {

ReconnectBackoff::ReconnectBackoff(Duration first, Duration ceiling)
    : first_(std::max(first, Duration(1))), ceiling_(std::max(ceiling, first_)), next_(first_) {}

ReconnectBackoff::Duration ReconnectBackoff::Next() {
  const Duration wait = next_;
  next_ = (next_ >= ceiling_ / 2) ? ceiling_ : next_ * 2;
  return wait;
}

}  // namespace tavlo::bot
