#pragma once
/// \file
/// Text helpers shared by the components: DCC addresses, Unix times,
/// durations in words, and removing one character from a text.
///
/// All of them are pure functions of their arguments: no locale, no global
/// state, safe to call from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "tavlo/time_zone.hpp"

namespace tavlo::convert {

/// The address as four decimal octets joined by ".", most significant octet
/// first: 0x7F000001 gives "127.0.0.1".
std::string LongToAddress(std::uint32_t address);

/// Both directions between Unix seconds and local date and time text.
///
/// A numeric text gives "ddd mmm dd yyyy hh:mm:ss" (English names, the year
/// always four digits), local time = UTC - zone.BiasAtUtc(n) minutes.
/// Numeric means: spaces, an optional sign, decimal digits, optionally "."
/// and more digits, spaces. A fraction is floored, so "-0.5" is the second
/// before the epoch.
///
/// Any other text is read as a local date and time and gives the Unix seconds
/// as decimal text, local + zone.BiasAtLocal(local) minutes, which undoes the
/// numeric direction. Readable forms (month and weekday names in English,
/// full or three letters, any case; runs of spaces between the words):
///   "January 2 1970 00:00:00", "Jan 2, 1970 00:00:00",
///   "Fri Jan 02 1970 00:00:00" (a weekday must match the date),
///   "1970-01-02 00:00:00", "1970-01-02T00:00:00".
/// The time is "h:mm" or "h:mm:ss" on a 24-hour clock and may be left out
/// (midnight).
///
/// Dates are kept to the years 100 to 9999 in both directions. Everything
/// else, overflow included, gives "Invalid date/time format".
std::string FormatUnixTime(std::string_view text, const tavlo::platform::TimeZone& zone);

/// The count in weeks, days, hours, minutes and seconds, each word with a
/// space on both sides: 90061 gives "1 day 1 hour 1 minute 1 second ".
/// Units with a zero count are left out, except the seconds, which are always
/// there, also when zero or negative (negative counts give only seconds).
/// `seconds` is left holding the seconds that remain after the larger units
/// were taken out.
std::string FormatDuration(std::int32_t& seconds);

/// The text with every occurrence of `c` removed.
std::string StripChar(std::string_view text, char c);

}  // namespace tavlo::convert
