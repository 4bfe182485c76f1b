#include "tavlo/time_zone.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace tavlo::platform {
namespace {

// Seconds east of UTC in force at the instant; 0 where the C library cannot
// tell (an instant beyond what struct tm holds).
long LibraryOffsetAt(std::int64_t unixSeconds) {
  if (unixSeconds < std::numeric_limits<std::time_t>::min() || unixSeconds > std::numeric_limits<std::time_t>::max())
    return 0;
  const auto instant = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  if (localtime_r(&instant, &parts) == nullptr) return 0;
  return parts.tm_gmtoff;
}

std::int32_t BiasFromOffset(long offsetSeconds) { return static_cast<std::int32_t>(-offsetSeconds / 60); }

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t CoarseMonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// tzset() stats the zone file on every call (2.4 us), and localtime_r walks
// the zone's rules; both are paid only when something may have changed:
// - TZ counts at once when it changes: setenv, putenv and unsetenv replace
//   entries of `environ` (they never rewrite an entry's text), so while the
//   array holds the same pointers TZ is what it was, and getenv (a scan that
//   compares names, the costliest part here) runs only after a change;
// - the zone file is looked at again (tzset) at most once a second;
// - the offset of one hour is kept when it is the same at the hour's first
//   and last second (no zone changes its offset twice within an hour).
struct SystemTimeZone::Cache {
  bool haveTz = false;
  std::string tz;
  std::int64_t nextReloadMs = std::numeric_limits<std::int64_t>::min();
  // Direct-mapped by hour: a local-time look-up touches three hours.
  struct Hour {
    std::int64_t hour = std::numeric_limits<std::int64_t>::min();
    long offset = 0;
  };
  Hour hours[8];

  std::vector<char*> environment;  // the entries of `environ` when TZ was last read

  bool EnvironmentChanged() const {
    char** entries = environ;
    if (entries == nullptr) return !environment.empty();
    for (std::size_t i = 0; i < environment.size(); ++i)
      if (entries[i] != environment[i]) return true;
    return entries[environment.size()] != nullptr;
  }

  void Refresh() {
    const bool environmentChanged = EnvironmentChanged();
    bool tzChanged = false;
    if (environmentChanged) {
      const char* now = std::getenv("TZ");
      tzChanged = (now != nullptr) != haveTz || (now != nullptr && tz != now);
      haveTz = now != nullptr;
      tz = now ? now : "";
      environment.clear();
      for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment.push_back(*e);
    }
    const std::int64_t nowMs = CoarseMonotonicMs();
    if (!tzChanged && nowMs < nextReloadMs) return;
    tzset();
    nextReloadMs = nowMs + 1000;
    for (auto& h : hours) h = Hour{};
  }
};

SystemTimeZone::SystemTimeZone() : cache_(std::make_unique<Cache>()) {}
SystemTimeZone::~SystemTimeZone() = default;

long SystemTimeZone::OffsetAt(std::int64_t unixSeconds) const {
  constexpr std::int64_t kHour = 3600;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 2;
  if (unixSeconds < -kLimit || unixSeconds > kLimit) return LibraryOffsetAt(unixSeconds);
  const std::int64_t hour = FloorDiv(unixSeconds, kHour);
  auto& slot = cache_->hours[static_cast<std::uint64_t>(hour) % std::size(cache_->hours)];
  if (slot.hour == hour) return slot.offset;
  const long first = LibraryOffsetAt(hour * kHour);
  const long last = LibraryOffsetAt(hour * kHour + kHour - 1);
  if (first != last) return LibraryOffsetAt(unixSeconds);  // the offset changes within this hour
  slot = {hour, first};
  return first;
}

std::int32_t SystemTimeZone::BiasAtUtc(std::int64_t unixSeconds) const {
  cache_->Refresh();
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
  cache_->Refresh();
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
