// Which DCC offers the bot takes, and how a transfer's progress is shown.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "programs/tavlo-bot/chat_cool_downs.hpp"
#include "programs/tavlo-bot/dcc_options.hpp"
#include "programs/tavlo-bot/dcc_sessions.hpp"
#include "programs/tavlo-bot/progress.hpp"

namespace {

using tavlo::Request;
using tavlo::bot::ByteText;
using tavlo::bot::DccLimits;
using tavlo::bot::DccOffer;
using tavlo::bot::DccUsage;
using tavlo::bot::RefusalReason;
using tavlo::bot::SenderKey;
using tavlo::bot::TransferLimit;
using tavlo::bot::RenderProgress;

// What is in use when an offer arrives; the server is on loopback unless a
// case says otherwise, as in a test on one machine.
DccUsage Open(std::size_t sessions) {
  DccUsage usage;
  usage.openSessions = sessions;
  usage.serverOnLoopback = true;
  return usage;
}

struct OfferCase {
  std::string ip;
  std::uint16_t port;
  Request type;
  std::uint64_t size;
  DccUsage usage;
  std::optional<std::string> mentions;  // nothing: accepted
  bool allowLoopback = false;
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.ip << ":" << c.port << " size " << c.size; }

// The limits of every case: small numbers, so each case sits at a limit.
DccLimits TableLimits() {
  DccLimits limits;
  limits.maxFileBytes = 1000;
  limits.maxSessions = 3;
  limits.maxSessionsPerSender = 2;
  limits.maxRunBytes = 5000;
  limits.maxSenderBytes = 2000;
  limits.minFreeDiskBytes = 10000;
  return limits;
}

class RefusalTable : public ::testing::TestWithParam<OfferCase> {};

TEST_P(RefusalTable, Decides) {
  const auto& c = GetParam();
  DccLimits limits = TableLimits();
  limits.allowLoopback = c.allowLoopback;
  const auto reason = RefusalReason(DccOffer{"alice", "f.bin", c.ip, c.size, c.port, c.type, "host1"}, limits, c.usage);
  if (!c.mentions) {
    EXPECT_FALSE(reason) << *reason;
  } else {
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find(*c.mentions), std::string::npos) << *reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, RefusalTable,
    ::testing::Values(OfferCase{"127.0.0.1", 5000, Request::DCC_CHAT, 0, Open(0), std::nullopt},
                      OfferCase{"10.0.0.1", 65535, Request::DCC_RECV, 1000, Open(1), std::nullopt},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 0, Open(0), std::nullopt},  // size unknown: capped
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 1001, Open(0), "larger"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_CHAT, 0, Open(3), "sessions"},
                      OfferCase{"0.0.0.0", 5000, Request::DCC_CHAT, 0, Open(0), "address"},
                      OfferCase{"", 5000, Request::DCC_CHAT, 0, Open(0), "address"},
                      OfferCase{"127.0.0.1", 0, Request::DCC_RECV, 10, Open(0), "reverse"},
                      OfferCase{"127.0.0.1", 22, Request::DCC_CHAT, 0, Open(0), "port 22"},
                      OfferCase{"127.0.0.1", 1023, Request::DCC_CHAT, 0, Open(0), "port 1023"}));

DccUsage WithSender(std::size_t sessions, std::uint64_t senderBytes, std::uint64_t runBytes) {
  DccUsage usage = Open(sessions);
  usage.senderSessions = sessions;
  usage.senderBytes = senderBytes;
  usage.runBytes = runBytes;
  return usage;
}

DccUsage WithDisk(std::uint64_t freeBytes) {
  DccUsage usage = Open(0);
  usage.freeDiskBytes = freeBytes;
  return usage;
}

DccUsage RemoteServer() { return DccUsage{}; }

// One sender's share, the run's total and the disk, each just within and
// just past its limit.
INSTANTIATE_TEST_SUITE_P(
    Caps, RefusalTable,
    ::testing::Values(OfferCase{"10.0.0.1", 5000, Request::DCC_CHAT, 0, WithSender(1, 0, 0), std::nullopt},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_CHAT, 0, WithSender(2, 0, 0), "this sender already"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 1000, WithSender(0, 1000, 0), std::nullopt},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 1000, WithSender(0, 1001, 0), "this sender's"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 0, WithSender(0, 2000, 0), "this sender's"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 1000, WithSender(0, 0, 4000), std::nullopt},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 1000, WithSender(0, 0, 4001), "this run"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 0, WithSender(0, 0, 5000), "this run"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_CHAT, 0, WithSender(0, 2000, 5000), std::nullopt},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 1000, WithDisk(11000), std::nullopt},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 1000, WithDisk(10999), "disk"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 0, WithDisk(10000), "disk"}));

