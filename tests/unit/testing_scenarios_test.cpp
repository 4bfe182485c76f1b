// The testing kit's canned scenarios and DCC peers, each run on the virtual
// clock: what waits for seconds or minutes takes no time, and alike every run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tavlo/dcc.hpp"
#include "tavlo/dcc_acknowledgement.hpp"
#include "tavlo/dcc_offer.hpp"
#include "tavlo/dcc_offer_text.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/testing.hpp"
#include "kit_session.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::EventRecorder;
using tavlo::testing::FakeServices;
using tavlo::testing::ScriptedServer;
using tavlo::testing::ServerScript;
namespace scenarios = tavlo::testing::scenarios;

using Session = tavlo::testing::KitSession;

TEST(Scenarios, MultiLineCapLsIsReadToItsLastLine) {
  Session session(scenarios::MultiLineCapLs(2));
  // Wanted names from the first, a middle and the last of the eight lines.
  session.irc.SetCapabilities({"account-notify", "message-tags", "userhost-in-names"});
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  EXPECT_EQ(session.irc.AcknowledgedCapabilities(),
            (std::vector<std::string>{"account-notify", "message-tags", "userhost-in-names"}));
  EXPECT_EQ(session.server.Acknowledged(), session.irc.AcknowledgedCapabilities());
}

TEST(Scenarios, SaslFailuresEndTheLoginWithTheServersNumber) {
  struct Case {
    const char* name;
    ServerScript script;
    std::string result;
  };
  const std::vector<Case> cases{
      {"904", scenarios::SaslFails(),
       R"({"event":"SaslResult","Number":904,"Account":"","Message":"SASL authentication failed"})"},
      // CAP LS names the mechanisms: PLAIN, not among them, is not tried.
      {"not listed", scenarios::SaslMechanismNotOffered(),
       R"({"event":"SaslResult","Number":0,"Account":"","Message":"the server does not offer SASL PLAIN"})"},
  };
  for (const Case& c : cases) {
    Session session(c.script);
    session.irc.SetSaslPlain("botaccount", "secret");
    session.irc.Connect("irc.test", "6667");
    EXPECT_TRUE(session.server.WaitForRegistration()) << c.name;
    EXPECT_EQ(session.Json("SaslResult"), std::vector<std::string>{c.result}) << c.name;
    EXPECT_EQ(session.server.Account(), "") << c.name;
  }
}

// A host that reconnects 30 seconds after each lost connection.
struct Reconnecting : tavlo::testing::EventRecorder {
  Reconnecting(FakeServices& services, tavlo::iRC*& irc) : timer(services.CreateTimer()), irc(irc) {}
  void ConnectionClosed(std::string_view Reason) override {
    EventRecorder::ConnectionClosed(Reason);
    timer->Start(30s, [this] { irc->Connect("irc.test", "6667"); });
  }
  std::unique_ptr<tavlo::platform::Timer> timer;
  tavlo::iRC*& irc;
};

