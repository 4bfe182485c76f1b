#include "tavlo/irc_enums.hpp"

namespace tavlo {

const char* ToString(Mode value) {
  switch (value) {
    case Mode::ModeForServer: return "ModeForServer";
    case Mode::ModeForNick: return "ModeForNick";
    case Mode::ModeForChannel: return "ModeForChannel";
  }
  return "Mode?";
}

const char* ToString(Status value) {
  switch (value) {
    case Status::stCreation: return "stCreation";
    case Status::stMode: return "stMode";
    case Status::stTopic: return "stTopic";
    case Status::stSetBy: return "stSetBy";
    case Status::stPeople: return "stPeople";
  }
  return "Status?";
}

const char* ToString(Request value) {
  switch (value) {
    case Request::DCC_CHAT: return "DCC_CHAT";
    case Request::DCC_RECV: return "DCC_RECV";
  }
  return "Request?";
}

}  // namespace tavlo
