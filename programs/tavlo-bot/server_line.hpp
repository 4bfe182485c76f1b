#pragma once
// The few server lines the bot reads itself, beyond the component's events:
// who was kicked, who changed nick, why a JOIN failed.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tavlo::bot {

// One line taken apart, as views into it. Parameters beyond the first eight
// are left in the last one.
struct ServerLine {
  std::string_view nick;  // of the prefix, up to '!' (the server's name for a server prefix)
  std::string_view command;
  std::array<std::string_view, 8> params{};
  std::size_t paramCount = 0;

  std::string_view Param(std::size_t index) const { return index < paramCount ? params[index] : std::string_view(); }
};

ServerLine ParseServerLine(std::string_view line);

// The replies that refuse a JOIN: full, invite only, banned, bad key, needs
// a registered nick.
bool IsJoinRefusal(std::string_view command);

}  // namespace tavlo::bot
