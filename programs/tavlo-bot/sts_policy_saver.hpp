#pragma once
// Writes the STS policies to the --state file as soon as the component
// learns, refreshes or removes one (its StsPolicy event), so a bot that is
// killed, or crashes, does not lose a policy it was given: the next start
// still goes to TLS at once. The rest of the state is saved on exit as
// before; this writes only the StsPolicies key, atomically (the bag's Save).

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "tavlo/file_property_bag.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/irc_events.hpp"
#include "tavlo/services.hpp"
#include "tavlo-bot/event_log.hpp"

namespace tavlo::bot {

class StsPolicySaver final : public IrcEvents {
 public:
  // `irc`'s policies as they stand now are taken as the file's (they were
  // loaded from it). The write timer and the clock come from `services`.
  StsPolicySaver(iRC& irc, platform::Services& services, platform::FilePropertyBag& file, EventLog& log);

  void StsPolicy(std::string_view Host, std::uint16_t Port, std::int64_t Duration) override;

  // A server whose certificate checked out can still change its offer on
  // every line (a new duration, 0, then one again); each change would be an
  // fsync'd file write. One write per this gap at most: a change inside it
  // is written, as the policies then stand, when it ends. The exit save
  // writes them all anyway, so a write still waiting then is not lost.
  static constexpr std::chrono::seconds kLeastWriteGap{10};

 private:
  // A write is needed when a policy came, went or changed its port or
  // duration, or when a refresh has moved a policy's expiry on by more than
  // half its duration (a minute at least) since the file got it; a server
  // that repeats its offer costs a write only that often.
  bool Needed(const std::vector<StsHostPolicy>& now) const;
  static constexpr std::chrono::seconds kLeastRefreshStep{60};
  void WriteIfNeeded();

  iRC& irc_;
  platform::Services& services_;
  platform::FilePropertyBag& file_;
  EventLog& log_;
  std::unique_ptr<platform::Timer> gapOver_;
  std::vector<StsHostPolicy> written_;
  // When the last write was tried (a failed one cost the disk as much).
  std::optional<std::chrono::steady_clock::time_point> lastWrite_;
};

}  // namespace tavlo::bot
