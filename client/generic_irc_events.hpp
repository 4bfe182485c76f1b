#pragma once
// GenericIrcEvents is public (tavlo/generic_irc_events.hpp); the library's
// own code and tests name it from here as well.
#include "tavlo/generic_irc_events.hpp"

namespace tavlo::client {
using tavlo::GenericIrcEvents;
using tavlo::IrcEventInfo;
using tavlo::ParameterNames;
}  // namespace tavlo::client
