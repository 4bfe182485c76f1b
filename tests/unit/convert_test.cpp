#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tavlo/convert.hpp"
#include "tavlo/time_zone.hpp"

namespace {

using tavlo::convert::FormatDuration;
using tavlo::convert::FormatUnixTime;
using tavlo::convert::LongToAddress;
using tavlo::convert::StripChar;
using tavlo::platform::FixedTimeZone;
using tavlo::platform::SystemTimeZone;
using tavlo::platform::TimeZone;

constexpr const char* kInvalid = "Invalid date/time format";

// 2024-03-31 01:00:00 UTC and 2024-10-27 01:00:00 UTC: when Central Europe
// goes to summer time and back.
constexpr std::int64_t kSpringForward = 1711846800;
constexpr std::int64_t kFallBack = 1729990800;

// A zone whose bias changes once, at `switchAt` (UTC). A wall time repeated by
// the change means its first occurrence; one skipped by it is read with the
// bias from before the change.
class SwitchingZone final : public TimeZone {
 public:
  SwitchingZone(std::int64_t switchAt, std::int32_t before, std::int32_t after)
      : switchAt_(switchAt), before_(before), after_(after) {}

  std::int32_t BiasAtUtc(std::int64_t unixSeconds) const override {
    return unixSeconds < switchAt_ ? before_ : after_;
  }
  std::int32_t BiasAtLocal(std::int64_t localSeconds) const override {
    if (localSeconds + std::int64_t{before_} * 60 < switchAt_) return before_;
    if (localSeconds + std::int64_t{after_} * 60 >= switchAt_) return after_;
    return before_;
  }

