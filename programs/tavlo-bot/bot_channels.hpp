#pragma once
// The bot's channels, one part of the bot. Joining them after each welcome
// and again after a KICK is the component's (its reconnect and rejoin
// policies, set here); who is in them, with which standing, is the
// component's tracked state, which this part reads for --serve-allow. What
// the policies do goes to the log from here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo-bot/bot_config.hpp"
#include "tavlo-bot/event_log.hpp"
#include "tavlo-bot/serve_allow.hpp"

namespace tavlo::bot {

class BotChannels {
 public:
  BotChannels(iRC& irc, EventLog& log, const BotConfig& config);

  // The channels to join once registered, on every connection.
  void Set(std::vector<std::string> channels);
  // Whether `nick` has `allow`'s standing in one of the channels the bot is in.
  bool HasStanding(std::string_view nick, ServeAllow allow) const;

  // A KICK seen while on the network: the bot's own is logged.
  void Kick(std::string_view sender, std::string_view channel, std::string_view nick, std::string_view reason);
  void Rejoining(std::string_view channel, std::int64_t delayMs, std::uint32_t attempt);
  void RejoinRefused(std::string_view channel, std::int16_t number, std::string_view message);
  void RejoinGivenUp(std::string_view channel, std::uint32_t attempts);

 private:
  iRC& irc_;
  EventLog& log_;
  const BotConfig& config_;
};

}  // namespace tavlo::bot
