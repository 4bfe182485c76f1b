#pragma once
/// \file
/// Every event of an iRC component as a record, to compare with expected
/// records or a golden file. A record has the event's name and its
/// parameters under the names of the event list (tavlo/irc_event_list.hpp),
/// in declared order; as JSON it is the line tavlo-replay writes:
///
///   {"event":"ChannelChat","Sender":"alice","Mask":"ali@host1","Channel":"#room","Message":"hello all"}
///   {"sent":"PONG :hub"}
///
/// The recorder is a component's sink. To record the events a host's own
/// sink handles as well, give the component an IrcEventsFanout of both.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tavlo/irc_event_list.hpp"
#include "tavlo/irc_events.hpp"
#include "tavlo/message_tags.hpp"

namespace tavlo::testing {

class FakeSocket;

/// One parameter of a recorded event.
struct RecordField {
  std::string name;  ///< the parameter's name in the event list
  /// Text, or a number (signed for the event list's signed types).
  std::variant<std::string, std::int64_t, std::uint64_t> value;
  /// Field by field.
  bool operator==(const RecordField&) const = default;
};

/// One IRCv3 tag of the line that raised a recorded event.
struct RecordTag {
  std::string key;    ///< as sent
  std::string value;  ///< unescaped
  /// Field by field.
  bool operator==(const RecordTag&) const = default;
};

/// One event of an iRC component, or one line it sent, as EventRecorder keeps it.
struct EventRecord {
  /// The event's name; empty for a line the component sent.
  std::string event;
  /// The event's parameters, in declared order.
  std::vector<RecordField> fields;
  /// The IRCv3 tags of the line that raised the event (with a tag source).
  std::vector<RecordTag> tags;
  /// A line the component sent, without its CR LF.
  std::optional<std::string> sent;

  /// The field's text, or nothing when there is no such text field.
  std::optional<std::string> Text(std::string_view name) const;
  /// One line of JSON (no line end), as tavlo-replay writes it: enums by
  /// their member names, numbers as numbers, text as in tavlo-replay's output.
  std::string ToJson() const;
  /// Field by field.
  bool operator==(const EventRecord&) const = default;
};

/// Records as JSON lines.
std::vector<std::string> ToJsonLines(std::span<const EventRecord> records);

/// An IrcEvents sink that records every event (and, with RecordSentLines,
/// every line sent) as an EventRecord.
class EventRecorder : public IrcEvents {
 public:
  EventRecorder() = default;
  /// Events not recorded, by name (for example {"RawData"}).
  explicit EventRecorder(std::initializer_list<std::string> ignored) : ignored_(ignored) {}

  /// Stops recording the event of this name.
  void Ignore(std::string name) { ignored_.insert(std::move(name)); }
  /// Where the tags of the line being handled come from (iRC::Tags).
  void SetTagSource(std::function<std::span<const MessageTag>()> source) { tagSource_ = std::move(source); }
  /// Records the lines the component sends on `socket`, among its events.
  void RecordSentLines(FakeSocket& socket);
  /// Called with each record as it is made.
  void OnRecord(std::function<void(const EventRecord&)> handler) { onRecord_ = std::move(handler); }

  /// The records so far, in order.
  const std::vector<EventRecord>& Records() const { return records_; }
  /// The records so far, and forgets them.
  std::vector<EventRecord> Take() { return std::exchange(records_, {}); }
  /// The records of one event, in order.
  std::vector<EventRecord> Of(std::string_view event) const;
  /// The records so far as JSON lines (ToJsonLines).
  std::vector<std::string> JsonLines() const { return ToJsonLines(records_); }

  /// \cond
#define TAVLO_TESTING_RECORD_EVENT(Name, Parameters, Arguments)                                   \
  void Name Parameters override {                                                                 \
    std::apply([this](const auto&... values) { Add(#Name, #Arguments, {Value(values)...}); },    \
               std::forward_as_tuple Arguments);                                                  \
  }
  TAVLO_IRC_EVENTS(TAVLO_TESTING_RECORD_EVENT)
#undef TAVLO_TESTING_RECORD_EVENT
  /// \endcond

 private:
  using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t>;

  template <class T>
  static FieldValue Value(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
      return std::string(std::string_view(value));
    else if constexpr (std::is_enum_v<T>)
      return std::string(ToString(value));
    else if constexpr (std::is_signed_v<T>)
      return static_cast<std::int64_t>(value);
    else
      return static_cast<std::uint64_t>(value);
  }

  /// `names` is the event list's third field as text: "(Sender, Mask, Message)".
  void Add(std::string_view event, std::string_view names, std::vector<FieldValue> values);
  void Keep(EventRecord record);

  std::set<std::string, std::less<>> ignored_;
  std::function<std::span<const MessageTag>()> tagSource_;
  std::function<void(const EventRecord&)> onRecord_;
  std::vector<EventRecord> records_;
};

}  // namespace tavlo::testing
