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

std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace tavlo::client
