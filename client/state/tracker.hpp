#pragma once
// State tracking for one connection: reads every received line once (Before,
// ahead of the line's events; After, behind them), keeps the model, and asks
// the server for what the lines alone do not tell (WHO after our own JOIN).
// The component holds one only while tracking is on, so a component without
// it pays nothing per line.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "client/isupport.hpp"
#include "client/parsed_message.hpp"
#include "client/state/apply.hpp"
#include "client/state/model.hpp"
#include "tavlo/irc_events.hpp"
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
  explicit StateTracker(std::function<void(std::string_view)> send);

  void SetEvents(IrcEvents* events) { events_ = events; }
  void SetLimits(const StateLimits& limits) { model_.SetLimits(limits); }
  const StateLimits& Limits() const { return model_.Limits(); }

  // The connection began or ended: nothing is known.
  void Reset();

  // One received line, applied in two halves around its events.
  void Before(const ParsedMessage& message, std::string_view ownNick, const IsupportMap& isupport);
  void After();

  // Runs After when the line's events are over, also when a handler throws.
  class Scope {
   public:
    Scope(StateTracker& tracker, const ParsedMessage& message, std::string_view ownNick, const IsupportMap& isupport)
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
  void ApplyLine(const Line& line, std::string_view ownNick, const IsupportMap& isupport);

  std::function<void(std::string_view)> send_;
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
};

}  // namespace tavlo::client::state
