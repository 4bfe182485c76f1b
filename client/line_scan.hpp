#pragma once
// The one scan of a received line. It reads the line once, front to back,
// and fills both readings every part of the component uses: the IRCv3
// message (tavlo::Message: tags, source, command, parameters) and the
// four-field cut (client/split_line.hpp), which is taken from the same
// pass. Nothing else in the library cuts a received line.

#include <span>
#include <string_view>

#include "client/parsed_message.hpp"
#include "client/split_line.hpp"
#include "tavlo/message.hpp"

namespace tavlo::client {

struct ScannedLine {
  Message message;
  ParsedMessage parsed;  // the four-field reading, which the dispatcher's chain takes
};

// Reads `line` (without its tags and line end; the views point into it).
// `tags` become the message's tags.
ScannedLine ScanLine(std::string_view line, std::span<const MessageTag> tags);

// The same scan for a reader that wants only the four fields (the cut's own
// tests and benchmarks): the message is not filled.
LineFields ScanFields(std::string_view line);

// Called once for every line ScanLine scans (nullptr: nobody): lets a test
// check that each received line is scanned exactly once, whoever reads it.
// Set it only while no component runs on another thread.
void SetScanObserver(void (*observer)());

// The writer of tavlo::Message, for the scan and for tests that build one.
struct MessageAccess {
  // A message whose members are all still to be written.
  static Message Unset() { return Message(Message::Unset{}); }
  static void SetTags(Message& m, std::span<const MessageTag> tags) {
    m.tags_ = tags.data();
    m.tagCount_ = tags.size();
  }
  static void SetSource(Message& m, std::string_view source, std::string_view nick, std::string_view user,
                        std::string_view host) {
    m.views_.at[Message::kSource] = source;
    m.views_.at[Message::kNick] = nick;
    m.views_.at[Message::kUser] = user;
    m.views_.at[Message::kHost] = host;
  }
  static void SetCommand(Message& m, std::string_view command) { m.views_.at[Message::kCommand] = command; }
  static void SetParam(Message& m, std::size_t index, std::string_view param) {
    m.views_.at[Message::kFirstParam + index] = param;
  }
  static void SetParamCount(Message& m, std::size_t count, bool trailing) {
    m.count_ = count;
    m.trailing_ = trailing;
  }
};

}  // namespace tavlo::client
