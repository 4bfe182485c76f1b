#include "client/tokens.hpp"

namespace tavlo::client {

std::optional<std::string_view> TokenView(std::string_view text, int index, char delimiter) {
  if (index < 1) return std::nullopt;
  std::size_t start = 0;
  for (int k = 1;; ++k) {
    const std::size_t end = text.find(delimiter, start);
    if (k == index) return text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace tavlo::client
