#pragma once
// Flood-safe sending: lines wait here and go to the server no faster than a
// FloodPolicy allows, in the order they were given.
//
// The budget is a token bucket counted in lines: after a quiet spell `burst`
// lines go at once, then one line per `interval`. Servers count commands
// (ngIRCd handles three a second and holds back the rest, InspIRCd lets ten
// through and then one a second, networks disconnect with "Excess Flood"), so
// lines are what is paced, not bytes. What waits is bounded by the policy's
// line and byte caps; a line beyond them is dropped and counted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavlo/flood_policy.hpp"
#include "tavlo/services.hpp"

namespace tavlo::client {

class SendQueue {
 public:
  // `send` hands one line (without its line end) to the connection.
  using Send = std::function<void(std::string_view line)>;

  // Throws std::logic_error when the services have no timer.
  SendQueue(platform::Services& services, FloodPolicy policy, Send send);
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  const FloodPolicy& Policy() const { return policy_; }
  // Applies to the waiting lines too.
  void SetPolicy(FloodPolicy policy);

  // Sends at once when nothing waits and the budget allows; queues otherwise,
  // or drops the line when the queue is at its line or byte cap.
  void Push(std::string_view line);
  // Sends at once, ahead of every waiting line, and uses none of the budget:
  // for the lines a server demands (registration, PONG). Charged, a storm of
  // PINGs would hold the host's own lines back one interval per PONG.
  void PushFirst(std::string_view line);
  // Hands every waiting line over now, in order, whatever the budget.
  void Flush();
  // Forgets the waiting lines and refills the budget (a new connection).
  void Clear();

  std::size_t Size() const { return lines_.size(); }
  std::size_t Bytes() const { return bytes_; }
  // Lines dropped at the caps since this queue was made.
  std::uint64_t Dropped() const { return dropped_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool MaySend(Clock::time_point now) const;
  void Charge(Clock::time_point now);
  void Drain();
  void Arm(Clock::time_point now);
  std::string PopFront();
  Clock::duration Interval() const { return policy_.interval; }
  std::size_t Burst() const { return policy_.burst == 0 ? 1 : policy_.burst; }

  platform::Services& services_;
  FloodPolicy policy_;
  Send send_;
  std::unique_ptr<platform::Timer> timer_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;  // of the waiting lines
  std::uint64_t dropped_ = 0;
  // The budget as a time: each line sent moves it one interval on from now
  // (or from itself, if later). A line may go while it is at most burst - 1
  // intervals ahead of now.
  Clock::time_point busyUntil_{};
  bool draining_ = false;
};

}  // namespace tavlo::client
