#pragma once

#include <cstdint>

namespace tavlo {

/// What a mode change concerns (ModeStatus).
enum class Mode : std::int32_t { ModeForServer = 0, ModeForNick = 1, ModeForChannel = 2 };

/// Which channel state a ChannelStatus event carries.
enum class Status : std::int32_t { stCreation = 0, stMode = 1, stTopic = 2, stSetBy = 3, stPeople = 4 };

/// The kind of a DCC offer (RequestDCC).
enum class Request : std::int32_t { DCC_CHAT = 0, DCC_RECV = 1 };

const char* ToString(Mode value);
const char* ToString(Status value);
const char* ToString(Request value);

}  // namespace tavlo
