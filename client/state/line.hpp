#pragma once
// A received line as the state tracker reads it: the source's parts, the
// command and the parameters (the final one without its colon). The tracker
// reads nothing else, so where a line's scan comes from is decided in one
// place: FromParsed, the adapter from the dispatcher's ParsedMessage.

#include <array>
#include <cstddef>
#include <string_view>

namespace tavlo::client {
class ParsedMessage;
}

namespace tavlo::client::state {

struct Line {
  static constexpr std::size_t kMaxParams = 15;
  std::string_view nick, user, host;  // nick alone (a server name) when the source has no '!'
  std::string_view command;
  std::array<std::string_view, kMaxParams> params{};
  std::size_t count = 0;

  std::string_view Param(std::size_t index) const { return index < count ? params[index] : std::string_view(); }
};

Line FromParsed(const ParsedMessage& message);

// Calls `each` for every item of a comma-separated list, empty items skipped.
template <class Each>
void ForEachListed(std::string_view list, Each&& each) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (!item.empty()) each(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace tavlo::client::state
