// The replies that describe a channel: modes (324), topic (332), who set the
// topic and when (333), creation time (329) and members (353), each reported
// as one ChannelStatus.
#include <string>

#include "client/dispatch_internal.hpp"
#include "client/tokens.hpp"
#include "tavlo/convert.hpp"

namespace tavlo::client::dispatch {
namespace {

// A lone channel-type symbol in front of the names list is not a channel:
// what stood before it is missing.
bool IsChannelType(std::string_view word) { return word == "=" || word == "*" || word == "@"; }

}  // namespace

void HandleChannelModes(DispatchContext& context, const ParsedMessage& message) {
  // Mode arguments (a key, a limit) are not reported.
  context.Events().ChannelStatus(message.Word(1), message.Word(2), Status::stMode);
}

void HandleTopic(DispatchContext& context, const ParsedMessage& message) {
  // The topic is the whole final parameter, colons and all ('News: none').
  context.Events().ChannelStatus(message.Word(1), message.Final(), Status::stTopic);
}

void HandleTopicSetBy(DispatchContext& context, const ParsedMessage& message) {
  std::string status(message.Word(2));
  status.append(" on ").append(convert::FormatUnixTime(message.Word(3), context.Zone()));
  context.Events().ChannelStatus(message.Word(1), status, Status::stSetBy);
}

void HandleCreationTime(DispatchContext& context, const ParsedMessage& message) {
  const std::string created = convert::FormatUnixTime(message.Word(2), context.Zone());
  context.Events().ChannelStatus(message.Word(1), created, Status::stCreation);
}

// '= #room :@bob +carol dave' and the older '#room :bob carol' alike: the
// names are the final parameter, the channel is the word before them. A reply
// without a final parameter still reaches the host, whole and without a
// channel, rather than being guessed at.
void HandleNamesList(DispatchContext& context, const ParsedMessage& message) {
  if (!message.HasFinal()) {
    context.Events().ChannelStatus({}, message.Trailing(), Status::stPeople);
    return;
  }
  const std::string_view before = TrimSpaces(message.BeforeFinal());
  std::string_view channel = before.substr(before.rfind(' ') + 1);  // npos + 1 == 0: the only word
  if (channel == before && IsChannelType(channel)) channel = {};
  context.Events().ChannelStatus(channel, message.Final(), Status::stPeople);
}

}  // namespace tavlo::client::dispatch
