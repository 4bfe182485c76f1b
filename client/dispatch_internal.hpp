#pragma once
// Shared by the dispatcher and its handler groups; not installed API.
//
// Every handler reads the one ParsedMessage of its line: views into the
// received line, with a text built only where an event needs one that the
// line does not hold as one piece. Each handler raises its event as its last
// step and reads nothing afterwards, so a host handler may call back into the
// component (and may even replace the line the views point into).

#include <cstdint>

#include "client/composed_text.hpp"
#include "client/dispatch_context.hpp"
#include "client/parsed_message.hpp"

namespace tavlo::client::dispatch {

// Handler groups, one per file.
void HandleWelcome(DispatchContext& context, const ParsedMessage& message);  // handle_server.cpp
void HandleNotice(DispatchContext& context, const ParsedMessage& message);
void HandlePing(DispatchContext& context, const ParsedMessage& message);
void HandleServerError(DispatchContext& context, const ParsedMessage& message);
void HandleNick(DispatchContext& context, const ParsedMessage& message);
void HandleUnclaimed(DispatchContext& context, const ParsedMessage& message);

void HandlePrivmsg(DispatchContext& context, const ParsedMessage& message);  // handle_messages.cpp

void HandleQuit(DispatchContext& context, const ParsedMessage& message);  // handle_membership.cpp
void HandlePart(DispatchContext& context, const ParsedMessage& message);
void HandleJoin(DispatchContext& context, const ParsedMessage& message);
void HandleMode(DispatchContext& context, const ParsedMessage& message);

void HandleChannelModes(DispatchContext& context, const ParsedMessage& message);  // handle_channel_state.cpp
void HandleTopic(DispatchContext& context, const ParsedMessage& message);
void HandleTopicSetBy(DispatchContext& context, const ParsedMessage& message);
void HandleCreationTime(DispatchContext& context, const ParsedMessage& message);
void HandleNamesList(DispatchContext& context, const ParsedMessage& message);

// The error replies reported as Error, in the order they are tested.
// RFC 1459's numbers, with 494 where that list has 491.
inline constexpr std::int16_t kErrorReplies[] = {
    401, 402, 403, 404, 405, 406, 407, 409, 411, 412, 413, 414, 421, 422, 423,
    424, 431, 432, 433, 436, 441, 442, 443, 444, 445, 446, 451, 461, 462, 463,
    464, 465, 467, 471, 472, 473, 474, 475, 481, 482, 483, 494, 501, 502};
void HandleErrorReply(DispatchContext& context, const ParsedMessage& message, std::int16_t number);  // handle_error_replies.cpp

// Extension events, raised after the component model's handling of the same line
// (handle_extensions.cpp). They read the line's whole scan, so a message
// built from four fields alone raises none.
void RaiseNickChange(DispatchContext& context, const ParsedMessage& message);
void RaiseKick(DispatchContext& context, const ParsedMessage& message);
void RaiseTopicChange(DispatchContext& context, const ParsedMessage& message);
void RaiseInvite(DispatchContext& context, const ParsedMessage& message);

void HandleMotd(DispatchContext& context, const ParsedMessage& message);  // handle_query_replies.cpp
void HandleWho(DispatchContext& context, const ParsedMessage& message);
void HandleWhois(DispatchContext& context, const ParsedMessage& message);
void HandleWhoisIdle(DispatchContext& context, const ParsedMessage& message);
void HandleWhowas(DispatchContext& context, const ParsedMessage& message);
void HandleUserhost(DispatchContext& context, const ParsedMessage& message);
void HandleListEntry(DispatchContext& context, const ParsedMessage& message);
void HandleNamesEnd(DispatchContext& context, const ParsedMessage& message);

}  // namespace tavlo::client::dispatch
