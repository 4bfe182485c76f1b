// The testing kit's scripted server: a component registers with it through
// FakeServices alone, the way its script says, and the test reads what the
// component sent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/testing/scripted_server.hpp"
#include "recording_events.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::FakeServices;
using tavlo::testing::RecordingEvents;
using tavlo::testing::SaslAnswer;
using tavlo::testing::ScriptedServer;
using tavlo::testing::ServerScript;

class ScriptedServerTest : public ::testing::Test {
 protected:
  // The script is moved into the server before any connection exists; without one, the default
  // script applies.
  explicit ScriptedServerTest(ServerScript script = {}) : server(services, std::move(script)) {
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo test");
  }
  // The records of one kind of event, in order.
  std::vector<std::string> Only(std::string_view name) {
    // The "(" is part of the prefix, so a kind whose name merely begins with the one asked for is
    // not picked up.
    std::vector<std::string> out;
    for (const std::string& record : events.events)
      if (record.rfind(std::string(name) + "(", 0) == 0) out.push_back(record);
    return out;
  }

  // The order matters: irc is declared last, so it is destroyed first, while the services, server
  // and events it was used with still exist.
  FakeServices services;
  ScriptedServer server;
  RecordingEvents events{"RawData"};
  tavlo::iRC irc{services, &events};
};

TEST_F(ScriptedServerTest, RegistersTheClientWithItsIsupport) {
  irc.Connect("irc.test", "6667");
  // Waiting is also what drives the connection forward; by the time the NICK line is returned,
  // registration has been answered.
  EXPECT_EQ(server.WaitForSent("^NICK "), "NICK bot");
  EXPECT_TRUE(server.Registered());
  EXPECT_EQ(Only("Registered"), (std::vector<std::string>{"Registered(bot|irc.test)"}));
  EXPECT_EQ(irc.ServerSupportValue("CASEMAPPING"), "rfc1459");
  EXPECT_EQ(irc.ServerSupportValue("NETWORK"), "TestNet");
  // The registration lines open what the server kept of the client.
  EXPECT_EQ(server.Sent(), (std::vector<std::string>{"USER tavlo 127.0.0.1 irc.test :Tavlo test", "NICK bot"}));
  // Sent keeps every line, whereas NextSent reads on from where the last wait stopped. NICK was
  // the last line, so nothing is left, though USER was never asked for by itself.
  EXPECT_EQ(server.NextSent(), std::nullopt);
}

TEST_F(ScriptedServerTest, OtherUsersSpeakAndTheClientsAnswersCanBeAwaited) {
  // The reply is sent from inside the event handler, so this also covers calling the component
  // while it is still delivering a line.
  events.onEvent = [&](const std::string& record) {
    if (record.rfind("ChannelChat(", 0) == 0) irc.ChannelChat("#room", "heard you");
  };
  irc.Connect("irc.test", "6667");
  ASSERT_TRUE(server.WaitForRegistration());
  // Without this, NextSent would return a registration line instead of the reply.
  server.SkipSent();
  server.SayAs("alice", "PRIVMSG #room :hello");
  EXPECT_EQ(Only("ChannelChat"), (std::vector<std::string>{"ChannelChat(alice|alice@users.test|#room|hello)"}));
  EXPECT_EQ(server.NextSent(), "PRIVMSG #room :heard you");
  server.SayAsServer("NOTICE bot :maintenance");
  EXPECT_EQ(Only("Notice"), (std::vector<std::string>{"Notice(irc.test|maintenance)"}));
}

TEST_F(ScriptedServerTest, AnswersJoinPingAndQuitAsAServerDoes) {
  irc.Connect("irc.test", "6667");
  ASSERT_TRUE(server.WaitForRegistration());
  irc.SendRaw("JOIN #room");
  // Setting the members after the JOIN was sent is still in time: the server answers it during the
  // wait below, and its names list then holds "@alice".
  server.Script().channelMembers["#room"] = {"@alice"};
  EXPECT_TRUE(server.WaitForSent("^JOIN #room$"));
  // Its own join makes the component ask for the channel's modes.
  EXPECT_EQ(server.NextSent(), "MODE #room");
  // The first record comes from the names list that follows the join, the second from the server's
  // reply to the MODE request.
  EXPECT_EQ(Only("ChannelStatus"),
            (std::vector<std::string>{"ChannelStatus(#room|bot @alice|stPeople)", "ChannelStatus(#room|+nt|stMode)"}));
  EXPECT_EQ(Only("NAMES"), (std::vector<std::string>{"NAMES(#room|End of /NAMES list.)"}));
  irc.SendRaw("PING :are-you-there");
  // The returned line is not needed; the call lets the server read the PING and its PONG reach the
  // client.
  server.NextSent();
  EXPECT_EQ(Only("ReadData").back(), "ReadData(irc.test|PONG|irc.test|are-you-there)");
  // The server closes after QUIT, and the client must notice: both ends are checked, as one could
  // still think itself connected.
  irc.SendRaw("QUIT :bye");
  EXPECT_TRUE(server.WaitForSent("^QUIT"));
  EXPECT_FALSE(server.IsConnected());
  EXPECT_FALSE(irc.IsConnected());
}

