#include "tavlo-bot/sts_policy_saver.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "tavlo-bot/state_file.hpp"

namespace tavlo::bot {

StsPolicySaver::StsPolicySaver(iRC& irc, platform::FilePropertyBag& file, EventLog& log)
    : irc_(irc), file_(file), log_(log), written_(irc.StsPolicies()) {}

bool StsPolicySaver::Needed(const std::vector<StsHostPolicy>& now) const {
  if (now.size() != written_.size()) return true;
  for (const StsHostPolicy& policy : now) {
    // As the component gives them back: a host learned anew in another case is a change, once.
    const auto same = std::find_if(written_.begin(), written_.end(),
                                   [&](const StsHostPolicy& old) { return old.host == policy.host; });
    if (same == written_.end() || same->port != policy.port || same->duration != policy.duration) return true;
    if (policy.expires - same->expires > std::max<std::chrono::seconds>(policy.duration / 2, kLeastRefreshStep))
      return true;
  }
  return false;
}

void StsPolicySaver::StsPolicy(std::string_view, std::uint16_t, std::int64_t) {
  std::vector<StsHostPolicy> now = irc_.StsPolicies();
  if (!Needed(now)) return;
  file_.WriteText(kStsPoliciesKey, FormatStsPolicies(now), "");
  try {
    file_.Save();
  } catch (const std::exception& error) {
    // The bot goes on; the save on exit tries again.
    log_.Bot("Warning", {{"What", std::string("cannot save the STS policies: ") + error.what()}});
    return;
  }
  written_ = std::move(now);
}

}  // namespace tavlo::bot
