// QUIT, PART, JOIN and MODE: who comes and goes, and every mode change.
#include <string>

#include "client/dispatch_internal.hpp"
#include "client/tokens.hpp"

namespace tavlo::client::dispatch {

void HandleQuit(DispatchContext& context, const Line& line) {
  const PrefixParts from = SplitPrefix(line.prefix);
  // The cut splits a reason of several words after its first word; join it again.
  if (line.trailing.empty()) {
    context.Events().Disconnect(from.nick, from.mask, line.middle);
    return;
  }
  Text message;
  message << line.middle << " " << line.trailing;
  context.Events().Disconnect(from.nick, from.mask, message.View());
}

void HandlePart(DispatchContext& context, const Line& line) {
  context.Events().Part(SenderBeforeBang(line.prefix), SplitPrefix(line.prefix).mask, line.middle, line.trailing);
}

void HandleJoin(DispatchContext& context, const Line& line) {
  if (line.prefix.find('!') == std::string_view::npos) return;  // a server name, not a user
  const PrefixParts from = SplitPrefix(line.prefix);
  if (context.IsOwnNick(from.nick)) {
    // Our own join: ask for the channel's modes; the replies come as ChannelStatus.
    Text request;
    request << "MODE " << line.middle;
    context.SendLine(request.View());
    return;
  }
  context.Events().Join(from.nick, from.mask, line.middle);
}

void HandleMode(DispatchContext& context, const Line& line) {
  const std::string_view mask = SplitPrefix(line.prefix).mask;
  const std::size_t space = line.trailing.find(' ');

  if (space != std::string_view::npos) {
    // A change with parameters, e.g. '+o alice' or '+l :10'. The parameters
    // never show the colon that may introduce the last of them.
    const std::string_view mode = TrimSpaces(line.trailing.substr(0, space));
    const std::string_view parameters = TrimSpaces(line.trailing.substr(space + 1));
    Text scratch;
    const std::string_view receiver = Without(parameters, Trailing(line.rawTrailing).ColonAt(), scratch);
    context.Events().ModeStatus(SenderBeforeBang(line.prefix), mask, receiver, line.middle, mode,
                                Mode::ModeForNick);
    return;
  }

  if (!context.IsOwnNick(line.middle)) {
    context.Events().ModeStatus(SenderBeforeBang(line.prefix), mask, {}, line.middle, line.trailing,
                                Mode::ModeForServer);
    return;
  }

  // Our own user modes: the receiver is our nick as it stands now. A copy,
  // since the host may change Nick while handling the event.
  const std::string nick = context.Nick();
  context.Events().ModeStatus(line.prefix, mask, nick, {}, line.trailing, Mode::ModeForServer);
}

}  // namespace tavlo::client::dispatch
