#pragma once
/// \file
/// How fast an iRC component with flood control on may send.

#include <chrono>
#include <cstddef>

namespace tavlo {

/// A token bucket counted in lines: after a quiet spell `burst` lines go at
/// once, then one line per `interval`.
///
/// Lines wait in a queue while the budget is spent. The queue holds at most
/// `maxQueuedLines` lines and `maxQueuedBytes` bytes (line ends not counted):
/// a line that would go beyond either is dropped, not queued, and counted
/// (iRC::DroppedQueuedLines). At the default pace the default cap is over half
/// an hour of lines already waiting, so a host that sends no faster than it
/// is paced never reaches it, while a flood of replies it did not pace itself
/// cannot grow the queue without end.
struct FloodPolicy {
  std::size_t burst = 5;                     ///< lines at once after a quiet spell (0 counts as 1)
  std::chrono::milliseconds interval{2000};  ///< then one line per interval (0: no pacing)
  std::size_t maxQueuedLines = 1000;         ///< lines waiting at most (0 counts as 1)
  std::size_t maxQueuedBytes = 512 * 1024;   ///< bytes waiting at most
};

}  // namespace tavlo
