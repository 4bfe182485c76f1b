// A burst of 100 long channel lines against InspIRCd 3, which cuts a
// flooding client off where ngIRCd only holds its lines back. The words
// depend on the connect class:
// - fakelag off: a penalty over the threshold quits it with "Excess Flood";
// - any class: more unread bytes than its recvq quit it with "RecvQ
//   exceeded" (the burst arrives in one read, before fakelag has a say).
// The server here takes five commands a second after a threshold of twenty
// (the stock class: one a second after ten, where the default policy of one
// line every two seconds fits). Flood control at five lines, then one per
// 250 ms, stays under that and gets every line through; the times are
// printed, not checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/irc.hpp"
#include "inspircd_server.hpp"
#include "loop_helpers.hpp"
#include "tavlo/asio_event_loop.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::InspircdFlood;
using tavlo::testing::InspircdOptions;
using tavlo::testing::InspircdServer;
using tavlo::testing::RunUntil;

constexpr int kLines = 100;
constexpr std::size_t kLineBytes = 300;  // on the wire, CR LF included
const std::string kChannel = "#flood";

struct Log : tavlo::IrcEvents {
  std::vector<std::string> raw;
  std::vector<std::string> closeReasons;
  std::vector<std::string> errors;
  std::vector<int> burst;  // the numbers of the burst's lines, as they arrived
  Clock::time_point lastArrival{};

