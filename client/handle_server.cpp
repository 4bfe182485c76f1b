// The server's own housekeeping: its name (001 and the AUTH notice), notices,
// PING, its ERROR line, our own nick changes, and every line nothing claims.
#include <string>

#include "client/dispatch_internal.hpp"
#include "client/tokens.hpp"

namespace tavlo::client::dispatch {

// The welcome names the nick the server registered as its first parameter.
void HandleWelcome(DispatchContext& context, const ParsedMessage& message) {
  context.SetIrcServer(message.Prefix());
  const std::string_view middle = message.Middle();
  context.Events().Registered(middle.substr(0, middle.find(' ')), message.Prefix());
}

void HandleNotice(DispatchContext& context, const ParsedMessage& message) {
  if (EqualsIgnoreCase(message.Middle(), "AUTH")) context.SetIrcServer(message.Prefix());
  const std::string_view sender = message.PrefixHasBang() ? message.Nick() : message.Prefix();
  context.Events().Notice(sender, message.Trailing());
}

// The reply echoes the PING's parameters byte for byte, less the one colon
// that starts the final parameter ('PING a :b c' and ':srv PING a :b c' are
// answered 'PONG :a b c', ':x PING :x  y' keeps both spaces). Some servers
// compare the token whole, so a run of spaces inside it must come back.
// Spaces after the last word, outside a final parameter, separate nothing
// and are left off. A PING without parameters is answered with the sender
// prefix.
void HandlePing(DispatchContext& context, const ParsedMessage& message) {
  Text scratch;
  Text joined;
  std::string_view parameters;
  // Where the final parameter starts in `parameters`, when the scan tells.
  std::size_t colon = std::string_view::npos;
  bool colonKnown = false;
  if (const Message* full = message.Full()) {
    // Everything after the command word and the spaces that follow it, as
    // the line's scan found where its parameters start.
    if (full->ParamCount() > 0) {
      const bool single = full->ParamCount() == 1;
      const char* const start = full->Param(0).data() - (single && full->HasTrailing() ? 1 : 0);
      const std::string_view line = message.Line();
      parameters = {start, static_cast<std::size_t>(line.data() + line.size() - start)};
      // One parameter: it is the final one when written with its colon, and
      // nothing after it can start another (the common 'PING :token').
      if (single) {
        colonKnown = true;
        if (full->HasTrailing()) colon = 0;
      }
    }
  } else if (!message.HadParameters()) {
    // Cut from its fields alone, a PING without a sender prefix carries its
    // argument in the prefix field.
    parameters = message.RawPrefix();
  } else {
    joined << message.RawMiddle();
    if (!message.RawMiddle().empty() && !message.RawTrailing().empty()) joined << " ";
    joined << message.RawTrailing();
    parameters = joined.View();
  }
  if (parameters.empty()) {
    parameters = message.Prefix();
    colonKnown = false;
  }
  if (!colonKnown) colon = FinalColon(parameters);
  if (colon == std::string_view::npos) parameters = TrimSpaces(parameters);
  Text reply;
  reply << "PONG :"
        << Without(parameters, colon == std::string_view::npos ? nullptr : parameters.data() + colon, scratch);
  context.SendLine(reply.View());
}

void HandleServerError(DispatchContext& context, const ParsedMessage& message) {
  Text joined;
  joined << message.Middle() << " " << message.Trailing();
  const std::string_view text = joined.View();
  Text reason;
  reason << "server sent ERROR: " << TrimSpaces(text);
  // The server is about to drop us; close first so a host that reconnects
  // from its Error handler starts from a closed socket.
  context.CloseServerSocket();
  IrcEvents& events = context.Events();
  events.Error(0, text);
  // A host that reconnected from its Error handler has a new connection to keep.
  if (context.ServerSocketClosed()) events.ConnectionClosed(reason.View());
}

void HandleNick(DispatchContext& context, const ParsedMessage& message) {
  if (context.IsOwnNick(message.Nick())) context.SetNick(message.Middle());
}

void HandleUnclaimed(DispatchContext& context, const ParsedMessage& message) {
  if (TrimSpaces(message.Prefix()).empty() && TrimSpaces(message.Command()).empty() &&
      TrimSpaces(message.Middle()).empty() && TrimSpaces(message.Trailing()).empty())
    return;
  context.Events().ReadData(message.Prefix(), message.Command(), message.Middle(), message.Trailing());
}

}  // namespace tavlo::client::dispatch
