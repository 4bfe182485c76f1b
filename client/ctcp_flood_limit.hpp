#pragma once
// The CTCP flood limit at work (see <tavlo/network_policies.hpp>): counts
// per sender and in all within fixed windows. Bounded: at most kMaxSenders
// senders are counted; when more are in a window, the rest share the total.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tavlo/network_policies.hpp"

namespace tavlo::client {

class CtcpFloodLimit {
 public:
  static constexpr std::size_t kMaxSenders = 1024;
  using Clock = std::chrono::steady_clock;

  explicit CtcpFloodLimit(CtcpFloodPolicy policy) : policy_(policy) {}
  const CtcpFloodPolicy& Policy() const { return policy_; }

  // Whether one more request from `sender` (its host) may pass at `now`.
  bool Allow(std::string_view sender, Clock::time_point now);
  std::uint64_t Dropped() const { return dropped_; }

 private:
  struct Count {
    Clock::time_point start;
    unsigned used = 0;
  };
  CtcpFloodPolicy policy_;
  std::unordered_map<std::string, Count> senders_;
  Count all_;
  bool started_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace tavlo::client
