// A burst of 100 lines against ngIRCd with its flood penalties on. ngIRCd
// reads three commands a second and leaves the rest in its input buffer, so
// a line handed over behind a long burst (a PONG the server is waiting for,
// a command the bot's owner just gave) waits there, out of the bot's reach.
// With flood control the lines wait in the bot instead, where a PONG can
// jump them. The times are printed, not checked: they belong to the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/irc.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::NgircdOptions;
using tavlo::testing::NgircdServer;
using tavlo::testing::RunUntil;

constexpr int kLines = 100;

struct Log : tavlo::IrcEvents {
  std::vector<std::string> raw;
  std::vector<std::string> closeReasons;
  // The numbers of the burst's lines in the order they arrived, with when.
  std::vector<int> burst;
  std::vector<Clock::time_point> arrivals;

  void RawData(std::string_view line) override {
    raw.emplace_back(line);
    const std::string_view marker = " PRIVMSG bob :burst ";
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return;
    burst.push_back(std::stoi(std::string(line.substr(at + marker.size()))));
    arrivals.push_back(Clock::now());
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

struct Outcome {
  int arrived = 0;
  bool inOrder = false;
  bool stillConnected = false;
  std::vector<std::string> closeReasons;
  double seconds = 0;         // from the first line handed over to the last one arriving
  double worstWaitAtServer = 0;  // the longest a line sat between our socket and its delivery
};

class FloodNgircdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NgircdServer::Available()) GTEST_SKIP() << "ngircd is not installed (scripts/install-deps.sh)";
    NgircdOptions options;
    options.penalties = true;
    server = std::make_unique<NgircdServer>(options);
  }

  void Register(Client& client) {
    client.irc.Connect(server->Host(), std::to_string(server->Port()));
    ASSERT_TRUE(RunUntil(loop, [&] { return client.log.Has(" 001 " + client.irc.Nick()); }, 10s)) << server->Log();
  }

  // The bot sends the burst to bob; bob writes down when each line arrives.
  Outcome Burst(Client& bot, Client& bob) {
    // Registration's own penalty has passed before the burst starts.
    RunUntil(loop, [] { return false; }, 1500ms);
    std::vector<Clock::time_point> handedOver(kLines);
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= kLines; ++i) bot.irc.PrivateChat("bob", "burst " + std::to_string(i));
    int handed = 0;
    const auto noteHanded = [&] {
      const int now = kLines - static_cast<int>(bot.irc.QueuedLines());
      for (; handed < now; ++handed) handedOver[handed] = Clock::now();
    };
    noteHanded();
    RunUntil(
        loop,
        [&] {
          noteHanded();
          return bob.log.burst.size() == kLines || !bot.log.closeReasons.empty();
        },
        150s);

    Outcome outcome;
    outcome.arrived = static_cast<int>(bob.log.burst.size());
    outcome.inOrder = std::is_sorted(bob.log.burst.begin(), bob.log.burst.end()) &&
                      std::adjacent_find(bob.log.burst.begin(), bob.log.burst.end()) == bob.log.burst.end();
    outcome.stillConnected = bot.irc.ServerSocket().State() == tavlo::platform::SocketState::Connected;
    outcome.closeReasons = bot.log.closeReasons;
    if (!bob.log.arrivals.empty())
      outcome.seconds = std::chrono::duration<double>(bob.log.arrivals.back() - start).count();
    for (std::size_t k = 0; k < bob.log.burst.size(); ++k) {
      const int line = bob.log.burst[k];
      if (line < 1 || line > handed) continue;
      const double wait = std::chrono::duration<double>(bob.log.arrivals[k] - handedOver[line - 1]).count();
      outcome.worstWaitAtServer = std::max(outcome.worstWaitAtServer, wait);
    }
    return outcome;
  }

  static void Print(const char* how, const Outcome& o) {
    std::printf("[ flood    ] %s: %d/%d lines arrived%s in %.1f s; worst wait between our socket and delivery "
                "%.1f s; %s\n",
                how, o.arrived, kLines, o.inOrder ? " in order" : " OUT OF ORDER", o.seconds, o.worstWaitAtServer,
                o.stillConnected ? "still connected"
                                 : ("disconnected: " + ::testing::PrintToString(o.closeReasons)).c_str());
    std::fflush(stdout);
  }

  AsioEventLoop loop;
  std::unique_ptr<NgircdServer> server;
};

TEST_F(FloodNgircdTest, WithFloodControlTheBurstArrivesWhileTheServerKeepsUp) {
  Client bot(loop, "bot");
  Client bob(loop, "bob");
  // ngIRCd's pace is three commands a second; this stays just under it so
  // the run is short (the default policy, a line every two seconds, suits
  // stricter networks and would take three minutes here).
  bot.irc.SetFloodControl(tavlo::FloodPolicy{5, 400ms});
  ASSERT_NO_FATAL_FAILURE(Register(bot));
  ASSERT_NO_FATAL_FAILURE(Register(bob));

  const Outcome outcome = Burst(bot, bob);
  Print("flood control on (5, then 1 per 400 ms)", outcome);
  EXPECT_TRUE(outcome.stillConnected) << ::testing::PrintToString(outcome.closeReasons) << server->Log();
  EXPECT_EQ(outcome.arrived, kLines);
  EXPECT_TRUE(outcome.inOrder);
  EXPECT_EQ(bot.irc.QueuedLines(), 0u);
}

// For comparison: the same burst handed over at once. ngIRCd does not cut
// the bot off for it, but holds the lines, and whatever comes after them.
TEST_F(FloodNgircdTest, WithoutFloodControlTheServerHoldsTheBurstBack) {
  Client bot(loop, "bot");
  Client bob(loop, "bob");
  ASSERT_NO_FATAL_FAILURE(Register(bot));
  ASSERT_NO_FATAL_FAILURE(Register(bob));

  const Outcome outcome = Burst(bot, bob);
  Print("flood control off", outcome);
  EXPECT_TRUE(outcome.inOrder);
}

}  // namespace
