#pragma once
// The rejoin policy at work (see <tavlo/network_policies.hpp>): after a KICK
// of ours, JOIN again after a wait that doubles with each try, a refused JOIN
// counting as a try, until a stay that lasted or the tries run out.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/policy_host.hpp"
#include "tavlo/message.hpp"
#include "tavlo/network_policies.hpp"
#include "tavlo/services.hpp"

namespace tavlo::client {

class RejoinAfterKick {
 public:
  // Channels with a rejoin under way, at most; KICKs from more are not answered.
  static constexpr std::size_t kMaxChannels = 64;

  RejoinAfterKick(platform::Services& services, PolicyHost& host);
  ~RejoinAfterKick();

  // Throws std::logic_error when the services have no timer.
  void SetPolicy(std::optional<RejoinPolicy> policy);
  const std::optional<RejoinPolicy>& Policy() const { return policy_; }

  // A connection ended or was welcomed: every rejoin is forgotten.
  void Reset();
  // After the line's handlers: KICKs of us, our JOINs, refused JOINs.
  void AfterLine(const Message& message, bool registered);
  // Timers of a Reset still waiting for the next line to be freed.
  bool HoldsRetired() const { return !retired_.empty(); }

 private:
  struct Channel {
    std::string name;
    unsigned attempts = 0;
    std::chrono::steady_clock::time_point joined{};
    bool pending = false;
    std::unique_ptr<platform::Timer> timer;
  };
  Channel* Find(std::string_view name);
  void Kicked(std::string_view channel);
  void Schedule(Channel& channel);

  platform::Services& services_;
  PolicyHost& host_;
  std::optional<RejoinPolicy> policy_;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::vector<std::unique_ptr<Channel>> retired_;  // reset, cancelled, freed at the next line
  std::uint64_t generation_ = 0;  // bumped by Reset: older timers are stale
};

}  // namespace tavlo::client
