#pragma once
// Strict Transport Security: reading a server's `sts` value, and the
// policies known per host (see StsSettings in <tavlo/network_policies.hpp>).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/network_policies.hpp"

namespace tavlo::client {

// What an `sts` value says; a part that is absent or cannot be read is
// nothing. A key given twice makes the whole value unreadable.
struct StsOffer {
  std::optional<std::uint16_t> port;       // 1-65535
  std::optional<std::uint64_t> duration;   // seconds
};

// "port=6697,duration=300,preload": keys other than port and duration are
// passed by, as are numbers with anything but digits or that do not fit.
StsOffer ReadStsOffer(std::string_view value);

// The hosts' policies, on the wall clock, at most `maxHosts` of them.
class StsPolicyStore {
 public:
  using Clock = std::chrono::system_clock;

  void SetLimits(const StsSettings& settings);
  // Stores or refreshes the host's policy: expires at now + duration (no
  // longer than the limit allows).
  void Learn(std::string_view host, std::uint16_t port, std::uint64_t seconds, Clock::time_point now);
  void Remove(std::string_view host);
  // The host's policy, if one is stored and has not lapsed by `now`.
  std::optional<StsHostPolicy> Find(std::string_view host, Clock::time_point now) const;
  // A TLS connection to the host that held its policy ended: the policy
  // lasts its duration from now, also when it would have lapsed meanwhile.
  void Reschedule(std::string_view host, Clock::time_point now);
  std::vector<StsHostPolicy> Valid(Clock::time_point now) const;
  void Replace(std::vector<StsHostPolicy> policies, Clock::time_point now);

 private:
  void Put(StsHostPolicy policy);
  std::chrono::seconds Bounded(std::uint64_t seconds) const;

  std::size_t maxHosts_ = StsSettings{}.maxHosts;
  std::chrono::seconds maxDuration_ = StsSettings{}.maxDuration;
  std::vector<StsHostPolicy> policies_;
};

// Host names compared as DNS compares them: without regard to ASCII case.
bool SameHost(std::string_view a, std::string_view b);

}  // namespace tavlo::client
