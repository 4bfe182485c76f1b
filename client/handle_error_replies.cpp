// The server's numeric error replies, reported as Error with the reply
// number. The component does nothing else about them (no retry, no new nick).
#include "client/dispatch_internal.hpp"

namespace tavlo::client::dispatch {

// Only the colon that starts the reply's text goes; a colon in a nick, a
// channel or a host the reply names is part of that name ('me a:b ...').
void HandleErrorReply(DispatchContext& context, const ParsedMessage& message, std::int16_t number) {
  Text scratch;
  Text text;
  text << message.Middle() << " " << message.WithoutFinalColon(scratch);
  context.Events().Error(number, text.View());
}

}  // namespace tavlo::client::dispatch
