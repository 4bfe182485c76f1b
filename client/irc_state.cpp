// IrcClient: state tracking, its drift check and the MONITOR watch list,
// turned on and off. The tracker exists only while one of them is wanted.
#include <stdexcept>

#include "client/irc_client.hpp"

namespace tavlo {

client::state::StateTracker& client::IrcClient::Tracker() {
  if (!state_) {
    state_ = std::make_unique<state::StateTracker>(services_, [this](std::string_view line) { SendLine(line); });
    state_->SetEvents(events_);
    state_->SetLimits(stateLimits_);
  }
  return *state_;
}

void client::IrcClient::DropIdleTracker() {
  if (state_ && state_->Idle() && trackedLines_ == 0) state_.reset();
}

void client::IrcClient::SetStateTracking(bool on) {
  if (!on) {
    if (state_) state_->SetTracking(false);
    caps_.SetAlsoWanted({});
    DropIdleTracker();
    return;
  }
  Tracker().SetTracking(true);
  std::vector<std::string> names;
  for (const std::string_view name : state::kTrackingCapabilities) names.emplace_back(name);
  caps_.SetAlsoWanted(std::move(names));
}

void client::IrcClient::SetStateLimits(StateLimits limits) {
  stateLimits_ = limits;
  if (state_) state_->SetLimits(limits);
}

void client::IrcClient::SetDriftCheck(std::chrono::milliseconds every) {
  if (every.count() <= 0 && !state_) return;
  Tracker().SetDriftCheck(every);
  DropIdleTracker();
}

void client::IrcClient::SetMonitor(std::vector<std::string> nicks) {
  for (const std::string& nick : nicks)
    if (nick.empty() || nick.find_first_of(std::string_view(" ,\r\n\0", 5)) != std::string::npos)
      throw std::invalid_argument("a nick to monitor is empty or holds a space, comma, line break or NUL");
  if (nicks.empty() && !state_) return;
  Tracker().SetMonitor(std::move(nicks));
  DropIdleTracker();
}

const std::vector<std::string>& client::IrcClient::Monitor() const {
  static const std::vector<std::string> none;
  return state_ ? state_->Monitor() : none;
}

}  // namespace tavlo
