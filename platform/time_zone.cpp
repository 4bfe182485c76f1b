#include "tavlo/time_zone.hpp"

#include <time.h>

#include <ctime>
#include <limits>

namespace tavlo::platform {
namespace {

// Seconds east of UTC in force at the instant; 0 where the C library cannot
// tell (an instant beyond what struct tm holds).
long OffsetAt(std::int64_t unixSeconds) {
  if (unixSeconds < std::numeric_limits<std::time_t>::min() || unixSeconds > std::numeric_limits<std::time_t>::max())
    return 0;
  const auto instant = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  if (localtime_r(&instant, &parts) == nullptr) return 0;
  return parts.tm_gmtoff;
}

std::int32_t BiasFromOffset(long offsetSeconds) { return static_cast<std::int32_t>(-offsetSeconds / 60); }

}  // namespace

// tzset() on every call so a changed TZ is seen, as the zone is meant to be
// read anew each time; glibc makes it cheap when TZ has not changed.
std::int32_t SystemTimeZone::BiasAtUtc(std::int64_t unixSeconds) const {
  tzset();
  return BiasFromOffset(OffsetAt(unixSeconds));
}

// A wall-clock time L belongs to the instant u with u + offset(u) = L. Zones
// change their offset rarely, so the offsets in force a day before and a day
// after L give the only candidates; each is kept if it maps back to L.
// - Both fit (L was repeated when the clocks went back): the first
//   occurrence, the earlier instant.
// - One fits: that one.
// - Neither (L was skipped when the clocks went forward): the offset from
//   before the change, so 02:30 on a spring-forward night reads as 03:30 in
//   the new offset.
std::int32_t SystemTimeZone::BiasAtLocal(std::int64_t localSeconds) const {
  tzset();
  constexpr std::int64_t kDay = 86400;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 2;
  if (localSeconds < -kLimit || localSeconds > kLimit) return BiasFromOffset(OffsetAt(localSeconds));

  const long before = OffsetAt(localSeconds - kDay);
  const long after = OffsetAt(localSeconds + kDay);
  const std::int64_t instantBefore = localSeconds - before;
  const std::int64_t instantAfter = localSeconds - after;
  const bool beforeFits = OffsetAt(instantBefore) == before;
  const bool afterFits = OffsetAt(instantAfter) == after;

  if (beforeFits && afterFits) return BiasFromOffset(instantBefore <= instantAfter ? before : after);
  if (afterFits) return BiasFromOffset(after);
  return BiasFromOffset(before);
}

}  // namespace tavlo::platform
