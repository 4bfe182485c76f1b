// The bot's connection part on the testing kit: the one state it keeps,
// walked by the component's own events from a scripted server on the
// virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "tavlo/irc.hpp"
#include "tavlo/testing.hpp"
#include "programs/tavlo-bot/bot_connection.hpp"
#include "programs/tavlo-bot/network_policies.hpp"

namespace {

using namespace std::chrono_literals;
namespace kit = tavlo::testing;
using tavlo::bot::BotConnection;
using State = BotConnection::State;

// The events the bot forwards to its connection, and no others.
class Forward final : public tavlo::IrcEvents {
 public:
  BotConnection* connection = nullptr;
  void Registered(std::string_view nick, std::string_view) override { connection->Welcomed(nick); }
  void ConnectionClosed(std::string_view) override { connection->Closed(); }
  void Reconnecting(std::string_view, std::string_view) override { connection->Reconnecting(); }
};

class Connection : public ::testing::Test {
 protected:
  Connection() {
    irc.SetNick("tavlobot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo bot");
    irc.SetHost("irc.test");
    irc.SetPort("6667");
    irc.SetReconnectPolicy(tavlo::bot::BotReconnectPolicy(config, {}));
    forward.connection = &connection;
  }
  BotConnection::Hooks Hooks() {
    BotConnection::Hooks hooks;
    hooks.attemptNick = [this] {
      ++attempts;
      return std::string("tavlobot");
    };
    hooks.leaving = [this] { ++leavings; };
    hooks.finished = [this] { ++finishes; };
    return hooks;
  }

  kit::FakeServices services;  // first: it outlives every timer and socket
  kit::ScriptedServer server{services};
  std::ostringstream logText;
  std::unique_ptr<tavlo::bot::EventLog> log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
  tavlo::bot::BotConfig config;
  Forward forward;
  tavlo::iRC irc{services, &forward};
  tavlo::bot::BotSender sender{irc, services, *log, config.flood};
  int attempts = 0, leavings = 0, finishes = 0;
  BotConnection connection{irc, services, *log, sender, config, Hooks()};
};

TEST_F(Connection, WalksFromTheFirstAttemptToLeaving) {
  EXPECT_EQ(connection.Current(), State::Idle);
  connection.Start();
  EXPECT_EQ(connection.Current(), State::Connecting);
  ASSERT_TRUE(server.WaitForRegistration(5s));
  EXPECT_EQ(connection.Current(), State::Registered);

  server.CloseConnection();
  services.RunQueued();
  EXPECT_EQ(connection.Current(), State::Waiting) << "the component's reconnect wait";
  ASSERT_TRUE(server.WaitForRegistration(5s));
  EXPECT_EQ(connection.Current(), State::Registered);
  EXPECT_EQ(attempts, 2);

  connection.Stop("test");
  EXPECT_EQ(leavings, 1);
  ASSERT_TRUE(server.WaitForSent("^QUIT ", 1s));
  services.RunQueued();
  EXPECT_EQ(connection.Current(), State::Finished) << "the server closed after the QUIT";
  EXPECT_EQ(finishes, 1);
  services.Advance(30s);
  EXPECT_EQ(attempts, 2) << "no attempt after leaving";
  EXPECT_EQ(finishes, 1);
}

TEST_F(Connection, StopBeforeStartLeavesAtOnce) {
  connection.Stop("before start");
  EXPECT_EQ(connection.Current(), State::Finished);
  EXPECT_EQ(finishes, 1);
  EXPECT_TRUE(server.Sent().empty()) << "nothing to say QUIT to";
}

TEST_F(Connection, ASecondStopWhileLeavingLeavesAtOnce) {
  connection.Start();
  ASSERT_TRUE(server.WaitForRegistration(5s));
  connection.Stop("first");
  EXPECT_EQ(connection.Current(), State::Leaving);
  connection.Stop("second");
  EXPECT_EQ(connection.Current(), State::Finished);
  EXPECT_EQ(leavings, 1);
  EXPECT_EQ(finishes, 1);
}

}  // namespace