TEST_F(ScriptedServerTest, WaitingMovesTheVirtualClockOnlyAsFarAsAsked) {
  irc.SetFloodControl(tavlo::FloodPolicy{});
  irc.Connect("irc.test", "6667");
  ASSERT_TRUE(server.WaitForRegistration());
  server.SkipSent();
  // Twenty lines are well over the policy's burst, so the last of them has to wait for the clock.
  for (int i = 0; i < 20; ++i) irc.PrivateChat("alice", "line " + std::to_string(i));
  const auto start = services.Now();
  // The last line waits behind the flood budget: not sent yet, sent once the clock moves.
  EXPECT_EQ(server.WaitForSent("line 19$"), std::nullopt);
  // A wait without a time limit argument handles what is due now and leaves the clock alone.
  EXPECT_EQ(services.Now(), start);
  server.SkipSent();
  // Five minutes is a limit in virtual time, not a delay: the wait ends as soon as the line goes
  // out, which the last two checks pin down from both sides.
  EXPECT_EQ(server.WaitForSent("line 19$", 5min), "PRIVMSG alice :line 19");
  EXPECT_GT(services.Now(), start);
  EXPECT_LT(services.Now(), start + 5min);
}

class ScriptedNegotiation : public ScriptedServerTest {
 protected:
  ScriptedNegotiation() : ScriptedServerTest(Script()) {}
  // Static because it is called to build the argument for the base class, before any part of the
  // object exists.
  static ServerScript Script() {
    ServerScript script;
    script.capabilities = {"multi-prefix", "sasl=PLAIN,EXTERNAL", "batch", "server-time", "account-tag"};
    return script;
  }
};

TEST_F(ScriptedNegotiation, AcknowledgesWhatIsOfferedAndLogsInWithSasl) {
  irc.SetCapabilities({"multi-prefix", "batch", "echo-message"});
  irc.SetSaslPlain("botaccount", "secret");
  irc.Connect("irc.test", "6667");
  server.WaitForSent("^CAP END$");
  // "echo-message" was asked for but is not offered, so it is missing here. "sasl" was not in the
  // list: SetSaslPlain adds it.
  EXPECT_EQ(irc.AcknowledgedCapabilities(), (std::vector<std::string>{"multi-prefix", "sasl", "batch"}));
  EXPECT_EQ(Only("SaslResult"), (std::vector<std::string>{"SaslResult(903|botaccount|SASL authentication successful)"}));
  EXPECT_EQ(server.Account(), "botaccount");
  EXPECT_EQ(server.SaslAuthorisation(), "botaccount");
  EXPECT_TRUE(server.Registered());
}

TEST(ScriptedServerCaps, ARefusedCapabilityIsNakedWithTheWholeRequest) {
  FakeServices services;
  ServerScript script;
  script.capabilities = {"multi-prefix", "sasl", "batch"};
  // A CAP request is taken or refused as a whole, so refusing sasl also costs the client
  // multi-prefix, though that one is offered. Registration must complete all the same.
  script.refusedCapabilities = {"sasl"};
  ScriptedServer server(services, script);
  RecordingEvents events{"RawData"};
  tavlo::iRC irc(services, &events);
  irc.SetNick("bot");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo test");
  irc.SetCapabilities({"multi-prefix"});
  irc.SetSaslPlain("botaccount", "secret");
  irc.Connect("irc.test", "6667");
  ASSERT_TRUE(server.WaitForRegistration());
  EXPECT_TRUE(irc.AcknowledgedCapabilities().empty());
  EXPECT_TRUE(server.Acknowledged().empty());
  std::vector<std::string> results;
  for (const std::string& record : events.events)
    if (record.rfind("SaslResult(", 0) == 0) results.push_back(record);
  EXPECT_EQ(results, std::vector<std::string>{"SaslResult(0||the server refused the sasl capability)"});
}

