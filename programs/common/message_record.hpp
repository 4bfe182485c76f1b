#pragma once
// The record tavlo-replay --messages writes before each line's events: the
// line as the component's one scan read it (tavlo::Message).
//
//   {"message":{"tags":{"time":"…"},"source":"nick!user@host","command":"PRIVMSG","params":["#chan","text"]}}
//
// No "tags" key for a line without tags (a key sent twice keeps its last
// value, as in the event records), no "source" key for a line without one.

#include <string>

#include "tavlo/message.hpp"

namespace tavlo::programs {

// Appends the record, without a line end.
void AppendMessageRecord(std::string& out, const Message& message);

}  // namespace tavlo::programs
