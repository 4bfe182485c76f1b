#include "tavlo-bot/bot_channels.hpp"

#include "tavlo-bot/network_policies.hpp"

namespace tavlo::bot {

BotChannels::BotChannels(iRC& irc, EventLog& log, const BotConfig& config) : irc_(irc), log_(log), config_(config) {
  irc_.SetReconnectPolicy(BotReconnectPolicy(config_, {}));
  irc_.SetRejoinPolicy(BotRejoinPolicy(config_));
}

void BotChannels::Set(std::vector<std::string> channels) {
  irc_.SetReconnectPolicy(BotReconnectPolicy(config_, std::move(channels)));
}

bool BotChannels::HasStanding(std::string_view nick, ServeAllow allow) const {
  return bot::HasStanding(irc_.State(), nick, allow);
}

void BotChannels::Kick(std::string_view sender, std::string_view channel, std::string_view nick,
                       std::string_view reason) {
  if (irc_.SameNick(nick, irc_.Nick()))
    log_.Bot("Kicked", {{"Channel", channel}, {"By", sender}, {"Reason", reason}});
}

void BotChannels::Rejoining(std::string_view channel, std::int64_t delayMs, std::uint32_t attempt) {
  log_.Bot("Rejoining", {{"Channel", channel}, {"DelayMs", delayMs}, {"Attempt", std::uint64_t{attempt}}});
}

void BotChannels::RejoinRefused(std::string_view channel, std::int16_t number, std::string_view message) {
  log_.Bot("RejoinRefused", {{"Channel", channel}, {"Reply", std::to_string(number)}, {"Message", message}});
}

void BotChannels::RejoinGivenUp(std::string_view channel, std::uint32_t attempts) {
  log_.Bot("RejoinGivenUp", {{"Channel", channel}, {"Attempts", std::uint64_t{attempts}}});
}

}  // namespace tavlo::bot
