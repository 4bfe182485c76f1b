#pragma once
// The component's network policies as the bot sets them: reconnect with
// exact doubling waits (the log shows them), rejoin after a KICK, nick regain.

#include <string>
#include <vector>

#include "tavlo/network_policies.hpp"

namespace tavlo::bot {

struct BotConfig;

ReconnectPolicy BotReconnectPolicy(const BotConfig& config, std::vector<std::string> channels);
RejoinPolicy BotRejoinPolicy(const BotConfig& config);
NickRegainPolicy BotNickRegainPolicy(const BotConfig& config, std::string wantedNick);

}  // namespace tavlo::bot
