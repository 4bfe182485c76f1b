// The one place the tracker meets the dispatcher's scan of a line.
#include "client/parsed_message.hpp"
#include "client/state/line.hpp"

namespace tavlo::client::state {
namespace {

void AddWords(Line& line, std::string_view text) {
  while (line.count < Line::kMaxParams) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty()) return;
    if (text.front() == ':') {
      line.params[line.count++] = text.substr(1);
      return;
    }
    const std::size_t space = text.find(' ');
    line.params[line.count++] = text.substr(0, space);
    if (space == std::string_view::npos) return;
    text.remove_prefix(space);
  }
}

}  // namespace

Line FromParsed(const ParsedMessage& message) {
  Line line;
  line.command = message.Command();
  if (message.PrefixHasBang()) {
    line.nick = message.Nick();
    const std::string_view mask = message.Mask();
    const std::size_t at = mask.find('@');
    line.user = mask.substr(0, at);
    if (at != std::string_view::npos) line.host = mask.substr(at + 1);
  } else {
    line.nick = message.Prefix();
  }
  // The cut's middle field is the first parameter; a leading colon makes it
  // the final one, holding the rest of the line.
  const std::string_view middle = message.RawMiddle();
  if (!middle.empty() && middle.front() == ':') {
    std::string_view rest = middle.substr(1);
    if (!message.RawTrailing().empty()) {
      // The final parameter runs on over the trailing text: both are views
      // into the same line.
      rest = std::string_view(rest.data(),
                              static_cast<std::size_t>(message.RawTrailing().data() + message.RawTrailing().size() - rest.data()));
    }
    line.params[line.count++] = rest;
    return line;
  }
  if (!middle.empty()) line.params[line.count++] = middle;
  AddWords(line, message.RawTrailing());
  return line;
}

}  // namespace tavlo::client::state
