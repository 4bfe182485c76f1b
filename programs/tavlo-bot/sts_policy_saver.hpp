#pragma once
// Writes the STS policies to the --state file as soon as the component
// learns, refreshes or removes one (its StsPolicy event), so a bot that is
// killed, or crashes, does not lose a policy it was given: the next start
// still goes to TLS at once. The rest of the state is saved on exit as
// before; this writes only the StsPolicies key, atomically (the bag's Save).

#include <chrono>
#include <vector>

#include "tavlo/file_property_bag.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/irc_events.hpp"
#include "tavlo-bot/event_log.hpp"

namespace tavlo::bot {

class StsPolicySaver final : public IrcEvents {
 public:
  // `irc`'s policies as they stand now are taken as the file's (they were
  // loaded from it).
  StsPolicySaver(iRC& irc, platform::FilePropertyBag& file, EventLog& log);

  void StsPolicy(std::string_view Host, std::uint16_t Port, std::int64_t Duration) override;

 private:
  // A write is needed when a policy came, went or changed its port or
  // duration, or when a refresh has moved a policy's expiry on by more than
  // half its duration (a minute at least) since the file got it; a server
  // that repeats its offer costs a write only that often.
  bool Needed(const std::vector<StsHostPolicy>& now) const;
  static constexpr std::chrono::seconds kLeastRefreshStep{60};

  iRC& irc_;
  platform::FilePropertyBag& file_;
  EventLog& log_;
  std::vector<StsHostPolicy> written_;
};

}  // namespace tavlo::bot
