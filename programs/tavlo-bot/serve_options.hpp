#pragma once
// The command-line options of the file server (--serve-dir and its limits,
// --serve-allow) and of the bot's own DCC offers (--dcc-ports, --dcc-address,
// --dcc-listen).

#include <string>

#include "tavlo-bot/bot_config.hpp"

namespace CLI {
class App;
}

namespace tavlo::bot {

// Adds the options; parsing writes what is given into `bot` (whose values are
// the defaults shown). --dcc-ports is left as its text in `dccPorts`, for
// ParseCommandLine to read as a range once all options are in.
void AddServeOptions(CLI::App& app, BotConfig& bot, std::string& dccPorts);

}  // namespace tavlo::bot