// Every spelling of "any address" is refused; loopback only when the
// server is not on loopback itself and the operator did not allow it.
INSTANTIATE_TEST_SUITE_P(
    Addresses, RefusalTable,
    ::testing::Values(OfferCase{"::", 5000, Request::DCC_CHAT, 0, Open(0), "unspecified"},
                      OfferCase{"0:0:0:0:0:0:0:0", 5000, Request::DCC_CHAT, 0, Open(0), "unspecified"},
                      OfferCase{"::ffff:0.0.0.0", 5000, Request::DCC_CHAT, 0, Open(0), "unspecified"},
                      OfferCase{"::ffff:0:0", 5000, Request::DCC_CHAT, 0, Open(0), "unspecified"},
                      OfferCase{"0.1.2.3", 5000, Request::DCC_CHAT, 0, Open(0), "unspecified"},
                      OfferCase{"::10.0.0.1", 5000, Request::DCC_CHAT, 0, Open(0), "unspecified"},
                      OfferCase{"127.0.0.1", 5000, Request::DCC_CHAT, 0, RemoteServer(), "loopback"},
                      OfferCase{"127.255.1.2", 5000, Request::DCC_RECV, 10, RemoteServer(), "loopback"},
                      OfferCase{"::1", 5000, Request::DCC_CHAT, 0, RemoteServer(), "loopback"},
                      OfferCase{"0:0:0:0:0:0:0:1", 5000, Request::DCC_CHAT, 0, RemoteServer(), "loopback"},
                      OfferCase{"::ffff:127.0.0.1", 5000, Request::DCC_CHAT, 0, RemoteServer(), "loopback"},
                      OfferCase{"::ffff:7f00:1", 5000, Request::DCC_CHAT, 0, RemoteServer(), "loopback"},
                      OfferCase{"127.0.0.1", 5000, Request::DCC_CHAT, 0, RemoteServer(), std::nullopt, true},
                      OfferCase{"::1", 5000, Request::DCC_CHAT, 0, Open(0), std::nullopt},
                      OfferCase{"128.0.0.1", 5000, Request::DCC_CHAT, 0, RemoteServer(), std::nullopt},
                      OfferCase{"2001:db8::5", 5000, Request::DCC_CHAT, 0, RemoteServer(), std::nullopt},
                      OfferCase{"::ffff:10.0.0.1", 5000, Request::DCC_CHAT, 0, RemoteServer(), std::nullopt},
                      // Spellings only a resolver reads: never handed to one.
                      OfferCase{"127.1", 5000, Request::DCC_CHAT, 0, RemoteServer(), "not a numeric"},
                      OfferCase{"0x7f000001", 5000, Request::DCC_CHAT, 0, RemoteServer(), "not a numeric"},
                      OfferCase{"localhost", 5000, Request::DCC_CHAT, 0, RemoteServer(), "not a numeric"},
                      OfferCase{"fe80::1%lo", 5000, Request::DCC_CHAT, 0, RemoteServer(), "not a numeric"},
                      OfferCase{std::string("10.0.0.1\0x", 10), 5000, Request::DCC_CHAT, 0, RemoteServer(), "not a numeric"},
                      OfferCase{" 10.0.0.1", 5000, Request::DCC_CHAT, 0, RemoteServer(), "not a numeric"}));

DccUsage CoolingDown(std::chrono::milliseconds left) {
  DccUsage usage = Open(0);
  usage.chatCoolDownLeft = left;
  return usage;
}

