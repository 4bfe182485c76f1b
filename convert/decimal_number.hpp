#pragma once
// Whole decimal numbers read from text that came from outside (a server, a
// peer, a command line). Internal: not installed.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace tavlo::convert {

// The whole of `text` as a number of type T: decimal digits, with one
// leading '-' only when T is signed. No spaces, no '+', no fraction; a value
// that does not fit T is no number.
template <class T>
constexpr std::optional<T> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  T value{};
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value);
  if (error != std::errc{} || end != last) return std::nullopt;
  return value;
}

}  // namespace tavlo::convert
