#pragma once
/// \file
/// GenericIrcEvents<Sink>: an IrcEvents that hands every event, whatever its
/// parameters, to one member template of Sink:
///
///     template <class... Arguments>
///     void OnEvent(const IrcEventInfo& event, Arguments&... arguments);
///
/// with the event's name, its parameter names in declared order, and the
/// arguments themselves (RequestType as a writable Request&). Made from the
/// event list, so a sink built on it (a JSON writer, a recorder) sees every
/// event there is.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>

#include "tavlo/irc_events.hpp"

namespace tavlo {

/// What GenericIrcEvents tells its sink about an event.
struct IrcEventInfo {
  std::string_view name;                          ///< the event's name, "PrivateChat"
  std::span<const std::string_view> parameters;  ///< its parameter names, in declared order
};

/// The names of "(A, B, C)", the event list's third field as text.
template <std::size_t Count>
constexpr std::array<std::string_view, Count> ParameterNames(std::string_view list) {
  constexpr auto trim = [](std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  };
  list = trim(list.substr(1, list.size() - 2));
  std::array<std::string_view, Count> names{};
  for (std::size_t i = 0; i < Count; ++i) {
    const std::size_t comma = list.find(',');
    names[i] = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return names;
}

/// An IrcEvents that hands every event to `Sink::OnEvent` (see the file's
/// comment); Sink derives from GenericIrcEvents<Sink>.
template <class Sink>
class GenericIrcEvents : public IrcEvents {
 public:
/// One override per event of the list, each handing its arguments to Sink;
/// undefined again at the end of the class.
#define TAVLO_IRC_EVENT_GENERIC(Name, Parameters, Arguments)                                              \
  void Name Parameters override {                                                                         \
    using ArgumentTuple = decltype(std::forward_as_tuple Arguments);                                      \
    static constexpr auto kNames = ParameterNames<std::tuple_size_v<ArgumentTuple>>(#Arguments);          \
    static constexpr IrcEventInfo kEvent{#Name, kNames};                                                  \
    std::apply([this](auto&... arguments) { static_cast<Sink&>(*this).OnEvent(kEvent, arguments...); }, \
               std::forward_as_tuple Arguments);                                                          \
  }
  TAVLO_IRC_EVENTS(TAVLO_IRC_EVENT_GENERIC)
#undef TAVLO_IRC_EVENT_GENERIC
};

}  // namespace tavlo
