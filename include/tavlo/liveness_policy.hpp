#pragma once
/// \file
/// The idle check of an iRC component: after `idle` without a byte from the
/// server it sends a PING, and when nothing at all arrives within `answer`
/// after that it closes the connection as a "ping timeout". Off while `idle`
/// is zero.

#include <chrono>

namespace tavlo {

/// When an iRC component checks that its server still answers.
struct LivenessPolicy {
  /// Silence from the server before the component sends a PING; zero turns the check off.
  std::chrono::milliseconds idle{0};
  /// Time after that PING within which something must arrive, or the connection
  /// is closed as a "ping timeout".
  std::chrono::milliseconds answer{0};
};

}  // namespace tavlo
