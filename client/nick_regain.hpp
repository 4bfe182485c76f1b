#pragma once
// The nick regain policy at work (see <tavlo/network_policies.hpp>): while
// we run under a stand-in nick, ask for ours when its holder quits or
// renames, and every interval.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client/policy_host.hpp"
#include "tavlo/message.hpp"
#include "tavlo/network_policies.hpp"
#include "tavlo/services.hpp"

namespace tavlo::client {

class NickRegain {
 public:
  NickRegain(platform::Services& services, PolicyHost& host);
  ~NickRegain();

  // Throws std::logic_error when the services have no timer, and
  // std::invalid_argument for a nick holding a space, CR, LF or NUL.
  void SetPolicy(std::optional<NickRegainPolicy> policy);
  const std::optional<NickRegainPolicy>& Policy() const { return policy_; }

  // The host's Connect, with the nick it set.
  void HostConnected(std::string_view nick) { connectNick_.assign(nick); }
  // The connection ended.
  void Reset();
  // Before the line's handlers, with our nick as it was before the line.
  void NoteLine(const Message& message);
  // After them.
  void AfterLine(const Message& message);

 private:
  const std::string& Wanted() const { return policy_ && !policy_->nick.empty() ? policy_->nick : connectNick_; }
  bool HaveIt() const { return host_.SameName(host_.CurrentNick(), Wanted()); }
  void Try(std::string_view why);
  void SchedulePeriodic();

  platform::Services& services_;
  PolicyHost& host_;
  std::optional<NickRegainPolicy> policy_;
  std::unique_ptr<platform::Timer> timer_;
  std::string connectNick_;
  bool registered_ = false;
  std::string_view why_;     // what this line freed up, for AfterLine
  bool regained_ = false;    // this line is the server giving us the nick
  std::optional<std::chrono::steady_clock::time_point> lastTry_;
};

}  // namespace tavlo::client
