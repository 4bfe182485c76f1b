// QUIT, PART, JOIN and MODE: who comes and goes, and every mode change.
#include <cstdint>
#include <string>

#include "client/dispatch_internal.hpp"
#include "client/tokens.hpp"

namespace tavlo::client::dispatch {

namespace {

// The reason joined again from its two parts; out of line, as the buffer
// for it would otherwise cost every QUIT its stack frame.
[[gnu::noinline]] void DisconnectJoined(IrcEvents& events, const ParsedMessage& message) {
  Text reason;
  reason << message.Middle() << " " << message.Trailing();
  events.Disconnect(message.Nick(), message.Mask(), reason.View());
}

// Our own join: ask for the channel's modes; the replies come as ChannelStatus.
// Out of line like the above: every other join raises Join alone.
[[gnu::noinline]] void OwnJoin(DispatchContext& context, const ParsedMessage& message) {
  Text request;
  request << "MODE " << message.Middle();
  context.SendLine(request.View());
  // The channel as the extended-join form names it too: its first parameter.
  if (const Message* full = message.Full(); full != nullptr && full->ParamCount() > 0)
    context.Events().Joined(full->Param(0));
}

}  // namespace

void HandleQuit(DispatchContext& context, const ParsedMessage& message) {
  // The cut splits a reason of several words after its first word; join it again.
  const std::string_view middle = message.Middle();
  const std::string_view trailing = message.Trailing();
  if (trailing.empty()) {
    context.Events().Disconnect(message.Nick(), message.Mask(), middle);
    return;
  }
  // Mostly the two stand in the line just so, one space apart: the joined
  // reason is already there.
  const std::uintptr_t middleEnd = reinterpret_cast<std::uintptr_t>(middle.data()) + middle.size();
  if (middleEnd + 1 == reinterpret_cast<std::uintptr_t>(trailing.data())) {
    context.Events().Disconnect(message.Nick(), message.Mask(),
                                std::string_view(middle.data(), middle.size() + 1 + trailing.size()));
    return;
  }
  DisconnectJoined(context.Events(), message);
}

void HandlePart(DispatchContext& context, const ParsedMessage& message) {
  context.Events().Part(message.SenderBeforeBang(), message.Mask(), message.Middle(), message.Trailing());
}

void HandleJoin(DispatchContext& context, const ParsedMessage& message) {
  if (!message.PrefixHasBang()) return;  // a server name, not a user
  if (context.IsOwnNick(message.Nick())) {
    OwnJoin(context, message);
    return;
  }
  context.Events().Join(message.Nick(), message.Mask(), message.Middle());
}

void HandleMode(DispatchContext& context, const ParsedMessage& message) {
  const std::string_view mask = message.Mask();
  const std::string_view trailing = message.Trailing();
  const std::size_t space = trailing.find(' ');

  if (space != std::string_view::npos) {
    // A change with parameters, e.g. '+o alice' or '+l :10'. The parameters
    // never show the colon that may introduce the last of them.
    const std::string_view mode = TrimSpaces(trailing.substr(0, space));
    const std::string_view parameters = TrimSpaces(trailing.substr(space + 1));
    Text scratch;
    const std::string_view receiver = message.WithoutFinalColon(parameters, scratch);
    context.Events().ModeStatus(message.SenderBeforeBang(), mask, receiver, message.Middle(), mode,
                                Mode::ModeForNick);
    return;
  }

  if (!context.IsOwnNick(message.Middle())) {
    context.Events().ModeStatus(message.SenderBeforeBang(), mask, {}, message.Middle(), trailing,
                                Mode::ModeForServer);
    return;
  }

  // Our own user modes: the receiver is our nick as it stands now. A copy,
  // since the host may change Nick while handling the event.
  const std::string nick = context.Nick();
  context.Events().ModeStatus(message.Prefix(), mask, nick, {}, trailing, Mode::ModeForServer);
}

}  // namespace tavlo::client::dispatch
