// TOPIC, and the topic replies 331, 332 and 333.
#include <charconv>

#include "client/state/apply.hpp"

namespace tavlo::client::state {

void ApplyTopic(const ApplyContext& context, const Line& line) {
  const ChannelId channel = context.model.FindChannel(line.Param(0));
  if (channel == kNoChannel || line.ParamCount() < 2) return;
  ChannelRecord& record = context.model.Channel(channel);
  record.topic.assign(line.Param(1));
  record.topicSetBy.assign(line.Nick());
  record.topicTime = 0;
}

void ApplyTopicReply(const ApplyContext& context, const Line& line) {
  const ChannelId channel = context.model.FindChannel(line.Param(1));
  if (channel == kNoChannel || line.ParamCount() < 3) return;
  context.model.Channel(channel).topic.assign(line.Param(2));
}

void ApplyNoTopic(const ApplyContext& context, const Line& line) {
  const ChannelId channel = context.model.FindChannel(line.Param(1));
  if (channel == kNoChannel) return;
  ChannelRecord& record = context.model.Channel(channel);
  record.topic.clear();
  record.topicSetBy.clear();
  record.topicTime = 0;
}

void ApplyTopicWhoTime(const ApplyContext& context, const Line& line) {
  // ':srv 333 me #chan setter 1797943871'; the setter may be a whole mask.
  const ChannelId channel = context.model.FindChannel(line.Param(1));
  if (channel == kNoChannel || line.ParamCount() < 4) return;
  ChannelRecord& record = context.model.Channel(channel);
  const std::string_view setter = line.Param(2);
  record.topicSetBy.assign(setter.substr(0, setter.find('!')));
  const std::string_view time = line.Param(3);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), value);
  record.topicTime = (ec == std::errc{} && end == time.data() + time.size()) ? value : 0;
}

}  // namespace tavlo::client::state
