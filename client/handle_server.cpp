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

// The reply echoes the PING's whole argument: every parameter as the server
// wrote it, less the one colon that starts the final parameter ('PING a :b c'
// and ':srv PING a :b c' are answered 'PONG :a b c'). Without a sender prefix
// the cut leaves the argument in the prefix field; a PING with neither is
// answered with the sender prefix.
void HandlePing(DispatchContext& context, const ParsedMessage& message) {
  Text scratch;
  Text reply;
  reply << "PONG :";
  if (!message.HadParameters()) {
    const std::string_view argument = message.RawPrefix();
    const std::size_t colon = FinalColon(argument);
    reply << Without(argument, colon == std::string_view::npos ? nullptr : argument.data() + colon, scratch);
  } else if (const std::string_view middle = message.RawMiddle(); !middle.empty() && middle.front() == ':') {
    // The final parameter starts at once: what follows is all its text.
    reply << middle.substr(1);
    if (!message.RawTrailing().empty()) reply << " " << message.RawTrailing();
  } else {
    reply << middle;
    if (!middle.empty() && !message.RawTrailing().empty()) reply << " ";
    reply << message.WithoutFinalColon(scratch);
  }
  context.SendLine(reply.View());
}

void HandleServerError(DispatchContext& context, const ParsedMessage& message) {
  std::string text;
  text.reserve(message.Middle().size() + 1 + message.Trailing().size());
  text.append(message.Middle()).append(" ").append(message.Trailing());
  const std::string reason = "server sent ERROR: " + std::string(TrimSpaces(text));
  // The server is about to drop us; close first so a host that reconnects
  // from its Error handler starts from a closed socket.
  context.CloseServerSocket();
  IrcEvents& events = context.Events();
  events.Error(0, text);
  // A host that reconnected from its Error handler has a new connection to keep.
  if (context.ServerSocketClosed()) events.ConnectionClosed(reason);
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
