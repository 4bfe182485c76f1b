#pragma once
/// \file
/// The events of an iRC component. A host derives from IrcEvents and overrides
/// the ones it wants; every default does nothing. Events are raised
/// synchronously on the event-loop thread, and a handler may call back into the
/// component. Text arguments are views that stay valid until the handler returns.
///
/// The events, their parameters and what each one means are listed in
/// <tavlo/irc_event_list.hpp>; this class declares one virtual function each:
///
///   virtual void Connected();
///   virtual void PrivateChat(std::string_view Sender, std::string_view Mask, std::string_view Message);
///   virtual void ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
///                            std::string_view Message);
///   ... and so on, down to Registered(std::string_view Nick, std::string_view Server).
///
/// A handler that throws: the component catches nothing, so the exception
/// leaves the socket notification that raised the event and reaches the caller
/// of the event loop's Run, RunFor or Pump. The component stays usable. The
/// line being handled counts as handled (its later events are not raised);
/// the lines that arrived with it and were not handled yet stay queued, in
/// order, and are dispatched before any later data on the next pump of the
/// loop or the next arrival, whichever comes first. A Connect from the
/// throwing handler drops them, as it drops any unfinished line.

#include <cstdint>
#include <string_view>

#include "tavlo/irc_enums.hpp"
#include "tavlo/irc_event_list.hpp"

namespace tavlo {

namespace detail {
/// Lets a default handler name its parameters without a warning for each.
constexpr void IgnoreArguments(const auto&...) {}
}  // namespace detail

/// The sink of an iRC component's events: one virtual function per entry of
/// #TAVLO_IRC_EVENTS, with its name and parameters, each a no-op by default.
class IrcEvents {
 public:
  virtual ~IrcEvents() = default;

  /// \cond
#define TAVLO_IRC_EVENT_DEFAULT(Name, Parameters, Arguments) \
  virtual void Name Parameters { ::tavlo::detail::IgnoreArguments Arguments; }
  TAVLO_IRC_EVENTS(TAVLO_IRC_EVENT_DEFAULT)
#undef TAVLO_IRC_EVENT_DEFAULT
  /// \endcond
};

}  // namespace tavlo
