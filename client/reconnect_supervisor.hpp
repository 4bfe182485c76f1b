#pragma once
// The reconnect policy at work (see <tavlo/network_policies.hpp>): waits
// after a lost connection, connects to the next server, and joins our
// channels after each welcome.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/policy_host.hpp"
#include "client/reconnect_backoff.hpp"
#include "tavlo/message.hpp"
#include "tavlo/network_policies.hpp"
#include "tavlo/services.hpp"

namespace tavlo::client {

class ReconnectSupervisor {
 public:
  // Channels joined on a connection, remembered for the next one, at most.
  static constexpr std::size_t kMaxRememberedChannels = 256;

  // `connect` starts a connection to the address (it may throw, as Connect does).
  ReconnectSupervisor(platform::Services& services, PolicyHost& host,
                      std::function<void(const ServerAddress&)> connect);
  ~ReconnectSupervisor();

  // Throws std::logic_error when the services have no timer, and
  // std::invalid_argument for a channel or server text holding CR, LF or NUL.
  void SetPolicy(std::optional<ReconnectPolicy> policy);
  const std::optional<ReconnectPolicy>& Policy() const { return policy_; }

  // The host connected to this address itself: a wait under way ends.
  void HostConnected(ServerAddress address);
  // Disconnect: nothing more is tried until the next Connect.
  void Stop();
  // The connection is gone without the host asking; try again after the next wait.
  void Lost();
  // The host gave this connection up (iRC::Reconnect).
  void Retry() { Lost(); }

  // Before the line's handlers: what an ERROR says, which channels we are in.
  void NoteLine(const Message& message, bool fromUs);
  // After them: the welcome joins our channels.
  void AfterLine(const Message& message);

 private:
  void Attempt(const ServerAddress& address);
  void Remember(std::string_view channel);
  void Forget(std::string_view channel);

  platform::Services& services_;
  PolicyHost& host_;
  std::function<void(const ServerAddress&)> connect_;
  std::optional<ReconnectPolicy> policy_;
  std::unique_ptr<ReconnectBackoff> backoff_;
  std::unique_ptr<platform::Timer> timer_;
  ServerAddress last_;           // the host's last Connect
  std::size_t nextServer_ = 0;   // in policy_->servers
  std::uint64_t turn_ = 0;       // bumped by each step the host or the policy takes
  bool throttled_ = false;       // this connection's ERROR said we come back too fast
  bool welcomed_ = false;        // this connection was welcomed
  std::vector<std::string> joined_;  // on this connection
  std::vector<std::string> carried_;  // from the last welcomed connection that was lost
};

}  // namespace tavlo::client
