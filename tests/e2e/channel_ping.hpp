#pragma once
// A user on the server who joins the bot's channel and asks it "!ping".

#include <string>

#include "ngircd_server.hpp"

namespace tavlo::testing {

// Whether the bot (nick "tavlo-bot") answers "!ping" in `channel` with
// "pong", asked by a user on the server's plain port within a few seconds.
bool BotAnswersChannelPing(const NgircdServer& server, const std::string& channel);

}  // namespace tavlo::testing
