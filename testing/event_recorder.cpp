/*
 * Turns what happens in a test into a list of records that can be searched or written as JSON
 * lines. Two paths end in Keep, which stores the record and then calls the observer: Add takes an
 * event with its argument names and values, and the handler set by RecordSentLines takes the lines
 * a socket sends. Both feed one list, so events and sent lines stay in the order they were
 * reported.
 */
#include "tavlo/testing/event_recorder.hpp"

#include <algorithm>
#include <charconv>

#include "convert/json_string.hpp"
#include "tavlo/testing/fake_services.hpp"

namespace tavlo::testing {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

template <class Number>
void AppendNumber(std::string& out, Number value) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters and so fit.
  // to_chars writes no terminator; result.ptr marks the end.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// A key sent twice keeps its last value, and the keys stay in the order
// sent, as in tavlo-replay's output.
std::vector<RecordTag> LastOfEachKey(std::span<const MessageTag> tags) {
  // With a=1, b=2, a=3 the first a is passed over for the later one, which leaves b=2, a=3.
  std::vector<RecordTag> kept;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < tags.size() && !later; ++j) later = tags[j].Key == tags[i].Key;
    if (!later) kept.push_back(RecordTag{std::string(tags[i].Key), std::string(tags[i].Value)});
  }
  return kept;
}

}  // namespace

std::optional<std::string> EventRecord::Text(std::string_view name) const {
  for (const RecordField& field : fields)
    if (field.name == name)
      if (const auto* text = std::get_if<std::string>(&field.value)) return *text;
  return std::nullopt;
}

std::string EventRecord::ToJson() const {
  std::string out;
  // A sent line has no event name or fields, so it becomes an object with one key.
  if (sent) {
    out.append("{\"sent\":");
    convert::AppendJsonString(out, *sent);
    out.push_back('}');
    return out;
  }
  out.append("{\"event\":");
  convert::AppendJsonString(out, event);
  for (const RecordField& field : fields) {
    out.push_back(',');
    convert::AppendJsonString(out, field.name);
    out.push_back(':');
    if (const auto* text = std::get_if<std::string>(&field.value))
      convert::AppendJsonString(out, *text);
    else if (const auto* number = std::get_if<std::int64_t>(&field.value))
      AppendNumber(out, *number);
    else
      AppendNumber(out, std::get<std::uint64_t>(field.value));
  }
  if (!tags.empty()) {
    out.append(",\"Tags\":{");
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (i > 0) out.push_back(',');
      convert::AppendJsonString(out, tags[i].key);
      out.push_back(':');
      convert::AppendJsonString(out, tags[i].value);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

std::vector<std::string> ToJsonLines(std::span<const EventRecord> records) {
  std::vector<std::string> lines;
  lines.reserve(records.size());
  for (const EventRecord& record : records) lines.push_back(record.ToJson());
  return lines;
}

void EventRecorder::RecordSentLines(FakeSocket& socket) {
  // The handler keeps this recorder's address, so the recorder must stay in place for as long as
  // the socket can report lines.
  socket.OnSentLine([this](std::string_view line) {
    EventRecord record;
    record.sent.emplace(line);
    Keep(std::move(record));
  });
}

std::vector<EventRecord> EventRecorder::Of(std::string_view event) const {
  std::vector<EventRecord> out;
  // A sent record has an empty event name; without the second test, asking for an empty name would
  // return those records.
  for (const EventRecord& record : records_)
    if (record.event == event && !record.sent) out.push_back(record);
  return out;
}

// names is the argument list as one text with its parentheses, so it must hold at least those two
// characters. "(nick, text)" with two values gives the fields nick and text; a value beyond the
// last name gets an empty name.
void EventRecorder::Add(std::string_view event, std::string_view names, std::vector<FieldValue> values) {
  if (ignored_.find(event) != ignored_.end()) return;
  EventRecord record;
  record.event.assign(event);
  names = Trim(names.substr(1, names.size() - 2));  // without the parentheses
  for (FieldValue& value : values) {
    const std::size_t comma = names.find(',');
    record.fields.push_back(RecordField{std::string(Trim(names.substr(0, comma))), std::move(value)});
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
  if (tagSource_) record.tags = LastOfEachKey(tagSource_());
  Keep(std::move(record));
}

void EventRecorder::Keep(EventRecord record) {
  records_.push_back(std::move(record));
  if (onRecord_) onRecord_(records_.back());
}

}  // namespace tavlo::testing
