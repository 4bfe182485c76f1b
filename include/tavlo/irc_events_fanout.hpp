#pragma once
/// \file
/// IrcEventsFanout: one IrcEvents sink that hands every event to several, in
/// the order they were added (a log first and the bot after it, say, so a
/// reply the bot sends is logged after the event that caused it).
///
///   tavlo::IrcEventsFanout fanout{&log, &bot};
///   tavlo::iRC irc(loop, &fanout);
///
/// A sink added or removed from inside a handler takes part from the next
/// event on; a sink removed during an event is not called for the rest of
/// it. RequestType reaches each sink by reference, so a later sink sees what
/// an earlier one wrote there. The sinks are not owned; a sink must not
/// destroy the fan-out from inside one of its handlers.

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "tavlo/irc_events.hpp"

namespace tavlo {

/// An IrcEvents sink that hands every event to several sinks, in the order
/// they were added.
class IrcEventsFanout : public IrcEvents {
 public:
  /// A fan-out with no sinks yet.
  IrcEventsFanout() = default;
  /// nullptr entries are skipped.
  IrcEventsFanout(std::initializer_list<IrcEvents*> sinks);
  IrcEventsFanout(const IrcEventsFanout&) = delete;
  IrcEventsFanout& operator=(const IrcEventsFanout&) = delete;

  /// Adds a sink at the end; a sink added twice gets every event twice.
  void Add(IrcEvents& sink);
  /// Removes every entry of the sink; one that is not there is ignored.
  void Remove(IrcEvents& sink);
  /// The number of entries (a sink added twice counts twice).
  std::size_t Size() const;

  /// \cond
#define TAVLO_IRC_EVENT_FANOUT(Name, Parameters, Arguments) \
  void Name Parameters override {                           \
    const Pass pass(*this);                                 \
    for (std::size_t i = 0; i < pass.count; ++i)            \
      if (IrcEvents* sink = sinks_[i]) sink->Name Arguments; \
  }
  TAVLO_IRC_EVENTS(TAVLO_IRC_EVENT_FANOUT)
#undef TAVLO_IRC_EVENT_FANOUT
  /// \endcond

 private:
  /// One event's walk over the sinks. Removals while any walk is under way
  /// leave a hole (nullptr), so the indexes of the walks stay valid; the
  /// holes close when the outermost walk ends.
  struct Pass {
    explicit Pass(IrcEventsFanout& fanout) : owner(fanout), count(fanout.sinks_.size()) { ++owner.depth_; }
    ~Pass() {
      if (--owner.depth_ == 0 && owner.holes_) owner.CloseHoles();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    IrcEventsFanout& owner;
    const std::size_t count;
  };

  void CloseHoles();

  std::vector<IrcEvents*> sinks_;
  unsigned depth_ = 0;
  bool holes_ = false;
};

}  // namespace tavlo
