#pragma once
// Whatever a server or peer sends, a handler's failure is logged and the bot
// goes on: every handler of the bot's parts runs its work through this.

#include <exception>
#include <string_view>

#include "tavlo-bot/event_log.hpp"

namespace tavlo::bot {

template <typename F>
void Guarded(EventLog& log, std::string_view event, F&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    log.Bot("HandlerFailed", {{"Event", event}, {"What", error.what()}});
  }
}

}  // namespace tavlo::bot
