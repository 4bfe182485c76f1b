#pragma once
// The text log format: a JSON log record rendered for people.

#include <string>
#include <string_view>

namespace tavlo::bot {

// `record` is one line of the JSON log; `stamp` leads the result:
//   13:37:05.120 ChannelChat Sender=alice Mask=ali@host1 Channel=#room Message="hello all"
//   13:37:05.121 sent PRIVMSG #room :pong
// Values with blanks, quotes or nothing in them are quoted; control
// characters (the CTCP marker, ESC, C1 controls) are shown as \xNN so a
// peer's text cannot drive the terminal. A line that is not a JSON object
// is returned after the stamp, escaped the same way.
std::string RenderTextLine(std::string_view stamp, std::string_view record);

// "13:37:05.120" for the current local time.
std::string NowStamp();

}  // namespace tavlo::bot
