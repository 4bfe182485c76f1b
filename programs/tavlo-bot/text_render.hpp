#pragma once
// The text log format: a JSON log record rendered for people.

#include <chrono>
#include <string>
#include <string_view>

namespace tavlo::bot {

// `record` is one line of the JSON log; `stamp` leads the result, then the
// record's name and its members as key=value:
//   13:37:05.120 ChannelChat Sender=alice Mask=ali@host1 Channel=#room Message="hello all"
//   13:37:05.121 Sent Line="PRIVMSG #room :pong"
//   13:37:05.122 DCC.Sent Session=1 Message=hello
//   13:37:06.000 Reconnecting DelayMs=2000          (the bot's own records)
// A "time" member is left out: the stamp says it.
// Values with blanks, quotes or nothing in them are quoted; control
// characters (the CTCP marker, ESC, C1 controls) are shown as \xNN and
// bidirectional marks as \uNNNN, so a peer's text can neither drive the
// terminal nor reorder the line. A line that is not a JSON object
// is returned after the stamp, escaped the same way.
std::string RenderTextLine(std::string_view stamp, std::string_view record);

// "2025-12-22 13:37:05.120" for `when` in local time.
std::string TextStamp(std::chrono::system_clock::time_point when);

}  // namespace tavlo::bot
