// tavlo-bot's picture of the network: SIGUSR1 writes its tracked state to the
// log (the JSON record, or a summary line in the text log), and
// --serve-allow keeps !files and !get to users of the standing it names.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "bot_process.hpp"
#include "scripted_irc_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::BotProcess;
using tavlo::testing::Find;
using tavlo::testing::Records;
using tavlo::testing::ScriptedIrcServer;
using tavlo::testing::TempDir;

std::vector<std::string> BotArgs(const ScriptedIrcServer& server, std::vector<std::string> more) {
  std::vector<std::string> args{"--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--nick", "tbot",
                                "--channel", "#room"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The server takes the bot into #room with alice (voiced, logged in) and bob.
void JoinRoom(ScriptedIrcServer& server) {
  ASSERT_TRUE(server.WaitReceived("JOIN #room", 10s)) << server.Received();
  server.Send(":tbot!bot@h JOIN #room");
  server.Send(":srv 332 tbot #room :all about rooms");
  server.Send(":srv 353 tbot = #room :tbot +alice!a@h1 bob!b@h2");
  server.Send(":srv 366 tbot #room :End of /NAMES list.");
  server.Send(":alice!a@h1 ACCOUNT acct");
  server.Send("PING :joined");
  ASSERT_TRUE(server.WaitReceived("PONG :joined", 10s)) << server.Received();
}

TEST(BotNetworkState, SigusrOneWritesTheStateRecord) {
  TempDir dir;
  ScriptedIrcServer server;
  BotProcess bot(BotArgs(server, {}), dir.Path() / "bot.log");
  JoinRoom(server);
  // The bot asked what WHO knows, after its own join.
  EXPECT_TRUE(server.WaitReceived("WHO #room", 10s)) << server.Received();

  ASSERT_EQ(bot.Stop(0ms, SIGUSR1), -1) << "SIGUSR1 must not end the bot";
  const auto stateRecord = [](const Records& records) -> const nlohmann::json* {
    for (const auto& record : records)
      if (record.contains("state")) return &record;
    return nullptr;
  };
  ASSERT_TRUE(bot.WaitFor([&](const Records& records) { return stateRecord(records) != nullptr; }, 10s))
      << bot.LogText();
  const Records log = bot.Read();
  const auto& state = (*stateRecord(log))["state"];
  EXPECT_EQ(state["Nick"], "tbot");
  EXPECT_EQ(state["Channels"]["#room"]["Topic"], "all about rooms");
  EXPECT_EQ(state["Channels"]["#room"]["Users"], (nlohmann::json{{"alice", "+"}, {"bob", ""}, {"tbot", ""}}));
  EXPECT_EQ(state["Users"]["alice"], (nlohmann::json{{"User", "a"}, {"Host", "h1"}, {"Account", "acct"}}));
  EXPECT_EQ(state["Users"]["tbot"], (nlohmann::json{{"User", "bot"}, {"Host", "h"}}));
  EXPECT_TRUE(bot.Running());
  EXPECT_EQ(bot.Stop(), 0);
}

TEST(BotNetworkState, TheTextLogGetsOneSummaryLine) {
  TempDir dir;
  ScriptedIrcServer server;
  BotProcess bot(BotArgs(server, {}), dir.Path() / "bot.log", "text");
  JoinRoom(server);
  bot.Stop(0ms, SIGUSR1);
  ASSERT_TRUE(bot.WaitFor([&](const Records&) { return bot.LogText().find("1 channel, 3 users") != std::string::npos; }, 10s))
      << bot.LogText();
  EXPECT_NE(bot.LogText().find("#room 3"), std::string::npos) << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);
}

TEST(BotNetworkState, ServeAllowKeepsFilesToUsersOfThatStanding) {
  struct Case {
    const char* allow;
    std::vector<std::string> served, refused;
  };
  const std::vector<Case> cases = {
      {"anyone", {"alice", "bob", "stranger"}, {}},
      {"account", {"alice"}, {"bob", "stranger"}},
      {"voice", {"alice"}, {"bob", "stranger"}},
      {"op", {}, {"alice", "bob", "stranger"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "files");
    std::ofstream(dir.Path() / "files" / "a.txt") << "hello";
    ScriptedIrcServer server;
    BotProcess bot(BotArgs(server, {"--serve-dir", (dir.Path() / "files").string(), "--serve-allow", c.allow}),
                   dir.Path() / "bot.log");
    JoinRoom(server);
    for (const std::string& nick : c.served) {
      server.Send(":" + nick + "!x@h PRIVMSG tbot :!FILES");
      EXPECT_TRUE(server.WaitReceived("NOTICE " + nick + " :a.txt", 10s)) << c.allow << " " << nick << "\n"
                                                                              << server.Received();
    }
    for (const std::string& nick : c.refused) {
      server.Send(":" + nick + "!x@h PRIVMSG tbot :!get a.txt");
      EXPECT_TRUE(server.WaitReceived("NOTICE " + nick + " :!files and !get are for", 10s))
          << c.allow << " " << nick << "\n" << server.Received();
    }
    const Records log = bot.Read();
    for (const std::string& nick : c.refused)
      EXPECT_TRUE(Find(log, {{"bot", "ServeRefused"}, {"Nick", nick}, {"Needs", c.allow}})) << c.allow << " " << nick;
    EXPECT_EQ(bot.Stop(), 0);
  }
}

}  // namespace
