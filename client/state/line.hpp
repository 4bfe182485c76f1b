#pragma once
// A received line as the state tracker reads it: the component's one scan of
// it (tavlo::Message: source parts, command, parameters with the final one
// without its colon). The tracker reads nothing else of the line.

#include <string_view>

#include "tavlo/message.hpp"

namespace tavlo::client::state {

using Line = Message;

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
