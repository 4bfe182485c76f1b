#include "tavlo/convert.hpp"

namespace tavlo::convert {

std::string StripChar(std::string_view text, char c) {
  std::string result;
  result.reserve(text.size());
  for (const char ch : text)
    if (ch != c) result.push_back(ch);
  return result;
}

}  // namespace tavlo::convert
