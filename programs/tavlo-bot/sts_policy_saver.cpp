#include "tavlo-bot/sts_policy_saver.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "tavlo-bot/state_file.hpp"

namespace tavlo::bot {

StsPolicySaver::StsPolicySaver(iRC& irc, platform::Services& services, platform::FilePropertyBag& file,
                               EventLog& log)
    : irc_(irc), services_(services), file_(file), log_(log), gapOver_(services.CreateTimer()),
      written_(irc.StsPolicies()) {
  if (!gapOver_) throw std::logic_error("the STS policy saver needs services with timers");
}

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
  if (gapOver_->Pending()) return;  // that write takes the policies as they are then
  if (!Needed(irc_.StsPolicies())) return;
  const auto now = services_.Now();
  if (lastWrite_ && now - *lastWrite_ < kLeastWriteGap) {
    gapOver_->Start(*lastWrite_ + kLeastWriteGap - now, [this] { WriteIfNeeded(); });
    return;
  }
  WriteIfNeeded();
}

void StsPolicySaver::WriteIfNeeded() {
  std::vector<StsHostPolicy> now = irc_.StsPolicies();
  // Changed and changed back inside the gap: the file has it already.
  if (!Needed(now)) return;
  lastWrite_ = services_.Now();
  file_.WriteText(kStsPoliciesKey, FormatStsPolicies(now), "");
  try {
    file_.Save();
  } catch (const std::exception& error) {
    // The bot goes on; the next change, or the save on exit, tries again.
    log_.Bot("Warning", {{"What", std::string("cannot save the STS policies: ") + error.what()}});
    return;
  }
  written_ = std::move(now);
}

}  // namespace tavlo::bot
