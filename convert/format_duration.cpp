#include <array>
#include <charconv>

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

void AppendCount(std::string& out, std::int32_t count, std::string_view plural, std::string_view singular) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  out.append(digits, end);
  out.append(count > 1 ? plural : singular);
}

}  // namespace

// Callers read `seconds` afterwards as "what is left below a minute", so it
// is updated as each unit is taken out. A negative count is never at least a
// unit's size, so it passes through to the seconds piece unchanged, and
// nothing here can overflow: every step only makes a non-negative n smaller.
std::string FormatDuration(std::int32_t& seconds) {
  std::string out;
  out.reserve(64);
  for (const Unit& unit : kUnits) {
    if (seconds >= unit.size) {
      const std::int32_t count = seconds / unit.size;
      seconds -= count * unit.size;
      AppendCount(out, count, unit.plural, unit.singular);
    }
  }
  AppendCount(out, seconds, " seconds ", " second ");
  return out;
}

}  // namespace tavlo::convert
