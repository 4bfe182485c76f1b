// Which DCC offers the bot takes, and how a transfer's progress is shown.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "programs/tavlo-bot/dcc_sessions.hpp"
#include "programs/tavlo-bot/progress.hpp"

namespace {

using tavlo::Request;
using tavlo::bot::ByteText;
using tavlo::bot::DccLimits;
using tavlo::bot::DccOffer;
using tavlo::bot::RefusalReason;
using tavlo::bot::RenderProgress;

struct OfferCase {
  std::string ip;
  std::uint16_t port;
  Request type;
  std::uint64_t size;
  std::size_t open;
  std::optional<std::string> mentions;  // nothing: accepted
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.ip << ":" << c.port << " size " << c.size; }

class RefusalTable : public ::testing::TestWithParam<OfferCase> {};

TEST_P(RefusalTable, Decides) {
  const auto& c = GetParam();
  DccLimits limits;
  limits.maxFileBytes = 1000;
  limits.maxSessions = 2;
  const auto reason = RefusalReason(DccOffer{"alice", "f.bin", c.ip, c.size, c.port, c.type}, limits, c.open);
  if (!c.mentions) {
    EXPECT_FALSE(reason) << *reason;
  } else {
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find(*c.mentions), std::string::npos) << *reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, RefusalTable,
    ::testing::Values(OfferCase{"127.0.0.1", 5000, Request::DCC_CHAT, 0, 0, std::nullopt},
                      OfferCase{"10.0.0.1", 65535, Request::DCC_RECV, 1000, 1, std::nullopt},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 0, 0, std::nullopt},  // size unknown: capped
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 1001, 0, "larger"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_CHAT, 0, 2, "sessions"},
                      OfferCase{"0.0.0.0", 5000, Request::DCC_CHAT, 0, 0, "address"},
                      OfferCase{"", 5000, Request::DCC_CHAT, 0, 0, "address"},
                      OfferCase{"127.0.0.1", 0, Request::DCC_RECV, 10, 0, "reverse"},
                      OfferCase{"127.0.0.1", 22, Request::DCC_CHAT, 0, 0, "port 22"},
                      OfferCase{"127.0.0.1", 1023, Request::DCC_CHAT, 0, 0, "port 1023"}));

TEST(RefusalReason, EverythingWhenDccIsOff) {
  DccLimits limits;
  limits.accept = false;
  EXPECT_TRUE(RefusalReason(DccOffer{"a", "", "127.0.0.1", 0, 5000, Request::DCC_CHAT}, limits, 0));
}

TEST(RenderProgress, ShowsBarPercentAndSizes) {
  EXPECT_EQ(RenderProgress("file.bin", 1536 * 1024, 3 * 1024 * 1024, 200),
            "file.bin [##########----------]  50%  1.5 MiB / 3.0 MiB");
  EXPECT_EQ(RenderProgress("file.bin", 3 * 1024 * 1024, 3 * 1024 * 1024, 200),
            "file.bin [####################] 100%  3.0 MiB / 3.0 MiB");
  EXPECT_EQ(RenderProgress("file.bin", 0, 10, 200), "file.bin [--------------------]   0%  0 B / 10 B");
  EXPECT_EQ(RenderProgress("f", 2048, 0, 200), "f  2.0 KiB") << "unknown size";
  EXPECT_EQ(RenderProgress("file.bin", 5, 10, 6), "file.b") << "never wider than the terminal";
  EXPECT_EQ(RenderProgress(std::string(40, 'n'), 0, 0, 200), std::string(24, 'n') + "  0 B");
}

TEST(ByteText, PicksTheUnit) {
  EXPECT_EQ(ByteText(0), "0 B");
  EXPECT_EQ(ByteText(1023), "1023 B");
  EXPECT_EQ(ByteText(1024), "1.0 KiB");
  EXPECT_EQ(ByteText(5ull << 30), "5.0 GiB");
  EXPECT_EQ(ByteText(~0ull), "16777216.0 TiB");
}

}  // namespace
