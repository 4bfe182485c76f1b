#pragma once
// The command-line options of the DCC limits.

#include "tavlo-bot/dcc_limits.hpp"

namespace CLI {
class App;
}

namespace tavlo::bot {

// Adds the options; parsing writes what is given into `limits` (whose values
// are the defaults shown).
void AddDccLimitOptions(CLI::App& app, DccLimits& limits);

}  // namespace tavlo::bot
