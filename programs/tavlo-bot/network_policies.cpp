#include "tavlo-bot/network_policies.hpp"

#include "tavlo-bot/bot_config.hpp"

namespace tavlo::bot {

ReconnectPolicy BotReconnectPolicy(const BotConfig& config, std::vector<std::string> channels) {
  ReconnectPolicy policy;
  policy.firstDelay = std::chrono::seconds(1);
  policy.factor = 2;
  policy.maxDelay = std::chrono::seconds(60);
  // One bot per network: no crowd to spread, and the log's waits stay exact.
  policy.jitter = 0;
  policy.throttleFloor = config.throttleFloor;
  policy.resetAfter = config.backoffReset;
  policy.channels = std::move(channels);
  return policy;
}

RejoinPolicy BotRejoinPolicy(const BotConfig& config) {
  return RejoinPolicy{config.rejoinDelay, config.rejoinAttempts, config.rejoinHeld};
}

NickRegainPolicy BotNickRegainPolicy(const BotConfig& config, std::string wantedNick) {
  return NickRegainPolicy{std::move(wantedNick), config.regainNickInterval, config.nickTryGap};
}

}  // namespace tavlo::bot
