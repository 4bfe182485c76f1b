#pragma once
// One JSON object per line for every event of an iRC component, and for every
// line it sends: the replay tool's output and a bot host's JSON log.
//
//   {"event":"ChannelChat","Sender":"alice","Mask":"ali@host1","Channel":"#room","Message":"hello all"}
//   {"sent":"PONG :hub"}
//
// Keys are the event's parameter names in their declared order, enums are
// written as their member names and numbers as JSON numbers. IRC text is bytes
// of no declared encoding: valid UTF-8 is written as it is, and every other
// byte as the code point of the same value (U+0080 to U+00FF), so a line is
// always valid JSON and plain ASCII and UTF-8 chat reads naturally.
//
// With a tag source, an event raised from a line with IRCv3 tags gets one
// more key, "Tags": an object of the tags' unescaped values (a key sent twice
// keeps its last value). Events of untagged lines have no such key. An event
// of a line inside an IRCv3 batch, or of a labelled answer, gets "Batch" and
// "Label" (before "Tags", which then leaves those two tags out):
//
//   {"event":"Disconnect","Nick":"alice","Mask":"a@h","Message":"hub.a hub.b","Batch":"xyz"}

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "tavlo/generic_irc_events.hpp"
#include "tavlo/text.hpp"
#include "tavlo/message_tags.hpp"

namespace tavlo::programs {

// Appends `bytes` to `out` as a quoted JSON string, following the rules above.
using convert::AppendJsonString;

class JsonEventWriter : public GenericIrcEvents<JsonEventWriter> {
 public:
  explicit JsonEventWriter(std::ostream& out) : out_(out) {}

  // Flush the stream after every line (for logs that are read while written).
  void SetFlushEachLine(bool flush) { flushEachLine_ = flush; }

  // Where the tags of the line being handled come from (iRC::Tags).
  void SetTagSource(std::function<std::span<const MessageTag>()> source) { tagSource_ = std::move(source); }
  // Where the batch and the label of the line being handled come from
  // (iRC::CurrentBatch, iRC::CurrentLabel): an event's record gets "Batch"
  // and "Label" keys when they are not empty, and its "Tags" then leave out
  // the batch and label tags they come from.
  void SetBatchSource(std::function<std::string_view()> source) { batchSource_ = std::move(source); }
  void SetLabelSource(std::function<std::string_view()> source) { labelSource_ = std::move(source); }

  // A line the component sent, without its CR LF.
  void WriteSent(std::string_view line);

 private:
  friend class GenericIrcEvents<JsonEventWriter>;

  template <class... Arguments>
  void OnEvent(const IrcEventInfo& event, const Arguments&... arguments) {
    Begin(event.name);
    [[maybe_unused]] std::size_t at = 0;
    (Field(event.parameters[at++], arguments), ...);
    End();
  }

  template <class T>
  void Field(std::string_view key, const T& value) {
    if constexpr (std::is_same_v<T, std::string_view>)
      Text(key, value);
    else if constexpr (std::is_enum_v<T>)
      Text(key, ToString(value));
    else if constexpr (std::is_signed_v<T>)
      Number(key, static_cast<std::int64_t>(value));
    else
      Number(key, static_cast<std::uint64_t>(value));
  }

  // Builds one line in line_: Begin, then one Text or Number per key, then End.
  void Begin(std::string_view event);
  void Text(std::string_view key, std::string_view value);
  void Number(std::string_view key, std::int64_t value);
  void Number(std::string_view key, std::uint64_t value);
  void Key(std::string_view key);
  void End();
  void AppendTags();

  std::ostream& out_;
  std::string line_;
  bool flushEachLine_ = false;
  bool eventRecord_ = false;  // the line being built is an event's, which may carry tags
  std::function<std::span<const MessageTag>()> tagSource_;
  std::function<std::string_view()> batchSource_, labelSource_;
  bool batchWritten_ = false, labelWritten_ = false;  // tags they stand for are left out
};

}  // namespace tavlo::programs