TEST_F(ScriptedNegotiation, SaslOutcomesFollowTheScript) {
  struct Case {
    const char* name;
    SaslAnswer answer;
    std::vector<std::string> mechanisms;
    std::map<std::string, std::string> accounts;
    std::string result;
  };
  // An empty account map takes any login, while an entry must match the password. Codes 903, 904
  // and 908 are the server's numerics; 0 marks a result the client reached without one.
  const std::vector<Case> cases{
      {"accepted", SaslAnswer::Accept, {"PLAIN"}, {}, "SaslResult(903|botaccount|SASL authentication successful)"},
      {"refused", SaslAnswer::Fail, {"PLAIN"}, {}, "SaslResult(904||SASL authentication failed)"},
      {"wrong password", SaslAnswer::Accept, {"PLAIN"}, {{"botaccount", "other"}},
       "SaslResult(904||SASL authentication failed)"},
      {"mechanism not taken", SaslAnswer::Accept, {"SCRAM-SHA-256"}, {}, "SaslResult(908||are available SASL mechanisms)"},
      // The server's CAP LS names only these: PLAIN is not tried.
      {"mechanism not listed", SaslAnswer::Accept, {"EXTERNAL"}, {}, "SaslResult(0||the server does not offer SASL PLAIN)"},
  };
  for (const Case& c : cases) {
    // These locals hide the fixture's members of the same names, so every case starts with a fresh
    // server and client and no records from the case before.
    FakeServices services;
    ServerScript script = Script();
    // The other cases still list PLAIN in CAP LS, whatever saslMechanisms says. That is how
    // "mechanism not taken" gets as far as a 908 instead of being stopped by the client.
    if (std::string_view(c.name) == "mechanism not listed") script.capabilities = {"multi-prefix", "sasl=EXTERNAL"};
    script.sasl = c.answer;
    script.saslMechanisms = c.mechanisms;
    script.saslAccounts = c.accounts;
    ScriptedServer server(services, script);
    RecordingEvents events{"RawData"};
    tavlo::iRC irc(services, &events);
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo test");
    irc.SetSaslPlain("botaccount", "secret");
    irc.Connect("irc.test", "6667");
    // Whatever the login's outcome, the client must end the negotiation, or registration would
    // hang.
    EXPECT_TRUE(server.WaitForSent("^CAP END$")) << c.name;
    std::vector<std::string> results;
    for (const std::string& record : events.events)
      if (record.rfind("SaslResult(", 0) == 0) results.push_back(record);
    EXPECT_EQ(results, std::vector<std::string>{c.result}) << c.name;
    EXPECT_TRUE(server.Registered()) << c.name;
    if (std::string_view(c.name) == "mechanism not listed") {
      // The result text alone would not show that the client held back, so the sent lines are
      // searched for an attempt.
      for (const std::string& line : server.Sent()) EXPECT_NE(line.rfind("AUTHENTICATE", 0), 0u) << line;
    }
  }
}

TEST(ScriptedServerNetwork, ServesOnlyItsAddressAndLetsGoOfTheClientWhenDestroyed) {
  FakeServices services;
  RecordingEvents events{"RawData"};
  tavlo::iRC irc(services, &events);
  irc.SetNick("bot");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo test");
  {
    // The inner scope destroys the server while irc and services live on. With a host and port
    // given, it takes connections for that address only.
    ScriptedServer server(services, {}, "irc.test", 6667);
    irc.Connect("elsewhere.test", "6667");
    services.Pump();
    EXPECT_EQ(server.Connections(), 0u);
    EXPECT_FALSE(irc.IsConnected());
    irc.Connect("irc.test", "6667");
    services.Pump();
    EXPECT_EQ(server.Connections(), 1u);
    EXPECT_TRUE(server.Registered());
  }
  // The client outlives the server: what it sends now reaches nobody.
  irc.PrivateChat("alice", "anyone?");
  // Nothing is compared from here on: the point is that sending, pumping and disconnecting still
  // work with the server gone.
  services.Pump();
  irc.Disconnect();
}

}  // namespace
