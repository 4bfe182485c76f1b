#include "client/rejoin_after_kick.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavlo::client {
namespace {

// 471 full, 473 invite only, 474 banned, 475 bad key, 477 needs an account.
std::int16_t JoinRefusal(std::string_view command) {
  for (const std::string_view number : {"471", "473", "474", "475", "477"})
    if (command == number) return static_cast<std::int16_t>((command[0] - '0') * 100 + (command[1] - '0') * 10 + (command[2] - '0'));
  return 0;
}

}  // namespace

RejoinAfterKick::RejoinAfterKick(platform::Services& services, PolicyHost& host) : services_(services), host_(host) {}

RejoinAfterKick::~RejoinAfterKick() = default;

void RejoinAfterKick::SetPolicy(std::optional<RejoinPolicy> policy) {
  if (policy) {
    if (!services_.CreateTimer()) throw std::logic_error("rejoining needs timers, and these services have none");
  } else {
    Reset();
  }
  policy_ = std::move(policy);
}

void RejoinAfterKick::Reset() {
  ++generation_;
  // A timer's handler may be what led here: the timers are kept until the next line.
  for (const auto& channel : channels_)
    if (channel->timer) channel->timer->Cancel();
  for (auto& channel : channels_) retired_.push_back(std::move(channel));
  channels_.clear();
}

RejoinAfterKick::Channel* RejoinAfterKick::Find(std::string_view name) {
  for (const auto& channel : channels_)
    if (host_.SameName(channel->name, name)) return channel.get();
  return nullptr;
}

void RejoinAfterKick::AfterLine(const Message& message, bool registered) {
  retired_.clear();
  if (!policy_ || !registered) return;
  const std::string_view command = message.Command();
  if (command == "KICK") {
    if (host_.SameName(message.Param(1), host_.CurrentNick())) Kicked(message.Param(0));
  } else if (command == "JOIN") {
    if (!host_.SameName(message.Nick(), host_.CurrentNick())) return;
    if (Channel* channel = Find(message.Param(0))) channel->joined = services_.Now();
  } else if (const std::int16_t number = JoinRefusal(command)) {
    Channel* channel = Find(message.Param(1));
    if (!channel || channel->attempts == 0 || channel->pending) return;
    host_.PolicyEvents().RejoinRefused(channel->name, number, message.Param(message.ParamCount() - 1));
    Schedule(*channel);
  }
}

void RejoinAfterKick::Kicked(std::string_view name) {
  Channel* channel = Find(name);
  if (!channel) {
    if (name.empty() || channels_.size() >= kMaxChannels) return;
    channels_.push_back(std::make_unique<Channel>());
    channel = channels_.back().get();
    channel->name.assign(name);
  }
  if (channel->pending) return;
  // A rejoin that kept us in for a while worked; this KICK starts the count over.
  if (channel->attempts > 0 && services_.Now() - channel->joined >= policy_->held) channel->attempts = 0;
  Schedule(*channel);
}

void RejoinAfterKick::Schedule(Channel& channel) {
  if (channel.attempts >= policy_->attempts) {
    host_.PolicyEvents().RejoinGivenUp(channel.name, channel.attempts);
    return;
  }
  const auto delay = policy_->delay * (1u << std::min(channel.attempts, 10u));
  ++channel.attempts;
  channel.pending = true;
  if (!channel.timer) channel.timer = services_.CreateTimer();
  channel.timer->Start(delay, [this, name = channel.name, generation = generation_] {
    if (generation != generation_) return;
    Channel* found = Find(name);
    if (!found) return;
    found->pending = false;
    host_.SendPolicyLine("JOIN " + found->name);
  });
  host_.PolicyEvents().Rejoining(channel.name, static_cast<std::int64_t>(delay.count()), channel.attempts);
}

}  // namespace tavlo::client
