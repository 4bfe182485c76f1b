#pragma once
// Every event of the list, each with a way to raise it on any sink through
// its virtual function with sample arguments: lets a test check that a sink
// made from the list handles all of them.

#include <string_view>
#include <type_traits>
#include <vector>

#include "tavlo/irc_events.hpp"

namespace tavlo::testing {

struct ListedEvent {
  const char* name;
  void (*raise)(IrcEvents& sink);
};

namespace every_event_detail {

template <class T>
T Sample(Request& type) {
  if constexpr (std::is_same_v<T, Request&>)
    return type;
  else if constexpr (std::is_same_v<T, std::string_view>)
    return "x";
  else if constexpr (std::is_enum_v<T>)
    return T{};
  else
    return T{7};
}

template <class... Arguments>
void Raise(IrcEvents& sink, void (IrcEvents::*event)(Arguments...)) {
  [[maybe_unused]] Request type = Request::DCC_RECV;
  (sink.*event)(Sample<Arguments>(type)...);
}

}  // namespace every_event_detail

inline const std::vector<ListedEvent>& EveryIrcEvent() {
#define TAVLO_LISTED_EVENT(Name, Parameters, Arguments) \
  ListedEvent{#Name, [](IrcEvents& sink) { every_event_detail::Raise(sink, &IrcEvents::Name); }},
  static const std::vector<ListedEvent> events = {TAVLO_IRC_EVENTS(TAVLO_LISTED_EVENT)};
#undef TAVLO_LISTED_EVENT
  return events;
}

}  // namespace tavlo::testing
