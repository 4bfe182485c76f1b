#include "common/json_event_writer.hpp"

#include <algorithm>
#include <charconv>
#include <vector>


namespace tavlo::programs {
void JsonEventWriter::Begin(std::string_view event) {
  eventRecord_ = true;
  line_.clear();
  line_.append("{\"event\":");
  AppendJsonString(line_, event);
}

void JsonEventWriter::Key(std::string_view key) {
  line_.push_back(',');
  AppendJsonString(line_, key);
  line_.push_back(':');
}

void JsonEventWriter::Text(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(line_, value);
}

void JsonEventWriter::Number(std::string_view key, std::int64_t value) {
  Key(key);
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line_.append(digits, result.ptr);
}

void JsonEventWriter::Number(std::string_view key, std::uint64_t value) {
  Key(key);
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line_.append(digits, result.ptr);
}

void JsonEventWriter::AppendTags() {
  std::vector<MessageTag> shown;
  std::span<const MessageTag> tags = tagSource_();
  if (batchWritten_ || labelWritten_) {
    for (const MessageTag& tag : tags)
      if (!(batchWritten_ && tag.Key == "batch") && !(labelWritten_ && tag.Key == "label")) shown.push_back(tag);
    tags = shown;
  }
  if (tags.empty()) return;
  // The last of equal keys wins, and the keys stay in the order sent: sort
  // positions by key (stable), keep each key's last, then restore the order.
  std::vector<std::size_t> order(tags.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return tags[a].Key < tags[b].Key; });
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (i + 1 == order.size() || tags[order[i + 1]].Key != tags[order[i]].Key) kept.push_back(order[i]);
  std::sort(kept.begin(), kept.end());
  line_.append(",\"Tags\":{");
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) line_.push_back(',');
    AppendJsonString(line_, tags[kept[i]].Key);
    line_.push_back(':');
    AppendJsonString(line_, tags[kept[i]].Value);
  }
  line_.push_back('}');
}

void JsonEventWriter::End() {
  batchWritten_ = labelWritten_ = false;
  if (eventRecord_ && batchSource_) {
    if (const std::string_view batch = batchSource_(); !batch.empty()) {
      Text("Batch", batch);
      batchWritten_ = true;
    }
  }
  if (eventRecord_ && labelSource_) {
    if (const std::string_view label = labelSource_(); !label.empty()) {
      Text("Label", label);
      labelWritten_ = true;
    }
  }
  if (eventRecord_ && tagSource_) AppendTags();
  eventRecord_ = false;
  line_.append("}\n");
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  if (flushEachLine_) out_.flush();
}

void JsonEventWriter::WriteSent(std::string_view line) {
  eventRecord_ = false;
  line_.clear();
  line_.append("{\"sent\":");
  AppendJsonString(line_, line);
  End();
}

}  // namespace tavlo::programs
