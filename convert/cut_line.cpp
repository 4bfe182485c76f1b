#include "convert/line_end.hpp"
#include "tavlo/text.hpp"

namespace tavlo::convert {

LineCut CutLine(std::string_view text) {
  const std::size_t at = FindLineEnd(text.data(), 0, text.size());
  if (at == text.size()) return {text, text.substr(at), text.substr(at)};
  const std::size_t length = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  return {text.substr(0, at), text.substr(at, length), text.substr(at + length)};
}

}  // namespace tavlo::convert
