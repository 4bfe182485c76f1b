#pragma once
/// \file
/// The zone used to turn Unix times into local date and time text.

#include <cstdint>
#include <memory>

namespace tavlo::platform {

/// A time zone as the components use it: the offset from UTC at an instant.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  /// Minutes with UTC = local time + bias (a zone one hour east of UTC has -60),
  /// for the offset in force at the given UTC instant.
  virtual std::int32_t BiasAtUtc(std::int64_t unixSeconds) const = 0;
  /// The same, for a local wall-clock time given as seconds since 1970-01-01
  /// 00:00:00 local time.
  virtual std::int32_t BiasAtLocal(std::int64_t localSeconds) const = 0;
};

/// A zone with one offset all year.
class FixedTimeZone final : public TimeZone {
 public:
  /// A zone with UTC = local time + `biasMinutes` all year.
  explicit FixedTimeZone(std::int32_t biasMinutes) : bias_(biasMinutes) {}
  std::int32_t BiasAtUtc(std::int64_t) const override { return bias_; }
  std::int32_t BiasAtLocal(std::int64_t) const override { return bias_; }

 private:
  std::int32_t bias_;
};

/// The machine's zone (TZ / /etc/localtime), daylight saving included. A
/// change of TZ is seen at the next call, a changed zone file within a second.
/// Keeps a small cache, so one object is used on one thread at a time.
class SystemTimeZone final : public TimeZone {
 public:
  SystemTimeZone();
  ~SystemTimeZone() override;
  std::int32_t BiasAtUtc(std::int64_t unixSeconds) const override;
  std::int32_t BiasAtLocal(std::int64_t localSeconds) const override;

 private:
  struct Cache;
  long OffsetAt(std::int64_t unixSeconds) const;
  std::unique_ptr<Cache> cache_;
};

}  // namespace tavlo::platform
