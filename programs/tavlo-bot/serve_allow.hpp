#pragma once
// Who may use the file server's !files and !get (--serve-allow): anyone, or
// only a user with that standing in one of the bot's channels, as the
// component's tracked state shows it.

#include <optional>
#include <string_view>

#include "tavlo/state.hpp"

namespace tavlo::bot {

enum class ServeAllow {
  Anyone,
  Account,  // logged in to an account (extended-join, account-notify, WHOX)
  Voice,    // voice or any higher prefix mode
  Op,       // operator or any higher prefix mode
};

std::optional<ServeAllow> ParseServeAllow(std::string_view text);
std::string_view ServeAllowName(ServeAllow allow);

// Whether `nick` has at least `allow`'s standing in one channel of `state`.
bool HasStanding(const NetworkState& state, std::string_view nick, ServeAllow allow);

}  // namespace tavlo::bot
