// Placeholder frame until the handler chain lands: every non-blank line is
// reported as unclaimed.
#include "client/dispatch_context.hpp"
#include "client/tokens.hpp"

namespace tavlo::client {
namespace {
std::string_view DropColon(std::string_view text) {
  return (!text.empty() && text.front() == ':') ? text.substr(1) : text;
}
}  // namespace

void HandleServerMessage(DispatchContext& context, std::string_view prefix, std::string_view command,
                         std::string_view middle, std::string_view trailing) {
  prefix = DropColon(prefix);
  middle = DropColon(middle);
  trailing = DropColon(trailing);
  if (TrimSpaces(prefix).empty() && TrimSpaces(command).empty() && TrimSpaces(middle).empty() &&
      TrimSpaces(trailing).empty())
    return;
  context.Events().ReadData(prefix, command, middle, trailing);
}

}  // namespace tavlo::client
