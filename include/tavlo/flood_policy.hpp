#pragma once
// How fast an iRC component with flood control on may send.

#include <chrono>
#include <cstddef>

namespace tavlo {

// A token bucket counted in lines: after a quiet spell `burst` lines go at
// once, then one line per `interval`.
struct FloodPolicy {
  std::size_t burst = 5;                     // lines at once after a quiet spell (0 counts as 1)
  std::chrono::milliseconds interval{2000};  // then one line per interval (0: no pacing)
};

}  // namespace tavlo
