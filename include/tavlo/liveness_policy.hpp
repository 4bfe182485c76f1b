#pragma once
// The idle check of an iRC component: after `idle` without a byte from the
// server it sends a PING, and when nothing at all arrives within `answer`
// after that it closes the connection as a "ping timeout". Off while `idle`
// is zero.

#include <chrono>

namespace tavlo {

struct LivenessPolicy {
  std::chrono::milliseconds idle{0};
  std::chrono::milliseconds answer{0};
};

}  // namespace tavlo