TEST(Scenarios, AThrottlingServerIsWaitedOutOnTheVirtualClock) {
  FakeServices services;
  ScriptedServer server(services, scenarios::ThrottlesReconnects(2));
  tavlo::iRC* irc = nullptr;
  Reconnecting host(services, irc);
  tavlo::iRC component(services, &host);
  irc = &component;
  component.SetNick("bot");
  component.SetEmail("tavlo");
  component.SetRealName("Tavlo test");
  const auto start = services.Now();
  component.Connect("irc.test", "6667");
  EXPECT_FALSE(server.WaitForRegistration(29s));
  EXPECT_EQ(server.Connections(), 1u);
  EXPECT_TRUE(server.WaitForRegistration(2min));
  EXPECT_EQ(server.Connections(), 3u);
  EXPECT_EQ(services.Now() - start, 60s);  // two waits of 30 s, to the tick
  const auto errors = host.Of("Error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].Text("ErrorMessage")->find("Throttled"), std::string::npos);
}

TEST(Scenarios, ANickCollisionAtRegistrationIsReported) {
  Session session(scenarios::NickInUse("bot"));
  session.irc.Connect("irc.test", "6667");
  EXPECT_FALSE(session.server.WaitForRegistration());
  EXPECT_EQ(session.Json("Error"),
            std::vector<std::string>{R"({"event":"Error","Number":433,"ErrorMessage":"* bot Nickname is already in use"})"});
  session.irc.SendRaw("NICK bot_");
  EXPECT_TRUE(session.server.WaitForRegistration());
  EXPECT_EQ(session.server.ClientNick(), "bot_");
}

TEST(Scenarios, ANetsplitQuitsEveryoneInsideOneBatchOrWithout) {
  for (const bool batches : {true, false}) {
    Session session(batches ? scenarios::OffersBatches() : ServerScript{});
    session.irc.SetCapabilities({"batch", "message-tags"});
    session.irc.Connect("irc.test", "6667");
    ASSERT_TRUE(session.server.WaitForRegistration());
    session.server.Netsplit({"alice", "carol"}, "hub.test", "leaf.test");
    EXPECT_EQ(session.Json("Disconnect"),
              (std::vector<std::string>{
                  R"({"event":"Disconnect","Nick":"alice","Mask":"alice@users.test","Message":"hub.test leaf.test"})",
                  R"({"event":"Disconnect","Nick":"carol","Mask":"carol@users.test","Message":"hub.test leaf.test"})"}))
        << batches;
  }
}

// KICK reaches the host as an unclaimed line, then as Kick.
TEST(Scenarios, AKickFromAChannelReachesTheHost) {
  Session session({});
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  session.recorder.Take();
  session.server.Kick("#room", "op", "behave");
  ASSERT_EQ(session.recorder.Records().size(), 2u);
  EXPECT_EQ(session.recorder.Records()[0].ToJson(),
            R"({"event":"ReadData","Sender":"op!op@users.test","FirstPart":"KICK","SecondPart":"#room","ThirdPart":"bot :behave"})");
  EXPECT_EQ(session.recorder.Records()[1].ToJson(),
            R"({"event":"Kick","Sender":"op","Mask":"op@users.test","Channel":"#room","Nick":"bot","Reason":"behave"})");
}

TEST(Scenarios, AServerThatStopsAnsweringPingsIsLeftAfterTheLivenessWait) {
  Session session({});
  session.irc.SetLivenessCheck(tavlo::LivenessPolicy{60s, 30s});
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  // Answered, the check keeps the connection for as long as the test waits.
  EXPECT_TRUE(session.server.WaitForSent("^PING ", 61s));
  session.services.Advance(10min);
  EXPECT_TRUE(session.irc.IsConnected());
  session.server.StopAnsweringPings();
  session.server.SkipSent();
  EXPECT_TRUE(session.server.WaitForSent("^PING ", 61s));
  session.services.Advance(30s);
  EXPECT_FALSE(session.irc.IsConnected());
  EXPECT_EQ(session.server.UnansweredPings(), 1u);
  ASSERT_EQ(session.recorder.Of("ConnectionClosed").size(), 1u);
  EXPECT_NE(session.recorder.Of("ConnectionClosed")[0].Text("Reason")->find("ping"), std::string::npos);
}

TEST(Scenarios, CaseMappingsDecideWhichNicksAreTheSame) {
  struct Case {
    std::string_view mapping;
    bool bracesFold;  // "bot[1]" is "BOT{1}"
    bool caretFolds;  // "bot^" is "BOT~"
  };
  const std::vector<Case> cases{
      {"ascii", false, false}, {"rfc1459", true, true}, {"strict-rfc1459", true, false}, {"rfc7613", false, false}};
  ASSERT_EQ(cases.size(), scenarios::kCaseMappings.size());
  for (const Case& c : cases) {
    Session session(scenarios::CaseMapping(c.mapping));
    session.irc.Connect("irc.test", "6667");
    ASSERT_TRUE(session.server.WaitForRegistration());
    EXPECT_EQ(session.irc.ServerSupportValue("CASEMAPPING"), std::string(c.mapping));
    EXPECT_TRUE(session.irc.SameNick("Bot", "bOT")) << c.mapping;
    EXPECT_EQ(session.irc.SameNick("bot[1]", "BOT{1}"), c.bracesFold) << c.mapping;
    EXPECT_EQ(session.irc.SameNick("bot^", "BOT~"), c.caretFolds) << c.mapping;
  }
}

// --- DCC peers ------------------------------------------------------------------

struct OfferEvents : tavlo::DccOfferEvents {
  std::vector<std::string> seen;
  void PeerConnected(std::string_view PeerAddress) override { seen.push_back("Connected " + std::string(PeerAddress)); }
  void Done() override { seen.push_back("Done"); }
  void Failed(std::string_view Reason) override { seen.push_back("Failed " + std::string(Reason)); }
};

class DccPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    file = std::filesystem::path(::testing::TempDir()) / ("tavlo-kit-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(file, std::ios::binary) << content;
  }
  void TearDown() override { std::filesystem::remove(file); }

  const std::string content = std::string(100000, 'x') + "end";
  std::filesystem::path file;
  FakeServices services;
  OfferEvents events;
  tavlo::DccOffer offer{services, &events};
};

TEST_F(DccPeers, AnAcknowledgingReceiverTakesTheWholeFile) {
  offer.SetOfferAddress("127.0.0.1");
  tavlo::DccOfferLimits limits;
  limits.window = 16 * 1024;
  offer.SetLimits(limits);
  tavlo::testing::DccReceiver receiver(services);
  ASSERT_TRUE(receiver.TakeOffer(offer.OfferSend(file, "report.bin")));
  services.Pump();
  EXPECT_EQ(receiver.Received(), content);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"Connected 127.0.0.1", "Done"}));
}

