#include "client/liveness_check.hpp"

#include <stdexcept>

namespace tavlo::client {

LivenessCheck::LivenessCheck(platform::Services& services, std::function<void()> ping, std::function<void()> dead)
    : services_(services), ping_(std::move(ping)), dead_(std::move(dead)) {}

void LivenessCheck::SetPolicy(LivenessPolicy policy) {
  if (policy.idle.count() > 0) {
    if (policy.answer.count() <= 0) throw std::invalid_argument("the idle check needs a time to answer");
    if (!timer_) timer_ = services_.CreateTimer();
    if (!timer_) throw std::logic_error("the idle check needs timers, and these services have none");
  }
  policy_ = policy;
  if (!running_) return;
  if (policy_.idle.count() <= 0) {
    timer_->Cancel();
    probing_ = false;
    return;
  }
  Start();
}

void LivenessCheck::Start() {
  running_ = true;
  probing_ = false;
  lastArrival_ = services_.Now();
  if (policy_.idle.count() > 0) Wait(policy_.idle);
}

void LivenessCheck::Stop() {
  running_ = false;
  probing_ = false;
  if (timer_) timer_->Cancel();
}

void LivenessCheck::Wait(std::chrono::steady_clock::duration delay) {
  timer_->Start(delay, [this] { OnTimer(); });
}

void LivenessCheck::OnTimer() {
  if (!running_ || policy_.idle.count() <= 0) return;
  const auto now = services_.Now();
  if (probing_) {
    if (lastArrival_ >= probeSent_) {
      probing_ = false;  // something came back: the server is there
    } else if (now - probeSent_ >= policy_.answer) {
      Stop();
      dead_();
      return;
    } else {
      Wait(policy_.answer - (now - probeSent_));
      return;
    }
  }
  const auto silent = now - lastArrival_;
  if (silent < policy_.idle) {
    Wait(policy_.idle - silent);
    return;
  }
  probing_ = true;
  probeSent_ = now;
  Wait(policy_.answer);
  ping_();
}

}  // namespace tavlo::client
