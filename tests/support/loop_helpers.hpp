#pragma once
// Driving the real event loop from a test without waiting longer than needed.

#include <algorithm>
#include <chrono>
#include <functional>

#include "tavlo/asio_event_loop.hpp"

namespace tavlo::testing {

// Runs the loop in short slices until done() holds or the timeout passes;
// returns done(). A Stop() inside a handler ends only the current slice.
inline bool RunUntil(tavlo::platform::AsioEventLoop& loop, const std::function<bool()>& done,
                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    loop.RunFor(std::min(left + std::chrono::milliseconds(1), std::chrono::milliseconds(2)));
  }
  return true;
}

}  // namespace tavlo::testing

// Also found next to the loop's own type, so a test may call it unqualified.
namespace tavlo::platform {
using tavlo::testing::RunUntil;
}
