#include <array>
#include <charconv>
#include <cstring>

#include "convert/time_text.hpp"
#include "tavlo/convert.hpp"

namespace tavlo::convert {
namespace {

struct Unit {
  std::int32_t size;
  std::string_view plural;
  std::string_view singular;
};

constexpr std::array<Unit, 4> kUnits{{
    {604800, " weeks ", " week "},
    {86400, " days ", " day "},
    {3600, " hours ", " hour "},
    {60, " minutes ", " minute "},
}};

// Appends at `at`, which the caller's buffer has room after.
char* AppendCount(char* at, std::int32_t count, std::string_view plural, std::string_view singular) {
  at = std::to_chars(at, at + 12, count).ptr;
  const std::string_view unit = count > 1 ? plural : singular;
  std::memcpy(at, unit.data(), unit.size());
  return at + unit.size();
}

}  // namespace

// Callers read `seconds` afterwards as "what is left below a minute", so it
// is updated as each unit is taken out. A negative count is never at least a
// unit's size, so it passes through to the seconds piece unchanged, and
// nothing here can overflow: every step only makes a non-negative n smaller.
std::string_view FormatDurationInto(char (&out)[kDurationTextSize], std::int32_t& seconds) {
  char* at = out;
  for (const Unit& unit : kUnits) {
    if (seconds >= unit.size) {
      const std::int32_t count = seconds / unit.size;
      seconds -= count * unit.size;
      at = AppendCount(at, count, unit.plural, unit.singular);
    }
  }
  at = AppendCount(at, seconds, " seconds ", " second ");
  return {out, static_cast<std::size_t>(at - out)};
}

std::string FormatDuration(std::int32_t& seconds) {
  char out[kDurationTextSize];
  return std::string(FormatDurationInto(out, seconds));
}

}  // namespace tavlo::convert
