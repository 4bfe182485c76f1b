// Any text, in any zone, gives a date text, a number or the error text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavlo/convert.hpp"
#include "tavlo/time_zone.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t bias = static_cast<std::int8_t>(data[0]) * 15;
  const tavlo::platform::FixedTimeZone zone(bias);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string result = tavlo::convert::FormatUnixTime(text, zone);
  if (result.empty()) __builtin_trap();
  return 0;
}
