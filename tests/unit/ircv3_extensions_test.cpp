// IRCv3 in the component: batches bounded whatever the server opens, labels
// on our lines and on the answers, echo-message through real negotiation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/batch_tracker.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/testing.hpp"

namespace {

using tavlo::testing::EventRecorder;
using tavlo::testing::FakeServices;
using tavlo::testing::ScriptedServer;
using tavlo::testing::ServerScript;

// Records, for each event, the batch and label its handler reads.
struct Reader : EventRecorder {
  Reader() : EventRecorder{"MOTD"} {}
  // Set by Session before any event can arrive; Note reads through it without a null check.
  tavlo::iRC* irc = nullptr;
  std::vector<std::string> seen;  // "Event batch label"
  // Has to run inside the handler, since the current batch and label belong to the line being
  // handled. Missing values leave their place empty, so "Disconnect  " with two trailing spaces
  // means neither batch nor label.
  void Note(const char* event) {
    seen.push_back(std::string(event) + " " + std::string(irc->CurrentBatch()) + " " + std::string(irc->CurrentLabel()));
  }
  void WHOIS(std::string_view Message) override {
    // The base still records the event, so a test can look it up with Of as well as in seen.
    EventRecorder::WHOIS(Message);
    Note("WHOIS");
  }
  void Disconnect(std::string_view Nick, std::string_view Mask, std::string_view Message) override {
    EventRecorder::Disconnect(Nick, Mask, Message);
    Note("Disconnect");
  }
};

// The member order matters: services comes first because the server and the client are built on
// it, and reader comes before irc, which takes its address. The constructor body runs once all
// four exist, so it may use irc although that is declared last.
struct Session {
  explicit Session(ServerScript script = {}) : server(services, std::move(script)) {
    reader.irc = &irc;
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo test");
  }
  FakeServices services;
  ScriptedServer server;
  Reader reader;
  tavlo::iRC irc{services, &reader};
};

TEST(Batches, AServerThatNeverEndsThemKeepsTheNewestOpenOnly) {
  tavlo::client::BatchTracker tracker;
  for (int i = 0; i < 1000; ++i) tracker.Open("b" + std::to_string(i), "netsplit", "");
  EXPECT_EQ(tracker.OpenCount(), tavlo::client::BatchTracker::kMaxOpen);
  // The oldest batch was pushed out by later ones, so ending it finds nothing, while the newest
  // one gives back its type.
  EXPECT_FALSE(tracker.End("b0"));
  EXPECT_EQ(tracker.End("b999"), "netsplit");
  // Over-long references and types are not tracked at all.
  tracker.Reset();
  tracker.Open(std::string(256, 'r'), "netsplit", "");
  tracker.Open("r", std::string(256, 't'), "");
  EXPECT_EQ(tracker.OpenCount(), 0u);

  Session session;
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  // None of these is ended. BatchStarted is still raised for all 200, but n0 has been dropped from
  // the open set by the time its line comes, so that QUIT is reported with no batch.
  for (int i = 0; i < 200; ++i) session.server.SayAsServer("BATCH +n" + std::to_string(i) + " netsplit a b");
  session.server.Say("@batch=n199 :alice!a@h QUIT :a b");
  session.server.Say("@batch=n0 :carol!c@h QUIT :a b");
  session.services.RunQueued();
  EXPECT_EQ(session.reader.Of("BatchStarted").size(), 200u);
  EXPECT_EQ(session.reader.seen, (std::vector<std::string>{"Disconnect n199 ", "Disconnect  "}));
}

TEST(Labels, SendLabeledLabelsOnlyOnceAcknowledgedAndTheAnswerReadsIt) {
  ServerScript script;
  script.capabilities = {"batch", "labeled-response", "message-tags"};
  Session session(script);
  EXPECT_EQ(session.irc.SendLabeled("WHOIS bob"), "");  // not connected: nothing goes out
  session.irc.SetCapabilities({"batch", "labeled-response", "message-tags"});
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  // Moves past the registration traffic, so the waits below look at the lines sent from here on.
  session.server.SkipSent();
  const std::string label = session.irc.SendLabeled("WHOIS bob");
  EXPECT_FALSE(label.empty());
  EXPECT_EQ(session.server.WaitForSent("WHOIS"), "@label=" + label + " WHOIS bob");
  // This line brings its own tag. The label joins that tag block in front, separated by a
  // semicolon, because a message can carry just one block.
  const std::string second = session.irc.SendLabeled("@+draft/x=1 WHOIS carol");
  EXPECT_NE(second, label);
  EXPECT_EQ(session.server.WaitForSent("WHOIS"), "@label=" + second + ";+draft/x=1 WHOIS carol");
  // A line break would let one call send two commands, so the call throws instead of labelling the
  // first.
  EXPECT_THROW(session.irc.SendLabeled("WHOIS bob\r\nQUIT"), std::invalid_argument);
  session.server.Say("@label=" + label + " :irc.test 311 bot bob b h * :Bob");
  // Here the label is on the batch, not on the reply. The 318 line names just batch w, and its
  // handler must still read the second label through it.
  session.server.Say("@label=" + second + " :irc.test BATCH +w labeled-response");
  session.server.Say("@batch=w :irc.test 318 bot carol :End of /WHOIS list.");
  session.server.SayAsServer("BATCH -w");
  // The batch has ended and this line has no tags, so neither value may linger from the answer
  // before: its entry is "WHOIS  ".
  session.server.SayAsServer("318 bot dave :End of /WHOIS list.");
  session.services.RunQueued();
  EXPECT_EQ(session.reader.seen, (std::vector<std::string>{"WHOIS  " + label, "WHOIS w " + second, "WHOIS  "}));

  // Without the capability the line goes out as it is.
  Session plain;
  plain.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(plain.server.WaitForRegistration());
  plain.server.SkipSent();
  EXPECT_EQ(plain.irc.SendLabeled("WHOIS bob"), "");
  EXPECT_EQ(plain.server.WaitForSent("WHOIS"), "WHOIS bob");
}

TEST(EchoMessage, OnceAcknowledgedOurEchoIsOwnMessageAndNeverChat) {
  // The same two lines arrive in both rounds. When the capability was asked for, both become
  // OwnMessage, the CTCP one included; otherwise they are one ChannelChat and one CTCP although
  // the sender has our nick. The server offers the capability both times, so what the client asked
  // for makes the difference.
  for (const bool asked : {true, false}) {
    ServerScript script;
    script.capabilities = {"echo-message"};
    Session session(script);
    if (asked) session.irc.SetCapabilities({"echo-message"});
    session.irc.Connect("irc.test", "6667");
    ASSERT_TRUE(session.server.WaitForRegistration());
    session.server.Say(":bot!tavlo@users.test PRIVMSG #room :!ping");
    session.server.Say(":bot!tavlo@users.test PRIVMSG alice :\x01PING 1\x01");
    session.services.RunQueued();
    EXPECT_EQ(session.reader.Of("OwnMessage").size(), asked ? 2u : 0u) << asked;
    EXPECT_EQ(session.reader.Of("ChannelChat").size(), asked ? 0u : 1u) << asked;
    EXPECT_EQ(session.reader.Of("CTCP").size(), asked ? 0u : 1u) << asked;
  }
}

}  // namespace
