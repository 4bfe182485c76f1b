// The server's own housekeeping: its name (001 and the AUTH notice), notices,
// PING, its ERROR line, our own nick changes, and every line nothing claims.
#include <string>

#include "client/dispatch_internal.hpp"
#include "client/tokens.hpp"

namespace tavlo::client::dispatch {

void HandleWelcome(DispatchContext& context, const ParsedMessage& message) { context.SetIrcServer(message.Prefix()); }

void HandleNotice(DispatchContext& context, const ParsedMessage& message) {
  if (EqualsIgnoreCase(message.Middle(), "AUTH")) context.SetIrcServer(message.Prefix());
  const std::string_view sender = message.PrefixHasBang() ? message.Nick() : message.Prefix();
  context.Events().Notice(sender, message.Trailing());
}

// The reply echoes the PING's argument wherever the line carried it: after
// the command ('PING :x', which the cut leaves in the prefix field) or, with a
// sender prefix, as the final parameter (':srv PING :x', ':srv PING srv :x').
// A PING with neither is answered with the sender prefix.
void HandlePing(DispatchContext& context, const ParsedMessage& message) {
  std::string_view argument = message.Prefix();
  if (message.HadParameters()) argument = message.Trailing().empty() ? message.Middle() : message.Trailing();
  Text reply;
  reply << "PONG :" << argument;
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
  if (EqualsIgnoreCase(message.Nick(), context.Nick())) context.SetNick(message.Middle());
}

void HandleUnclaimed(DispatchContext& context, const ParsedMessage& message) {
  if (TrimSpaces(message.Prefix()).empty() && TrimSpaces(message.Command()).empty() &&
      TrimSpaces(message.Middle()).empty() && TrimSpaces(message.Trailing()).empty())
    return;
  context.Events().ReadData(message.Prefix(), message.Command(), message.Middle(), message.Trailing());
}

}  // namespace tavlo::client::dispatch
