#pragma once
// State tracking for one connection: reads every received line once (Before,
// ahead of the line's events; After, behind them), keeps the model, and asks
// the server for what the lines alone do not tell (WHO after our own JOIN, a
// NAMES of every channel now and then when the drift check is on). It also
// keeps the MONITOR watch list. The component holds one only while tracking,
// the drift check or a watch list is wanted, so a component with none of them
// pays nothing per line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/isupport.hpp"
#include "tavlo/message.hpp"
#include "client/state/apply.hpp"
#include "client/state/model.hpp"
#include "tavlo/irc_events.hpp"
#include "tavlo/services.hpp"
#include "tavlo/state.hpp"

namespace tavlo::client::state {

// The capabilities that make the state complete; asked for while tracking is on.
inline constexpr std::string_view kTrackingCapabilities[] = {
    "multi-prefix", "userhost-in-names", "extended-join", "account-notify", "away-notify", "chghost", "setname"};

// The WHOX query token: replies with another token answer someone else's query.
inline constexpr std::string_view kWhoxToken = "152";

class StateTracker {
 public:
  // `send` sends a line the way the dispatcher's own lines go (paced by
  // flood control when it is on).
  StateTracker(platform::Services& services, std::function<void(std::string_view)> send);
  ~StateTracker();

  // Whether the model is kept (off: only the watch list is served).
  void SetTracking(bool on);
  bool Tracking() const { return tracking_; }
  // Every `every` a NAMES of each tracked channel; zero: off. Throws
  // std::logic_error on services without timers.
  void SetDriftCheck(std::chrono::milliseconds every);
  std::chrono::milliseconds DriftCheck() const { return driftEvery_; }
  // The nicks to MONITOR on every connection whose server offers it.
  void SetMonitor(std::vector<std::string> nicks);
  const std::vector<std::string>& Monitor() const { return monitor_; }
  bool Idle() const { return !tracking_ && driftEvery_.count() == 0 && monitor_.empty(); }

  void SetEvents(IrcEvents* events) { events_ = events; }
  void SetLimits(const StateLimits& limits) { model_.SetLimits(limits); }
  const StateLimits& Limits() const { return model_.Limits(); }

  // The connection began or ended: nothing is known.
  void Reset();

  // One received line, applied in two halves around its events.
  void Before(const Message& message, std::string_view ownNick, const IsupportMap& isupport);
  void After();

  // Runs After when the line's events are over, also when a handler throws.
  class Scope {
   public:
    Scope(StateTracker& tracker, const Message& message, std::string_view ownNick, const IsupportMap& isupport)
        : tracker_(tracker) {
      tracker_.Before(message, ownNick, isupport);
    }
    ~Scope() { tracker_.After(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    StateTracker& tracker_;
  };

  NetworkState View() const { return NetworkState(&model_); }
  const Model& State() const { return model_; }

 private:
  void ForgetTracked();
  void ApplyLine(const Line& line, std::string_view ownNick, const IsupportMap& isupport);
  void Watch(const Line& line, const IsupportMap& isupport);
  // "MONITOR + a,b,..." lines for the watch list, at most `limit` nicks.
  void QueueMonitorLines(std::size_t limit);
  void ArmDriftCheck();

  platform::Services& services_;
  std::function<void(std::string_view)> send_;
  bool tracking_ = false;
  IrcEvents* events_ = nullptr;
  Model model_;
  NamesDrift drift_;
  // What After still has to do for the line Before saw; dropped when the
  // state was reset in between (a handler reconnected).
  std::uint64_t generation_ = 0;
  std::uint64_t pendingGeneration_ = 0;
  Departure departure_;
  std::string whoRequest_;
  DriftReport driftReport_;

  std::chrono::milliseconds driftEvery_{0};
  std::unique_ptr<platform::Timer> driftTimer_;

  std::vector<std::string> monitor_;
  bool monitorSent_ = false;   // this connection's server has the watch list
  std::size_t monitorLimit_ = 0;
  std::vector<std::string> monitorLines_;  // to send after the line's events
  // UserOnline (mask set) and UserOffline events still to raise for the line.
  std::vector<std::pair<std::string, std::string>> online_;
  std::vector<std::string> offline_;
};

}  // namespace tavlo::client::state
