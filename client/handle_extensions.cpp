// Events beyond the component model's 22 that a line's own words carry: nick
// changes, kicks, topic changes and invitations. Each is raised after the
// core handling of its line, from the line's scan (tavlo::Message).
#include "client/dispatch_internal.hpp"

namespace tavlo::client::dispatch {

void RaiseNickChange(DispatchContext& context, const ParsedMessage& message) {
  const Message* full = message.Full();
  if (full == nullptr || full->ParamCount() < 1) return;
  context.Events().NickChange(message.Nick(), message.Mask(), full->Param(0));
}

void RaiseKick(DispatchContext& context, const ParsedMessage& message) {
  const Message* full = message.Full();
  if (full == nullptr || full->ParamCount() < 2) return;
  context.Events().Kick(message.Nick(), message.Mask(), full->Param(0), full->Param(1), full->Param(2));
}

void RaiseTopicChange(DispatchContext& context, const ParsedMessage& message) {
  const Message* full = message.Full();
  if (full == nullptr || full->ParamCount() < 1) return;
  context.Events().TopicChange(message.Nick(), message.Mask(), full->Param(0), full->Param(1));
}

// Only invitations for us: with invite-notify a server also tells of
// others' invitations to channels we are in.
void RaiseInvite(DispatchContext& context, const ParsedMessage& message) {
  const Message* full = message.Full();
  if (full == nullptr || full->ParamCount() < 2 || !context.IsOwnNick(full->Param(0))) return;
  context.Events().Invite(message.Nick(), message.Mask(), full->Param(1));
}

}  // namespace tavlo::client::dispatch
