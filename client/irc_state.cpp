// IrcClient: turning state tracking on and off.
#include "client/irc_client.hpp"

namespace tavlo {

void client::IrcClient::SetStateTracking(bool on) {
  if (!on) {
    state_.reset();
    caps_.SetAlsoWanted({});
    return;
  }
  if (state_) return;
  state_ = std::make_unique<state::StateTracker>([this](std::string_view line) { SendLine(line); });
  state_->SetEvents(events_);
  state_->SetLimits(stateLimits_);
  std::vector<std::string> names;
  for (const std::string_view name : state::kTrackingCapabilities) names.emplace_back(name);
  caps_.SetAlsoWanted(std::move(names));
}

void client::IrcClient::SetStateLimits(StateLimits limits) {
  stateLimits_ = limits;
  if (state_) state_->SetLimits(limits);
}

}  // namespace tavlo
