#pragma once
// What the network policies (reconnect, rejoin, nick regain) may see and do
// to their component. IrcClient implements it.

#include <string>
#include <string_view>

#include "tavlo/irc_events.hpp"

namespace tavlo::client {

class PolicyHost {
 public:
  virtual IrcEvents& PolicyEvents() = 0;
  // A line of the policy's own (JOIN, NICK): through flood control when it
  // is on, dropped while not connected.
  virtual void SendPolicyLine(std::string_view line) = 0;
  // Nicks and channel names compared as the server folds them.
  virtual bool SameName(std::string_view a, std::string_view b) const = 0;
  virtual const std::string& CurrentNick() const = 0;

 protected:
  ~PolicyHost() = default;
};

// The first word of a channel entry ("#secret key" names "#secret").
inline std::string_view ChannelName(std::string_view entry) { return entry.substr(0, entry.find(' ')); }

}  // namespace tavlo::client