// A sender whose last chat ran its longest time waits before its next chat;
// its files are not held back.
INSTANTIATE_TEST_SUITE_P(
    CoolDown, RefusalTable,
    ::testing::Values(OfferCase{"10.0.0.1", 5000, Request::DCC_CHAT, 0, CoolingDown(std::chrono::milliseconds(1)),
                                "another is taken in 1 s"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_CHAT, 0, CoolingDown(std::chrono::seconds(600)),
                                "in 600 s (--dcc-chat-cooldown-seconds)"},
                      OfferCase{"10.0.0.1", 5000, Request::DCC_RECV, 10, CoolingDown(std::chrono::seconds(600)),
                                std::nullopt}));

// The wait starts when a chat is closed at its longest time, ends after its
// length, is kept per host without letter case, and forgets the oldest
// beyond its cap.
TEST(ChatCoolDowns, WaitPerHostForTheirLengthAndStayBounded) {
  using tavlo::bot::ChatCoolDowns;
  using namespace std::chrono_literals;
  const auto start = ChatCoolDowns::Clock::now();
  ChatCoolDowns coolDowns(60s);
  EXPECT_FALSE(coolDowns.Left("evil.example", start));
  coolDowns.Start("Evil.Example", start);
  EXPECT_EQ(coolDowns.Left("evil.example", start + 10s), std::chrono::milliseconds(50000));
  EXPECT_FALSE(coolDowns.Left("other.example", start + 10s));
  EXPECT_FALSE(coolDowns.Left("evil.example", start + 60s));
  for (std::size_t i = 0; i < ChatCoolDowns::kMaxSenders + 10; ++i)
    coolDowns.Start("host" + std::to_string(i), start + std::chrono::milliseconds(i));
  EXPECT_EQ(coolDowns.Count(), ChatCoolDowns::kMaxSenders);
  EXPECT_FALSE(coolDowns.Left("host0", start)) << "the first to end is forgotten first";
  EXPECT_TRUE(coolDowns.Left("host" + std::to_string(ChatCoolDowns::kMaxSenders + 9), start));
  ChatCoolDowns off(0s);
  off.Start("evil.example", start);
  EXPECT_FALSE(off.Left("evil.example", start));
}

TEST(ChatCoolDownOption, ParsesSecondsAndRefusesOthers) {
  for (const auto& [value, expected] : std::vector<std::pair<std::string, std::optional<std::chrono::milliseconds>>>{
           {"", std::chrono::minutes(10)}, {"0", std::chrono::milliseconds(0)},
           {"2.5", std::chrono::milliseconds(2500)}, {"-1", std::nullopt}, {"604801", std::nullopt},
           {"soon", std::nullopt}}) {
    CLI::App app;
    DccLimits limits;
    tavlo::bot::AddDccLimitOptions(app, limits);
    std::vector<const char*> argv{"tavlo-bot"};
    if (!value.empty()) argv.insert(argv.end(), {"--dcc-chat-cooldown-seconds", value.c_str()});
    bool refused = false;
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError&) {
      refused = true;
    }
    ASSERT_EQ(refused, !expected) << value;
    if (expected) {
      EXPECT_EQ(limits.chatCoolDown, *expected) << value;
    }
  }
}

TEST(RefusalReason, EverythingWhenDccIsOff) {
  DccLimits limits;
  limits.accept = false;
  EXPECT_TRUE(RefusalReason(DccOffer{"a", "", "127.0.0.1", 0, 5000, Request::DCC_CHAT, "a"}, limits, Open(0)));
}

TEST(TransferLimit, AnOfferWithoutSizeGetsWhatTheCapsAndTheDiskLeave) {
  const DccLimits limits = TableLimits();
  const DccOffer unsized{"a", "f", "10.0.0.1", 0, 5000, Request::DCC_RECV, "h"};
  EXPECT_EQ(TransferLimit(unsized, limits, Open(0)), 1000u) << "the file limit";
  EXPECT_EQ(TransferLimit(unsized, limits, WithSender(0, 1500, 0)), 500u) << "the sender's share";
  EXPECT_EQ(TransferLimit(unsized, limits, WithSender(0, 0, 4700)), 300u) << "the run's total";
  EXPECT_EQ(TransferLimit(unsized, limits, WithDisk(10200)), 200u) << "the disk's margin";
  const DccOffer sized{"a", "f", "10.0.0.1", 700, 5000, Request::DCC_RECV, "h"};
  EXPECT_EQ(TransferLimit(sized, limits, WithSender(0, 1500, 4700)), 700u) << "a sized offer is its size";
}

