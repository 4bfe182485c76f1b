#include "tavlo-bot/bot_nick.hpp"

#include "tavlo-bot/commands.hpp"

namespace tavlo::bot {

void BotNick::ServerNickLength(std::string_view value) { length_ = ParseNickLength(value); }

std::string BotNick::Taken() {
  stage_ = Stage::StandIn;
  return AlternateNick(wanted_, ++attempt_, length_);
}

}  // namespace tavlo::bot