 private:
  std::int64_t switchAt_;
  std::int32_t before_;
  std::int32_t after_;
};

// ---- LongToAddress ----------------------------------------------------------

TEST(LongToAddress, WritesOctetsMostSignificantFirst) {
  const struct {
    std::uint32_t address;
    const char* text;
  } cases[] = {
      {2130706433u, "127.0.0.1"},
      {static_cast<std::uint32_t>(-1062731519), "192.168.1.1"},
      {16909060u, "1.2.3.4"},
      {static_cast<std::uint32_t>(-16777216), "255.0.0.0"},
      {0u, "0.0.0.0"},
      {0xFFFFFFFFu, "255.255.255.255"},
      {0x0A0A6409u, "10.10.100.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(LongToAddress(c.address), c.text) << c.address;
}

// The platform's own formatter is the reference for every octet width and
// position.
TEST(LongToAddress, AgreesWithInetNtop) {
  for (std::uint64_t value = 0; value <= 0xFFFFFFFFu; value += 999983u) {
    const auto address = static_cast<std::uint32_t>(value);
    in_addr raw{htonl(address)};
    char expected[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &raw, expected, sizeof expected), nullptr);
    ASSERT_EQ(LongToAddress(address), expected) << address;
  }
}

// ---- StripChar -----------------------------------------------------------------

TEST(StripChar, RemovesEveryOccurrenceOfOneCharacter) {
  const struct {
    std::string text;
    char c;
    std::string expected;
  } cases[] = {
      {"PING :x\r", '\r', "PING :x"},
      {"\r\ra\rb\r\r", '\r', "ab"},
      {"\n\n\n", '\n', ""},
      {"", '\n', ""},
      {"no breaks", '\n', "no breaks"},
      {"line\r\n", '\n', "line\r"},
      {std::string("a\0b\0", 4), '\0', "ab"},
      {"\xFF" "a\xFF", '\xFF', "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripChar(c.text, c.c), c.expected) << c.text;
}

// ---- FormatDuration ---------------------------------------------------------

TEST(FormatDuration, WordsAndWhatIsLeftInTheVariable) {
  const struct {
    std::int32_t seconds;
    const char* text;
    std::int32_t left;
  } cases[] = {
      {0, "0 second ", 0},
      {1, "1 second ", 1},
      {2, "2 seconds ", 2},
      {60, "1 minute 0 second ", 0},
      {61, "1 minute 1 second ", 1},
      {120, "2 minutes 0 second ", 0},
      {3600, "1 hour 0 second ", 0},
      {86399, "23 hours 59 minutes 59 seconds ", 59},
      {90061, "1 day 1 hour 1 minute 1 second ", 1},
      {694861, "1 week 1 day 1 hour 1 minute 1 second ", 1},
      {1209600, "2 weeks 0 second ", 0},
      {1209720, "2 weeks 2 minutes 0 second ", 0},
      {2147483647, "3550 weeks 5 days 3 hours 14 minutes 7 seconds ", 7},
      // Negative counts are never a whole unit: only the seconds piece.
      {-5, "-5 second ", -5},
      {-3600, "-3600 second ", -3600},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648 second ", std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : cases) {
    std::int32_t seconds = c.seconds;
    EXPECT_EQ(FormatDuration(seconds), c.text) << c.seconds;
    EXPECT_EQ(seconds, c.left) << c.seconds;
  }
}

// ---- FormatUnixTime: numbers to dates ------------------------------------

TEST(FormatUnixTime, NumbersInFixedZones) {
  const struct {
    const char* text;
    std::int32_t bias;
    const char* expected;
  } cases[] = {
      {"0", 0, "Thu Jan 01 1970 00:00:00"},
      {"963000000", -60, "Fri Jul 07 2000 21:00:00"},
      {"963000000", 300, "Fri Jul 07 2000 15:00:00"},
      {"-1", 0, "Wed Dec 31 1969 23:59:59"},
      {"951782400", 0, "Tue Feb 29 2000 00:00:00"},
      {"  86400  ", 0, "Fri Jan 02 1970 00:00:00"},
      {"+86400", 0, "Fri Jan 02 1970 00:00:00"},
      {"00000086400", 0, "Fri Jan 02 1970 00:00:00"},
      {"1970", 0, "Thu Jan 01 1970 00:32:50"},  // a number of seconds, not a year
      // Fractions are floored.
      {"1.9", 0, "Thu Jan 01 1970 00:00:01"},
      {"-0.5", 0, "Wed Dec 31 1969 23:59:59"},
      {"-1.000", 0, "Wed Dec 31 1969 23:59:59"},
      // The ends of the range, years always in four digits.
      {"-59011459200", 0, "Fri Jan 01 0100 00:00:00"},
      {"253402300799", 0, "Fri Dec 31 9999 23:59:59"},
      {"253402300799", 60, "Fri Dec 31 9999 22:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUnixTime(c.text, FixedTimeZone(c.bias)), c.expected) << c.text;
}

TEST(FormatUnixTime, NumbersBeyondTheRangeAreInvalid) {
  const struct {
    const char* text;
    std::int32_t bias;
  } cases[] = {
      {"253402300800", 0},
      {"253402300799", -60},  // in range as UTC, past 9999 as local time
      {"-59011459201", 0},
      {"-59011459200", 1},
      {"9223372036854775807", 0},
      {"-9223372036854775808", 0},
      {"99999999999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUnixTime(c.text, FixedTimeZone(c.bias)), kInvalid) << c.text;
}

TEST(FormatUnixTime, GarbageIsInvalid) {
  const char* cases[] = {
      "",      "   ",   "seconds", "+",  "-",        "1.",  ".5",           "1e5",     "0x10",
      "1,000", "12 34", "--1",     "1-", "\t1",      "Jan", "one 1970",     "1970-01", "1970-01-02 00:00:00 1",
  };
  for (const char* text : cases) EXPECT_EQ(FormatUnixTime(text, FixedTimeZone(0)), kInvalid) << '"' << text << '"';
}

// The offset is the one in force at the instant, not one for the whole year.
TEST(FormatUnixTime, UsesTheBiasInForceAtTheInstant) {
  const SwitchingZone berlin(kSpringForward, -60, -120);
  const struct {
    std::int64_t unixSeconds;
    const char* expected;
  } cases[] = {
      {kSpringForward - 1, "Sun Mar 31 2024 01:59:59"},
      {kSpringForward, "Sun Mar 31 2024 03:00:00"},
      {kSpringForward - 86400 * 60, "Wed Jan 31 2024 02:00:00"},
      {kSpringForward + 86400 * 60, "Thu May 30 2024 03:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatUnixTime(std::to_string(c.unixSeconds), berlin), c.expected) << c.unixSeconds;
}

// ---- FormatUnixTime: dates to numbers ------------------------------------

TEST(FormatUnixTime, ReadsEveryDateForm) {
  const char* cases[] = {
      "January 2 1970 00:00:00",
      "Jan 2 1970 00:00:00",
      "Fri Jan 02 1970 00:00:00",
      "Friday, January 2, 1970 00:00:00",
      "jAN 2 1970 00:00",
      "JANUARY 02 1970",
      "  Fri   Jan  2   1970   0:00:00  ",
      "1970-01-02 00:00:00",
      "1970-01-02T00:00:00",
      "1970-1-2 00:00",
      "1970-01-02",
  };
  for (const char* text : cases) EXPECT_EQ(FormatUnixTime(text, FixedTimeZone(0)), "86400") << text;
}

TEST(FormatUnixTime, DatesGiveSecondsWithTheBiasAddedBack) {
  const struct {
    const char* text;
    std::int32_t bias;
    const char* expected;
  } cases[] = {
      {"January 1 1970 00:00:00", 0, "0"},
      {"January 2 1970 00:00:00", 0, "86400"},
      {"January 2 1970 00:00:00", -60, "82800"},
      {"January 2 1970 00:00:00", 300, "104400"},
      {"Dec 31 1969 23:59:59", 0, "-1"},
      {"Fri Jul 07 2000 21:00:00", -60, "963000000"},
      {"Fri Jul 07 2000 15:00:00", 300, "963000000"},
      {"Feb 29 2000 00:00:00", 0, "951782400"},
      {"Jan 1 100 00:00:00", 0, "-59011459200"},
      {"Fri Jan 01 0100 00:00:00", 0, "-59011459200"},
      {"9999-12-31 23:59:59", 0, "253402300799"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUnixTime(c.text, FixedTimeZone(c.bias)), c.expected) << c.text;
}

TEST(FormatUnixTime, UnreadableOrImpossibleDatesAreInvalid) {
  const char* cases[] = {
      "Feb 29 1900 00:00:00",       // not a leap year
      "Feb 30 2000",                // no such day
      "Jan 32 1970",                //
      "Jan 0 1970",                 //
      "Thu Jan 02 1970 00:00:00",   // 2 January 1970 was a Friday
      "Jan 2 99 00:00:00",          // before the year 100
      "Jan 2 10000 00:00:00",       // after 9999
      "Jan 2 1970 24:00:00",        // 24-hour clock only
      "Jan 2 1970 12:60",           //
      "Jan 2 1970 12:00:60",        //
      "Jan 2 1970 12",              // a time needs minutes
      "Jan 2 1970 1:2",             //
      "Jan 2 1970 00:00:00 PM",     //
      "Jan 2 1970 00:00:00.5",      //
      "1970-13-01",                 //
      "1970-01-02T00:00:00Z",       // a UTC time is not a local one
      "1970-01-02 T00:00:00",       //
      "70-01-02",                   //
      "2 January 1970",             //
      "Janu 2 1970",                //
      "Ja 2 1970",                  //
      "Jan2 1970",                  //
      "Fri",                        //
      "Fri Jan",                    //
      "Jan 2",                      //
  };
  for (const char* text : cases) EXPECT_EQ(FormatUnixTime(text, FixedTimeZone(0)), kInvalid) << text;
}

// Reading back what the numeric direction wrote gives the same number, in
// fixed zones and across a change of offset.
TEST(FormatUnixTime, DateTextReadsBackAsTheSameNumber) {
  const FixedTimeZone utc(0), east(-330), west(600);
  const SwitchingZone spring(kSpringForward, -60, -120), autumn(kFallBack, -120, -60);
  const TimeZone* zones[] = {&utc, &east, &west, &spring, &autumn};

  std::vector<std::int64_t> instants;
  for (std::int64_t n = -59011459200 + 86400; n < 253402300799 - 86400; n += 7777777)  // the whole range
    instants.push_back(n);
  for (const std::int64_t change : {kSpringForward, kFallBack})
    for (std::int64_t n = change - 7200; n <= change + 7200; n += 450) instants.push_back(n);

  for (const TimeZone* zone : zones) {
    for (const std::int64_t n : instants) {
      // In autumn's repeated hour two instants share one wall time; only the
      // first can come back.
      if (zone == &autumn && n >= kFallBack && n < kFallBack + 3600) continue;
      const std::string date = FormatUnixTime(std::to_string(n), *zone);
      ASSERT_NE(date, kInvalid) << n;
      ASSERT_EQ(FormatUnixTime(date, *zone), std::to_string(n)) << date;
    }
  }
}

TEST(FormatUnixTime, WallTimesAroundAChangeOfOffset) {
  const SwitchingZone spring(kSpringForward, -60, -120), autumn(kFallBack, -120, -60);
  // The repeated hour: both instants show the same wall time, which reads
  // back as the first.
  EXPECT_EQ(FormatUnixTime(std::to_string(kFallBack - 1800), autumn), "Sun Oct 27 2024 02:30:00");
  EXPECT_EQ(FormatUnixTime(std::to_string(kFallBack + 1800), autumn), "Sun Oct 27 2024 02:30:00");
  EXPECT_EQ(FormatUnixTime("Sun Oct 27 2024 02:30:00", autumn), std::to_string(kFallBack - 1800));
  // The skipped hour: no instant shows 02:30; the zone's choice of bias is
  // applied as given.
  EXPECT_EQ(FormatUnixTime("Sun Mar 31 2024 02:30:00", spring), std::to_string(kSpringForward + 1800));
}

// ---- SystemTimeZone -----------------------------------------------------------

// POSIX zone strings, so no tzdata is needed.
class SystemTimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  static void UseZone(const char* tz) { ::setenv("TZ", tz, 1); }

 private:
  std::optional<std::string> saved_;
};

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST_F(SystemTimeZoneTest, BiasAtUtcFollowsDaylightSaving) {
  const SystemTimeZone zone;
  UseZone(kCentralEurope);
  EXPECT_EQ(zone.BiasAtUtc(kSpringForward - 1), -60);
  EXPECT_EQ(zone.BiasAtUtc(kSpringForward), -120);
  EXPECT_EQ(zone.BiasAtUtc(kFallBack - 1), -120);
  EXPECT_EQ(zone.BiasAtUtc(kFallBack), -60);
  UseZone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(zone.BiasAtUtc(0), 300);
  EXPECT_EQ(zone.BiasAtUtc(963000000), 240);
  UseZone("UTC0");
  EXPECT_EQ(zone.BiasAtUtc(963000000), 0);
}

TEST_F(SystemTimeZoneTest, BiasAtLocalPicksOneOffsetForEveryWallTime) {
  const SystemTimeZone zone;
  UseZone(kCentralEurope);
  const std::int64_t springLocal = kSpringForward + 3600;  // 02:00 local, skipped
  const std::int64_t autumnLocal = kFallBack + 3600;       // 02:00 local, repeated until 03:00
  const struct {
    std::int64_t local;
    std::int32_t bias;
  } cases[] = {
      {springLocal - 1, -60},         // 01:59:59, winter time
      {springLocal + 1800, -60},      // 02:30 does not exist: read as winter time
      {springLocal + 3600, -120},     // 03:00, summer time
      {autumnLocal - 1, -120},        // 01:59:59, summer time
      {autumnLocal + 1800, -120},     // 02:30 happens twice: the first time
      {autumnLocal + 3600, -60},      // 03:00, winter time again
      {autumnLocal + 86400 * 90, -60},
  };
  for (const auto& c : cases) EXPECT_EQ(zone.BiasAtLocal(c.local), c.bias) << c.local;
}

TEST_F(SystemTimeZoneTest, FormatUnixTimeRoundTripsInTheMachineZone) {
  const SystemTimeZone zone;
  UseZone(kCentralEurope);
  EXPECT_EQ(FormatUnixTime("963000000", zone), "Fri Jul 07 2000 22:00:00");
  EXPECT_EQ(FormatUnixTime("0", zone), "Thu Jan 01 1970 01:00:00");
  for (const std::int64_t change : {kSpringForward, kFallBack}) {
    for (std::int64_t n = change - 7200; n <= change + 7200; n += 900) {
      if (change == kFallBack && n >= kFallBack && n < kFallBack + 3600) continue;  // the repeated hour
      EXPECT_EQ(FormatUnixTime(FormatUnixTime(std::to_string(n), zone), zone), std::to_string(n)) << n;
    }
  }
}

}  // namespace
