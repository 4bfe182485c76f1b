// The bot in this process, on the testing kit: its server connection, timers
// and clock on FakeServices with a scripted server, so reconnect back-off,
// rejoining after a KICK, regaining its nick and leaving a silent server run
// on the virtual clock, to the tick and in no time. (Its DCC parts run on an
// Asio loop that these tests never run; the e2e tests cover them.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tavlo/asio_event_loop.hpp"
#include "tavlo/testing.hpp"
#include "programs/tavlo-bot/bot.hpp"
#include "programs/tavlo-bot/event_log.hpp"
#include "programs/tavlo-bot/login.hpp"
#include "programs/tavlo-bot/progress.hpp"

namespace {

using namespace std::chrono_literals;
namespace kit = tavlo::testing;

class BotOnKit : public ::testing::Test {
 protected:
  // Connects the bot as tavlobot, for #tavlo, to a server of `script`.
  void Start(kit::ServerScript script = {}) {
    server = std::make_unique<kit::ScriptedServer>(services, std::move(script));
    StartBot();
  }
  // Starts the bot as tavlobot, for #tavlo, toward irc.test port 6667.
  void StartBot() {
    bot = std::make_unique<tavlo::bot::Bot>(services, dccLoop, [this] { finished = true; }, *log, progress, config);
    bot->Irc().SetNick("tavlobot");
    bot->Irc().SetEmail("tavlo");
    bot->Irc().SetRealName("Tavlo bot");
    bot->Irc().SetHost("irc.test");
    bot->Irc().SetPort("6667");
    bot->SetChannels({"#tavlo"});
    bot->Start();
  }
  // How long the virtual clock took to get the next line matching `pattern`.
  std::optional<std::chrono::steady_clock::duration> TimeTo(std::string_view pattern,
                                                             std::chrono::steady_clock::duration within) {
    const auto start = services.Now();
    if (!server->WaitForSent(pattern, within)) return std::nullopt;
    return services.Now() - start;
  }

  kit::FakeServices services;  // first: it outlives every timer and socket
  tavlo::platform::AsioEventLoop dccLoop;
  std::ostringstream logText;
  std::unique_ptr<tavlo::bot::EventLog> log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
  tavlo::bot::ProgressBar progress;  // draws nothing: no DCC transfer runs here
  tavlo::bot::BotConfig config;
  bool finished = false;
  std::unique_ptr<kit::ScriptedServer> server;
  std::unique_ptr<tavlo::bot::Bot> bot;  // last: gone before what it uses
};

TEST_F(BotOnKit, JoinsItsChannelAndAnswersPing) {
  Start();
  ASSERT_TRUE(server->WaitForSent("^JOIN #tavlo$"));
  server->SayAs("alice", "PRIVMSG #tavlo :!ping");
  EXPECT_EQ(server->WaitForSent("^PRIVMSG #tavlo "), "PRIVMSG #tavlo :pong");
}

// tavlo-bot marks itself as a bot by default; --no-bot-mode leaves it unmarked.
TEST_F(BotOnKit, SetsTheServersBotModeUnlessTold) {
  for (const bool on : {true, false}) {
    config.botMode = on;
    kit::ServerScript script;
    script.isupport.push_back("BOT=B");
    Start(script);
    ASSERT_TRUE(server->WaitForSent("^JOIN #tavlo$"));
    services.RunQueued();
    const auto& sent = server->Sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "MODE tavlobot +B"), on ? 1 : 0) << on;
    bot.reset();
  }
}