TEST_F(DccPeers, AReceiverThatStopsAcknowledgingIsCutAtTheStallTimeout) {
  offer.SetOfferAddress("127.0.0.1");
  tavlo::DccOfferLimits limits;
  limits.window = 16 * 1024;
  limits.stallTimeout = 2min;
  offer.SetLimits(limits);
  tavlo::testing::DccReceiver receiver(services, /*acknowledge=*/false);
  ASSERT_TRUE(receiver.TakeOffer(offer.OfferSend(file, "report.bin")));
  services.Pump();
  EXPECT_EQ(receiver.Received().size(), 16u * 1024u);  // one window, never opened again
  services.Advance(119s);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"Connected 127.0.0.1"}));
  services.Advance(1s);
  ASSERT_EQ(events.seen.size(), 2u);
  EXPECT_EQ(events.seen[1].rfind("Failed no progress", 0), 0u) << events.seen[1];
  EXPECT_TRUE(receiver.ClosedByHost());
}

TEST_F(DccPeers, APassivePeerListensAndTheOfferingHostConnectsToIt) {
  tavlo::testing::DccReceiver peer(services);
  const std::string answer = peer.AnswerPassive(offer.OfferPassiveSend(file, "report.bin", "77"));
  const std::optional<tavlo::DccOfferFields> fields = tavlo::ParseDccOffer(answer);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->token, "77");
  offer.ConnectTo(fields->address, fields->port);
  services.Pump();
  EXPECT_EQ(peer.Received(), content);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"Connected 192.0.2.20", "Done"}));
}

struct ReceivingHost : tavlo::DccEvents {
  tavlo::DCC* dcc = nullptr;
  std::string file;
  int disconnects = 0;
  void Recv(std::span<const std::uint8_t> Data, std::uint64_t) override {
    file.append(reinterpret_cast<const char*>(Data.data()), Data.size());
    const auto ack = tavlo::DccAcknowledgement(file.size());
    dcc->DCCSend(ack);
  }
  void Disconnect() override { ++disconnects; }
};

TEST(DccSenderPeer, ADccComponentTakesItsOfferAndIsLeftOnceAllIsAcknowledged) {
  FakeServices services;
  tavlo::testing::DccSender sender(services, "notes.txt", std::string(10000, 'n'));
  ReceivingHost host;
  tavlo::DCC dcc(services, &host);
  host.dcc = &dcc;
  dcc.SetDCCType(tavlo::DCC_Type::DCC_RECV);
  const std::optional<tavlo::DccOfferFields> offer = tavlo::ParseDccOffer(sender.OfferText());
  ASSERT_TRUE(offer);
  dcc.AcceptSendDCC(offer->address, offer->port, offer->size, offer->file);
  services.Pump();
  EXPECT_EQ(host.file, std::string(10000, 'n'));
  EXPECT_TRUE(sender.Complete());
  EXPECT_EQ(host.disconnects, 1);
}

}  // namespace
