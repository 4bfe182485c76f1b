#include "client/send_queue.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavlo::client {

SendQueue::SendQueue(platform::Services& services, FloodPolicy policy, Send send)
    : services_(services), policy_(policy), send_(std::move(send)), timer_(services.CreateTimer()) {
  if (!timer_) throw std::logic_error("flood control needs timers, and these platform services have none");
}

void SendQueue::SetPolicy(FloodPolicy policy) {
  policy_ = policy;
  // What was charged at the old pace never holds lines back longer than a
  // full burst at the new one.
  const Clock::time_point now = services_.Now();
  busyUntil_ = std::min(busyUntil_, now + Interval() * static_cast<Clock::rep>(Burst()));
  timer_->Cancel();
  Drain();
}

bool SendQueue::MaySend(Clock::time_point now) const {
  return busyUntil_ <= now || busyUntil_ - now <= Interval() * static_cast<Clock::rep>(Burst() - 1);
}

void SendQueue::Charge(Clock::time_point now) { busyUntil_ = std::max(busyUntil_, now) + Interval(); }

void SendQueue::Push(std::string_view line) {
  // A line that may go now never waits, so the caps only bound what waits.
  const std::size_t maxLines = std::max<std::size_t>(policy_.maxQueuedLines, 1);
  if (!lines_.empty() || !MaySend(services_.Now())) {
    if (lines_.size() >= maxLines || line.size() > policy_.maxQueuedBytes - std::min(bytes_, policy_.maxQueuedBytes)) {
      ++dropped_;
      return;
    }
  }
  lines_.emplace_back(line);
  bytes_ += line.size();
  Drain();
}

std::string SendQueue::PopFront() {
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  bytes_ -= line.size();
  return line;
}

void SendQueue::PushFirst(std::string_view line) { send_(line); }

void SendQueue::Flush() {
  timer_->Cancel();
  const Clock::time_point now = services_.Now();
  while (!lines_.empty()) {
    const std::string line = PopFront();
    Charge(now);
    send_(line);
  }
}

void SendQueue::Clear() {
  timer_->Cancel();
  lines_.clear();
  bytes_ = 0;
  busyUntil_ = {};
}

void SendQueue::Drain() {
  // A line handed over may bring a host's handler back here (a socket
  // service that notifies at once); the running pass sends what it adds.
  if (draining_) return;
  draining_ = true;
  Clock::time_point now = services_.Now();
  while (!lines_.empty() && MaySend(now)) {
    const std::string line = PopFront();
    Charge(now);
    send_(line);
    now = services_.Now();
  }
  draining_ = false;
  if (!lines_.empty()) Arm(now);
}

void SendQueue::Arm(Clock::time_point now) {
  if (timer_->Pending()) return;
  const Clock::time_point next = busyUntil_ - Interval() * static_cast<Clock::rep>(Burst() - 1);
  timer_->Start(next > now ? next - now : Clock::duration::zero(), [this] { Drain(); });
}

}  // namespace tavlo::client
