// The sender's acknowledgement window: how much may go out, how counts are
// read (split, wrapped past 4 GiB, from either start of a resumed file), and
// what is ignored.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tavlo/dcc_ack_window.hpp"
#include "tavlo/dcc_acknowledgement.hpp"

namespace {

using tavlo::DccAckWindow;

std::array<std::uint8_t, 4> Count(std::uint64_t total) { return tavlo::DccAcknowledgement(total); }

TEST(DccAckWindow, SendsNoMoreThanTheWindowAheadOfTheCounts) {
  DccAckWindow window(0, 10000, 4096);
  EXPECT_EQ(window.Sendable(), 4096u);
  window.Sent(4096);
  EXPECT_EQ(window.Sendable(), 0u);
  EXPECT_TRUE(window.Take(Count(1000)));
  EXPECT_EQ(window.Sendable(), 1000u);
  window.Sent(1000);
  EXPECT_TRUE(window.Take(Count(5096)));
  EXPECT_EQ(window.Sendable(), 4096u);
  window.Sent(4096);
  EXPECT_TRUE(window.Take(Count(9000)));
  EXPECT_EQ(window.Sendable(), 808u);  // only the file's end is left
  window.Sent(808);
  EXPECT_EQ(window.Sendable(), 0u);
  EXPECT_FALSE(window.Complete());
  EXPECT_TRUE(window.Take(Count(10000)));
  EXPECT_TRUE(window.Complete());
}

TEST(DccAckWindow, CountsSplitAcrossArrivalsAndSeveralInOne) {
  DccAckWindow window(0, 1 << 20, 1 << 20);
  window.Sent(1 << 20);
  std::vector<std::uint8_t> stream;
  for (std::uint64_t total : {100u, 200u, 300u}) {
    const auto bytes = Count(total);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  // Arrivals of 1, 2, 5 and 4 bytes.
  EXPECT_FALSE(window.Take(std::span(stream).subspan(0, 1)));
  EXPECT_FALSE(window.Take(std::span(stream).subspan(1, 2)));
  EXPECT_TRUE(window.Take(std::span(stream).subspan(3, 5)));
  EXPECT_EQ(window.Acknowledged(), 200u);
  EXPECT_TRUE(window.Take(std::span(stream).subspan(8, 4)));
  EXPECT_EQ(window.Acknowledged(), 300u);
}

TEST(DccAckWindow, CountsWrapPastFourGiB) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::uint64_t size = 5 * kGiB + 123;
  DccAckWindow window(0, size, 8 * 1024 * 1024);
  std::uint64_t sent = 0;
  while (sent < size) {
    const std::uint64_t step = window.Sendable();
    window.Sent(step);
    sent += step;
    ASSERT_TRUE(window.Take(Count(sent)));  // the count wraps modulo 2^32
    ASSERT_EQ(window.Acknowledged(), sent);
  }
  EXPECT_TRUE(window.Complete());
}

TEST(DccAckWindow, IgnoresCountsThatGoBackOrRunAhead) {
  DccAckWindow window(0, 100000, 100000);
  window.Sent(50000);
  EXPECT_TRUE(window.Take(Count(30000)));
  EXPECT_FALSE(window.Take(Count(20000)));   // back
  EXPECT_FALSE(window.Take(Count(30000)));   // the same again
  EXPECT_FALSE(window.Take(Count(60000)));   // beyond what was sent
  EXPECT_EQ(window.Acknowledged(), 30000u);
  EXPECT_FALSE(window.Complete());
}

TEST(DccAckWindow, AResumedFileIsCountedFromEitherStart) {
  struct Case {
    const char* who;
    std::uint64_t firstCount, laterCount;
  };
  // 1 MiB resumed at 600,000: mIRC and irssi count file positions, others
  // count only the bytes of this connection.
  const Case cases[] = {
      {"from the file's start", 600000 + 1000, 1048576},
      {"from the resume position", 1000, 1048576 - 600000},
  };
  for (const Case& c : cases) {
    DccAckWindow window(600000, 1048576, 1 << 20);
    EXPECT_EQ(window.Position(), 600000u) << c.who;
    window.Sent(1048576 - 600000);
    EXPECT_TRUE(window.Take(Count(c.firstCount))) << c.who;
    EXPECT_EQ(window.Acknowledged(), 1000u) << c.who;
    EXPECT_FALSE(window.Complete()) << c.who;
    EXPECT_TRUE(window.Take(Count(c.laterCount))) << c.who;
    EXPECT_TRUE(window.Complete()) << c.who;
  }
}

}  // namespace