std::size_t CountOf(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

// By default one user gets 5 CTCP answers and 8 commands at once, and the
// rest are dropped and counted; an --ignore mask gets nothing at all.
TEST_F(BotOnKit, HoldsAFloodingUserToItsShareAndIgnoresMasks) {
  config.ignore = {"*!*@spam.example"};
  Start();
  ASSERT_TRUE(server->WaitForSent("^JOIN #tavlo$"));
  server->SkipSent();
  for (int i = 0; i < 10; ++i) server->SayAs("bob", "PRIVMSG #tavlo :!ping");
  services.RunQueued();
  services.Advance(10s);  // the bot's own reply budget (10, one a second) fills up again
  for (int i = 0; i < 7; ++i) server->SayAs("alice", "PRIVMSG tavlobot :\x01VERSION\x01");
  server->Say(":troll!t@spam.example PRIVMSG #tavlo :!ping");
  server->Say(":troll!t@spam.example PRIVMSG tavlobot :\x01VERSION\x01");
  services.RunQueued();
  const auto& sent = server->Sent();
  EXPECT_EQ(CountOf(sent, "NOTICE alice :\x01VERSION "), 5u);
  EXPECT_EQ(CountOf(sent, "PRIVMSG #tavlo :pong"), 8u);
  EXPECT_EQ(CountOf(sent, "NOTICE troll"), 0u);
  const std::string text = logText.str();
  for (const char* what : {R"("What":"ctcp")", R"("What":"command")", R"("What":"ignored")"})
    EXPECT_NE(text.find(std::string(R"({"bot":"Dropped",)") + what), std::string::npos) << what << "\n" << text;
  // Once the windows are over, the same users are answered again.
  services.Advance(10s);
  server->SayAs("alice", "PRIVMSG tavlobot :\x01VERSION\x01");
  server->SayAs("bob", "PRIVMSG #tavlo :!ping");
  services.RunQueued();
  EXPECT_EQ(CountOf(server->Sent(), "NOTICE alice :\x01VERSION "), 6u);
  EXPECT_EQ(CountOf(server->Sent(), "PRIVMSG #tavlo :pong"), 9u);
}

// The JSON log's records of a netsplit's QUITs name their batch.
TEST_F(BotOnKit, LogsTheBatchOfANetsplit) {
  Start(kit::scenarios::OffersBatches());
  bot->Irc().SetCapabilities({"batch", "message-tags"});  // before the connection is up
  ASSERT_TRUE(server->WaitForSent("^JOIN #tavlo$"));
  server->Netsplit({"alice"}, "hub.test", "leaf.test");
  services.RunQueued();
  const std::string text = logText.str();
  const std::size_t start = text.find(R"({"event":"BatchStarted","Reference":")");
  ASSERT_NE(start, std::string::npos) << text;
  const std::size_t from = start + std::string_view(R"({"event":"BatchStarted","Reference":")").size();
  const std::string reference = text.substr(from, text.find('"', from) - from);
  EXPECT_NE(text.find(R"({"event":"Disconnect","Nick":"alice","Mask":"alice@users.test","Message":"hub.test leaf.test","Batch":")" +
                      reference + "\""),
            std::string::npos)
      << text;
}

TEST_F(BotOnKit, RejoinsAfterAKickWithDoublingWaitsThenGivesUp) {
  Start();
  ASSERT_TRUE(server->WaitForSent("^JOIN #tavlo$"));
  // Kicked again as soon as it is back: 5 s, then 10 s, then 20 s, then no more.
  for (const auto wait : {5s, 10s, 20s}) {
    server->Kick("#tavlo", "op", "out");
    EXPECT_EQ(TimeTo("^JOIN #tavlo$", 1h), std::chrono::steady_clock::duration(wait));
  }
  server->Kick("#tavlo", "op", "out");
  EXPECT_EQ(TimeTo("^JOIN #tavlo$", 1h), std::nullopt);
  EXPECT_NE(logText.str().find("RejoinGivenUp"), std::string::npos);
}

// The done-when of the throttle floor: a server that answers every
// connection "[Throttled: Reconnecting too fast]" sees the bot twice in 75 s.
TEST_F(BotOnKit, ConnectsAtMostTwiceIn75SecondsToAThrottlingServer) {
  Start(kit::scenarios::ThrottlesReconnects(1000));
  services.Advance(75s);
  EXPECT_EQ(server->Connections(), 2u);  // at 0 s and at 60 s
  services.Advance(44s);
  EXPECT_EQ(server->Connections(), 2u);
  server->Script().throttledConnections = 0;
  ASSERT_TRUE(server->WaitForRegistration(1s));
  EXPECT_EQ(server->Connections(), 3u);
  EXPECT_TRUE(server->WaitForSent("^JOIN #tavlo$"));
}

TEST_F(BotOnKit, WaitsOutAThrottlingServerWithItsBackOff) {
  config.throttleFloor = 0s;  // --reconnect-throttle-s 0: the plain back-off
  Start(kit::scenarios::ThrottlesReconnects(3));
  const auto start = services.Now();
  ASSERT_TRUE(server->WaitForRegistration(10min));
  EXPECT_EQ(server->Connections(), 4u);
  EXPECT_EQ(services.Now() - start, 1s + 2s + 4s);  // the back-off's first three waits
  EXPECT_TRUE(server->WaitForSent("^JOIN #tavlo$"));
}

TEST_F(BotOnKit, TakesAStandInNickAndRegainsItsOwnWhenTheHolderQuits) {
  Start(kit::scenarios::NickInUse("tavlobot"));
  ASSERT_TRUE(server->WaitForRegistration());
  const std::string standIn = server->ClientNick();
  EXPECT_NE(standIn, "tavlobot");
  server->Script().nicksInUse.clear();
  server->SkipSent();
  server->SayAs("tavlobot", "QUIT :gone");
  EXPECT_EQ(server->WaitForSent("^NICK "), "NICK tavlobot");
  EXPECT_EQ(server->ClientNick(), "tavlobot");
}

TEST_F(BotOnKit, LeavesAServerThatStopsAnsweringAndComesBack) {
  config.quietTimeout = 120s;
  Start();
  ASSERT_TRUE(server->WaitForRegistration());
  server->StopAnsweringPings();
  // Quiet for 120 s, then a PING, then 120 s without an answer: gone, and back after 1 s.
  EXPECT_EQ(TimeTo("^PING ", 10min), std::chrono::steady_clock::duration(120s));
  services.Advance(120s);
  EXPECT_EQ(server->Connections(), 1u);
  EXPECT_FALSE(server->IsConnected());
  EXPECT_TRUE(server->WaitForRegistration(1s));
  EXPECT_EQ(server->Connections(), 2u);
}