struct ChatLifetimeCase {
  std::vector<std::string> args;
  std::optional<std::chrono::milliseconds> lifetime;  // nothing: the command line is refused
};

void PrintTo(const ChatLifetimeCase& c, std::ostream* os) {
  for (const auto& arg : c.args) *os << arg << " ";
}

class ChatLifetimeOption : public ::testing::TestWithParam<ChatLifetimeCase> {};

TEST_P(ChatLifetimeOption, Parses) {
  const auto& c = GetParam();
  CLI::App app;
  DccLimits limits;
  tavlo::bot::AddDccLimitOptions(app, limits);
  std::vector<const char*> argv{"tavlo-bot"};
  for (const auto& arg : c.args) argv.push_back(arg.c_str());
  bool refused = false;
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError&) {
    refused = true;
  }
  ASSERT_EQ(refused, !c.lifetime);
  if (c.lifetime) {
    EXPECT_EQ(limits.maxChatLifetime, *c.lifetime);
  }
}

using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(
    Seconds, ChatLifetimeOption,
    ::testing::Values(ChatLifetimeCase{{}, milliseconds(1800000)},  // half an hour unless told
                      ChatLifetimeCase{{"--dcc-chat-max-seconds", "0"}, milliseconds(0)},  // no limit
                      ChatLifetimeCase{{"--dcc-chat-max-seconds", "0.25"}, milliseconds(250)},
                      ChatLifetimeCase{{"--dcc-chat-max-seconds", "604800"}, milliseconds(604800000)},
                      ChatLifetimeCase{{"--dcc-chat-max-seconds", "604801"}, std::nullopt},
                      ChatLifetimeCase{{"--dcc-chat-max-seconds", "-1"}, std::nullopt},
                      ChatLifetimeCase{{"--dcc-chat-max-seconds", "soon"}, std::nullopt}));

TEST(ChatLifetimeReason, NamesTheTimeAndTheOption) {
  EXPECT_EQ(tavlo::bot::ChatLifetimeReason(milliseconds(1800000)),
            "the chat was open for its longest allowed time, 1800 s (--dcc-chat-max-seconds)");
  EXPECT_EQ(tavlo::bot::ChatLifetimeReason(milliseconds(250)),
            "the chat was open for its longest allowed time, 250 ms (--dcc-chat-max-seconds)");
}

TEST(SenderKey, IsTheHostOfTheMask) {
  EXPECT_EQ(SenderKey("alice", "ali@host1.example"), "host1.example");
  EXPECT_EQ(SenderKey("alice", "~a@b@c"), "c");
  EXPECT_EQ(SenderKey("alice", ""), "alice");
  EXPECT_EQ(SenderKey("alice", "ali@"), "alice");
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

TEST(RenderProgress, ShowsNoControlsAndCutsBetweenCharacters) {
  // C1 CSI and OSC, ESC and a bidi override: none reaches the terminal.
  const std::string line = RenderProgress("a\xc2\x9b" "2J\xc2\x9d" "0;t\x1b[1m\xe2\x80\xae.bin", 1, 2, 200);
  EXPECT_TRUE(line.starts_with("a?2J?0;t?[1m?.bin [")) << line;

  std::string accented;
  for (int i = 0; i < 30; ++i) accented += "\xc3\xa9";  // 30 characters, 60 bytes
  const std::string named = RenderProgress(accented, 0, 0, 200);
  EXPECT_EQ(named, accented.substr(0, 48) + "  0 B") << "24 characters, not 24 bytes";
  for (std::size_t width = 0; width <= 30; ++width) {
    const std::string cut = RenderProgress(accented, 0, 0, width);
    EXPECT_EQ(cut, accented.substr(0, 2 * std::min<std::size_t>(width, 24)).append(
                       width > 24 ? std::string("  0 B").substr(0, width - 24) : ""))
        << "width " << width;
  }
}

TEST(ByteText, PicksTheUnit) {
  EXPECT_EQ(ByteText(0), "0 B");
  EXPECT_EQ(ByteText(1023), "1023 B");
  EXPECT_EQ(ByteText(1024), "1.0 KiB");
  EXPECT_EQ(ByteText(5ull << 30), "5.0 GiB");
  EXPECT_EQ(ByteText(~0ull), "16777216.0 TiB");
}

}  // namespace
