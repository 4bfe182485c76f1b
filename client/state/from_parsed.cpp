// The one place the tracker meets the dispatcher's scan of a line.
#include "client/parsed_message.hpp"
#include "client/state/line.hpp"

namespace tavlo::client::state {

Line FromParsed(const ParsedMessage& message) {
  Line line;
  const Message* full = message.Full();
  if (full == nullptr) {
    line.command = message.Command();
    return line;
  }
  line.nick = full->Nick();
  line.user = full->User();
  line.host = full->Host();
  line.command = full->Command();
  line.count = full->ParamCount();
  for (std::size_t i = 0; i < line.count; ++i) line.params[i] = full->Param(i);
  return line;
}

}  // namespace tavlo::client::state