TEST_F(BotOnKit, StopSendsQuitAndFinishesWhenTheServerCloses) {
  Start();
  ASSERT_TRUE(server->WaitForRegistration());
  bot->Stop("the test is over");
  EXPECT_TRUE(server->WaitForSent("^QUIT "));
  services.Pump();
  EXPECT_TRUE(finished);
}

// The bot asks for echo-message, so the server's echo of its own "!ping"
// (said for "!echo !ping") comes as OwnMessage and is never answered.
TEST_F(BotOnKit, DoesNotAnswerItsOwnEchoedPing) {
  kit::ServerScript script;
  script.capabilities = {"echo-message", "multi-prefix"};
  Start(script);
  ASSERT_FALSE(tavlo::bot::ConfigureLogin(bot->Irc(), dccLoop.Tls(), config.login, "6667", *log));
  bot->Irc().Disconnect();
  bot->Irc().Connect();  // registration again, with the login just configured
  ASSERT_TRUE(server->WaitForSent("^JOIN #tavlo$", 5s));
  const auto& acked = server->Acknowledged();
  EXPECT_NE(std::find(acked.begin(), acked.end(), "echo-message"), acked.end());
  server->SayAs("alice", "PRIVMSG #tavlo :!echo !ping");
  ASSERT_EQ(server->WaitForSent("^PRIVMSG #tavlo "), "PRIVMSG #tavlo :!ping");
  server->Say(":tavlobot!tavlo@users.test PRIVMSG #tavlo :!ping");  // the server's echo
  services.Advance(5s);
  EXPECT_FALSE(server->WaitForSent("^PRIVMSG #tavlo ")) << "the bot answered its own line";
  EXPECT_NE(logText.str().find(R"({"event":"OwnMessage","Target":"#tavlo","Message":"!ping")"), std::string::npos)
      << logText.str();
  // Another user's !ping is answered as ever.
  server->SayAs("alice", "PRIVMSG #tavlo :!ping");
  EXPECT_EQ(server->WaitForSent("^PRIVMSG #tavlo "), "PRIVMSG #tavlo :pong");
}

// STS is on by default: a plain server's sts=port=6697 sends the bot to its
// TLS port, where it registers and joins; --no-sts stays on plain text.
TEST_F(BotOnKit, FollowsTheServersStsOfferUnlessTold) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    config.sts = on;
    kit::ServerScript plainScript, tlsScript;
    plainScript.capabilities = {"sts=port=6697,duration=999"};
    tlsScript.capabilities = {"sts=port=6697,duration=300"};
    kit::ScriptedServer plain(services, plainScript, "irc.test", 6667);
    kit::ScriptedServer secure(services, tlsScript, "irc.test", 6697);
    StartBot();
    kit::ScriptedServer& reached = on ? secure : plain;
    ASSERT_TRUE(reached.WaitForSent("^JOIN #tavlo$", 5s));
    EXPECT_EQ(bot->Irc().ServerSocket().Tls(), on);
    EXPECT_EQ(secure.Connections(), on ? 1u : 0u);
    EXPECT_EQ(plain.Connections(), 1u);
    EXPECT_EQ(bot->Irc().StsPolicies().size(), on ? 1u : 0u);
    bot.reset();
  }
  const std::string text = logText.str();
  EXPECT_NE(text.find(R"({"event":"StsUpgrade","Host":"irc.test","Port":6697,"Reason":"offered")"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"event":"StsPolicy","Host":"irc.test","Port":6697,"Duration":300)"), std::string::npos)
      << text;
}

}  // namespace

// The file server counts a user's sends by the server's case mapping: under
// rfc1459 "[bob]" and "{bob}" are one nick, so the second request waits for
// the first one's slot instead of opening a second send.
TEST_F(BotOnKit, TheFileServerKnowsANickByTheServersCaseMapping) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tavlo-kit-serve-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const char* name : {"a", "b"}) std::ofstream(folder / name) << "0123456789";
  config.serveDir = folder;
  config.serve.sendsPerUser = 1;
  config.serve.offerAddress = "127.0.0.1";
  Start();  // the kit's server says CASEMAPPING=rfc1459
  ASSERT_TRUE(server->WaitForSent("^JOIN #tavlo$"));
  server->SayAs("[bob]", "PRIVMSG tavlobot :!get a");
  EXPECT_TRUE(server->WaitForSent("^PRIVMSG \\[bob\\] :\x01" "DCC SEND a "));
  server->SayAs("{BOB}", "PRIVMSG tavlobot :!get b");
  const auto reply = server->WaitForSent("^(PRIVMSG|NOTICE) \\{BOB\\} ");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->rfind("NOTICE {BOB} :Queued b: number 1 in the queue", 0), 0u) << *reply;
  bot.reset();
  std::filesystem::remove_all(folder);
}
