#pragma once
// The component's idle check (see <tavlo/liveness_policy.hpp>). The receive
// path only notes the time of each arrival; the one timer looks at that note
// when it fires, so a busy connection costs no timer work per arrival.

#include <chrono>
#include <functional>
#include <memory>

#include "tavlo/liveness_policy.hpp"
#include "tavlo/services.hpp"

namespace tavlo::client {

class LivenessCheck {
 public:
  // `ping` sends the probe; `dead` closes the connection that did not answer.
  LivenessCheck(platform::Services& services, std::function<void()> ping, std::function<void()> dead);

  // Throws std::logic_error for a policy that is on when the services have
  // no timer, and std::invalid_argument for one that is on with no time to answer.
  void SetPolicy(LivenessPolicy policy);
  const LivenessPolicy& Policy() const { return policy_; }

  // A connection is up: silence counts from now.
  void Start();
  void Stop();
  void NoteArrival() { lastArrival_ = services_.Now(); }

 private:
  void Wait(std::chrono::steady_clock::duration delay);
  void OnTimer();

  platform::Services& services_;
  std::function<void()> ping_, dead_;
  LivenessPolicy policy_;
  std::unique_ptr<platform::Timer> timer_;
  bool running_ = false;
  bool probing_ = false;  // a PING is out and nothing has arrived since
  std::chrono::steady_clock::time_point lastArrival_{}, probeSent_{};
};

}  // namespace tavlo::client
