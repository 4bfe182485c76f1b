#pragma once
// The tags of one received line ("@k=v;k2 :prefix COMMAND ..."): cut off the
// front of the line before anything else reads it, unescaped once, and kept
// until the next line. Memory grows only with the longest line seen, which
// the line reader already bounds.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/message_tags.hpp"

namespace tavlo::client {

class MessageTags {
 public:
  // Reads the tags at the front of `line`, if it starts with '@', and
  // returns the rest of the line with the tags and the spaces after them
  // gone. A line without tags is returned unchanged and leaves no tags.
  std::string_view Cut(std::string_view line);
  // Forgets the current line's tags.
  void Clear() {
    tags_.clear();
    values_.clear();
  }

  // In the order sent; a key sent twice appears twice.
  std::span<const MessageTag> All() const { return tags_; }
  // The value of the last tag with this key.
  std::optional<std::string_view> Find(std::string_view key) const;
  // The "time" tag (server-time), when it holds a time this reads.
  std::optional<std::chrono::system_clock::time_point> ServerTime() const;

 private:
  std::vector<MessageTag> tags_;
  std::string values_;  // the unescaped values, which the tags' views point into
};

// "\:" ";"  "\s" " "  "\\" "\"  "\r" CR  "\n" LF; a backslash before any
// other character is dropped, and so is a lone one at the end.
void UnescapeTagValue(std::string_view escaped, std::string& out);

// "2026-12-23T22:31:43.976Z": ISO 8601 in UTC, the fraction optional (any
// number of digits, read to the microsecond), the 'Z' required.
std::optional<std::chrono::system_clock::time_point> ParseServerTime(std::string_view text);

}  // namespace tavlo::client