  void RawData(std::string_view line) override {
    raw.emplace_back(line);
    const std::string marker = " PRIVMSG " + kChannel + " :burst ";
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return;
    burst.push_back(std::stoi(std::string(line.substr(at + marker.size()))));
    lastArrival = Clock::now();
  }
  void Error(std::int16_t number, std::string_view message) override {
    errors.push_back(std::to_string(number) + " " + std::string(message));
  }
  void ConnectionClosed(std::string_view reason) override { closeReasons.emplace_back(reason); }
  bool Has(std::string_view part) const {
    return std::any_of(raw.begin(), raw.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

struct Client {
  Client(AsioEventLoop& loop, const std::string& nick) : irc(loop, &log) {
    irc.SetNick(nick);
    irc.SetEmail(nick);
    irc.SetRealName("Tavlo flood test " + nick);
  }
  Log log;
  tavlo::iRC irc;
};

// Line i of the burst, padded to kLineBytes on the wire.
std::string BurstText(int i) {
  const std::string head = "PRIVMSG " + kChannel + " :";
  std::string text = "burst " + std::to_string(i) + " ";
  text.append(kLineBytes - head.size() - text.size() - 2, 'x');
  return text;
}

struct ServerCase {
  const char* name;
  InspircdFlood flood;
  std::string reason;  // what the server says when it cuts the burst off
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class FloodInspircdTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    if (!InspircdServer::Available()) GTEST_SKIP() << "inspircd is not installed (scripts/install-deps.sh)";
    InspircdOptions options;
    options.flood = GetParam().flood;
    server = std::make_unique<InspircdServer>(options);
  }

  // Both at once: InspIRCd holds each welcome back about a second.
  void RegisterAndJoin(Client& bot, Client& bob) {
    for (Client* client : {&bot, &bob}) client->irc.Connect(server->Host(), std::to_string(server->Port()));
    const auto both = [&](const std::string& reply, const std::string& after) {
      return RunUntil(
          loop, [&] { return bot.log.Has(" " + reply + " bot" + after) && bob.log.Has(" " + reply + " bob" + after); },
          10s);
    };
    ASSERT_TRUE(both("001", "")) << server->Log();
    for (Client* client : {&bot, &bob}) client->irc.SendRaw("JOIN " + kChannel);
    ASSERT_TRUE(both("366", " " + kChannel)) << server->Log();
  }

  // Hands the whole burst to the component at once and runs until bob has
  // every line or the bot has lost its connection.
  void Burst(Client& bot, Client& bob, std::chrono::milliseconds timeout) {
    // The penalty of registering and joining wears off first.
    RunUntil(loop, [] { return false; }, 1200ms);
    start = Clock::now();
    for (int i = 1; i <= kLines; ++i) bot.irc.ChannelChat(kChannel, BurstText(i));
    RunUntil(loop, [&] { return bob.log.burst.size() == kLines || !bot.log.closeReasons.empty(); }, timeout);
  }

  double SecondsTo(Clock::time_point end) const { return std::chrono::duration<double>(end - start).count(); }

  static bool InOrder(const std::vector<int>& lines) {
    for (std::size_t k = 0; k < lines.size(); ++k)
      if (lines[k] != static_cast<int>(k) + 1) return false;
    return true;
  }

  AsioEventLoop loop;
  std::unique_ptr<InspircdServer> server;
  Clock::time_point start{};
};

TEST_P(FloodInspircdTest, UnpacedBurstIsCutOff) {
  Client bot(loop, "bot");
  Client bob(loop, "bob");
  ASSERT_NO_FATAL_FAILURE(RegisterAndJoin(bot, bob));

  Burst(bot, bob, 15s);
  const Clock::time_point closed = Clock::now();
  // Let bob see the QUIT that tells the channel why.
  RunUntil(loop, [&] { return bob.log.Has(" QUIT :" + GetParam().reason); }, 5s);
  std::printf("[ flood    ] %s, flood control off: disconnected after %.3f s; %zu/%d lines reached the channel\n",
              GetParam().name, SecondsTo(closed), bob.log.burst.size(), kLines);
  std::fflush(stdout);

  ASSERT_EQ(bot.log.closeReasons.size(), 1u) << "still connected; the server's log:\n" << server->Log();
  EXPECT_NE(bot.log.closeReasons[0].find(GetParam().reason), std::string::npos) << bot.log.closeReasons[0];
  EXPECT_TRUE(bot.log.Has("ERROR :Closing link: ") && bot.log.Has("[" + GetParam().reason + "]"))
      << ::testing::PrintToString(bot.log.raw);
  ASSERT_EQ(bot.log.errors.size(), 1u);
  EXPECT_EQ(bot.log.errors[0].rfind("0 ", 0), 0u) << "the server's ERROR line is error 0: " << bot.log.errors[0];
  EXPECT_EQ(bot.irc.ServerSocket().State(), tavlo::platform::SocketState::Closed);
  EXPECT_LT(bob.log.burst.size(), static_cast<std::size_t>(kLines));
  EXPECT_TRUE(InOrder(bob.log.burst)) << "what got through came in order";
  EXPECT_TRUE(bob.log.Has(" QUIT :" + GetParam().reason));
}

TEST_P(FloodInspircdTest, PacedBurstArrivesInOrder) {
  Client bot(loop, "bot");
  Client bob(loop, "bob");
  bot.irc.SetFloodControl(tavlo::FloodPolicy{5, 250ms});
  ASSERT_NO_FATAL_FAILURE(RegisterAndJoin(bot, bob));

  Burst(bot, bob, 40s);
  std::printf("[ flood    ] %s, flood control on (5, then 1 per 250 ms): %zu/%d lines in %.1f s%s\n", GetParam().name,
              bob.log.burst.size(), kLines, SecondsTo(bob.log.lastArrival),
              bot.log.closeReasons.empty() ? "" : (", then cut off: " + bot.log.closeReasons[0]).c_str());
  std::fflush(stdout);

  EXPECT_TRUE(bot.log.closeReasons.empty()) << ::testing::PrintToString(bot.log.closeReasons) << server->Log();
  EXPECT_EQ(bot.irc.ServerSocket().State(), tavlo::platform::SocketState::Connected);
  EXPECT_EQ(bob.log.burst.size(), static_cast<std::size_t>(kLines));
  EXPECT_TRUE(InOrder(bob.log.burst));
  EXPECT_EQ(bot.irc.QueuedLines(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ConnectClasses, FloodInspircdTest,
    ::testing::Values(
        ServerCase{"PenaltyWithoutFakelag", {.commandRate = 5000, .threshold = 20, .recvq = 65536, .fakelag = false},
                   "Excess Flood"},
        ServerCase{"SmallRecvqWithFakelag", {.commandRate = 5000, .threshold = 20, .recvq = 4096, .fakelag = true},
                   "RecvQ exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
