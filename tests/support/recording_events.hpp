#pragma once
// An IrcEvents sink that writes down every event as one readable line:
//   ChannelChat(alice|ali@host1|#room|hello all)
//   ModeStatus(bob|b@host2|alice|#room|+o|ModeForNick)
//   RequestDCC(bob|b@h|report.txt|10.0.0.1|1024|4000|DCC_RECV)
//   Error(433|* me Nickname is already in use)
//   Connected()
// Arguments are joined with '|' in declaration order; numbers are decimal,
// enums by their member name. Control bytes are written in caret notation
// (the CTCP marker 0x01 as ^A, NUL as ^@, DEL as ^?) so that test tables stay
// legible; every other byte is written as it is.

#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client/generic_irc_events.hpp"

namespace tavlo::testing {

class RecordingEvents : public client::GenericIrcEvents<RecordingEvents> {
 public:
  // Every event not ignored, in the order raised.
  std::vector<std::string> events;
  // Names of events that are not written down (for example {"RawData"}).
  std::set<std::string, std::less<>> ignored;
  // Called after each event is written down (ignored ones included), with
  // the record; lets a test call back into the component from a handler.
  std::function<void(const std::string& record)> onEvent;
  // When set, a RequestDCC or PassiveDCC handler writes this into its RequestType.
  std::optional<Request> requestTypeReply;

  RecordingEvents() = default;
  explicit RecordingEvents(std::initializer_list<std::string> ignoredNames) : ignored(ignoredNames) {}

  // The events a line raises after its core one (NickChange, Kick ...).
  static constexpr std::string_view kLineExtensions[] = {"NickChange", "Kick", "TopicChange", "Joined",
                                                         "Invite", "DccResume", "DccAccept", "PassiveDCCAnswer"};
  void IgnoreLineExtensions() { ignored.insert(std::begin(kLineExtensions), std::end(kLineExtensions)); }

  // The records so far, and forgets them.
  std::vector<std::string> Take();

  // One argument as it appears in a record (caret notation for control bytes).
  static std::string Escape(std::string_view text);
  // The reverse, for writing input lines in the same notation: "^A" becomes
  // the byte 0x01 ("^@" NUL ... "^_" 0x1F, "^?" DEL). A '^' before any other
  // character stays as it is.
  static std::string Unescape(std::string_view text);

  // One argument as it appears in a record: text escaped, numbers in
  // decimal, enums by their member name.
  template <class T>
  static std::string Format(const T& value) {
    if constexpr (std::is_same_v<T, std::string_view>)
      return Escape(value);
    else if constexpr (std::is_enum_v<T>)
      return ToString(value);
    else
      return std::to_string(value);
  }

 private:
  friend class client::GenericIrcEvents<RecordingEvents>;

  template <class... Arguments>
  void OnEvent(const client::IrcEventInfo& event, Arguments&... arguments) {
    Record(event.name, {Format(arguments)...});
    if (requestTypeReply) (Reply(arguments), ...);
  }
  template <class T>
  void Reply(T& argument) {
    if constexpr (std::is_same_v<T, Request>) argument = *requestTypeReply;
  }

  void Record(std::string_view name, std::initializer_list<std::string> arguments);
};

}  // namespace tavlo::testing
