#pragma once
// FormatUnixTime's and FormatDuration's texts written into a caller's
// buffer: the receive path builds events from them and must take nothing
// from the heap per line. Internal: not installed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavlo/time_zone.hpp"

namespace tavlo::convert {

// Room for every text FormatUnixTime gives: a 24-byte date, the 24-byte
// invalid-date text, or a number of at most 20 bytes.
inline constexpr std::size_t kUnixTimeTextSize = 24;
std::string_view FormatUnixTimeInto(char (&out)[kUnixTimeTextSize], std::string_view text,
                                    const tavlo::platform::TimeZone& zone);

// Room for the longest duration: four units and the seconds, each with up to
// 11 bytes of count (a negative int32 is passed through to the seconds).
inline constexpr std::size_t kDurationTextSize = 96;
std::string_view FormatDurationInto(char (&out)[kDurationTextSize], std::int32_t& seconds);

}  // namespace tavlo::convert
