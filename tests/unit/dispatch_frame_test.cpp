// The dispatcher frame: normalisation, which step claims which command, the
// server housekeeping (001, NOTICE, PING, ERROR, NICK), the fall-through, and
// lines no server should send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/dispatch_context.hpp"
#include "tavlo/irc.hpp"
#include "fake_socket.hpp"
#include "connected_irc_fixture.hpp"
#include "recording_events.hpp"

namespace {

using tavlo::testing::RecordingEvents;
using tavlo::testing::ConnectedIrcTest;
using tavlo::testing::Events;

class DispatchFrame : public ConnectedIrcTest {
 protected:
  DispatchFrame() : ConnectedIrcTest("me", -60) {}
};

TEST_F(DispatchFrame, EachCommandReachesItsOwnStep) {
  // One line per step of the chain; the command's letter case never matters.
  ExpectRows({
      {":hub NOTICE me :hi", {"Notice(hub|hi)"}},
      {":bob!b@h privmsg #room :hi", {"ChannelChat(bob|b@h|#room|hi)"}},
      {":bob!b@h pRiVmSg #room :hi", {"ChannelChat(bob|b@h|#room|hi)"}},
      {":bob!b@h Quit :bye", {"Disconnect(bob|b@h|bye)"}},
      {":bob!b@h PART #room", {"Part(bob|b@h|#room|)"}},
      {":bob!b@h join #room", {"Join(bob|b@h|#room)"}},
      {":bob!b@h MODE #room +m", {"ModeStatus(bob|b@h||#room|+m|ModeForServer)"}},
      {":hub 324 me #room +nt", {"ChannelStatus(#room|+nt|stMode)"}},
      {":hub 332 me #room :Hi", {"ChannelStatus(#room|Hi|stTopic)"}},
      {":hub 333 me #room bob 963000000", {"ChannelStatus(#room|bob on Fri Jul 07 2000 21:00:00|stSetBy)"}},
      {":hub 329 me #room 963000000", {"ChannelStatus(#room|Fri Jul 07 2000 21:00:00|stCreation)"}},
      // Every names list is channel state; NAMES is raised only at its end.
      {":hub 353 me = #room :bob", {"ChannelStatus(#room|bob|stPeople)"}},
      {":hub 366 me #room :End of /NAMES list.", {"NAMES(#room|End of /NAMES list.)"}},
      {":hub 433 * me :Nickname is already in use", {"Error(433|* me Nickname is already in use)"}},
      {":hub 375 me :- hub -", {"MOTD(- hub -)"}},
      {":hub 315 me #room :End", {"WHO(#room End)"}},
      {":hub 318 me bob :End", {"WHOIS(bob End)"}},
      {":hub 317 me bob 1 963000000", {"WHOIS(bob has been idle1 second , signed on Fri Jul 07 2000 21:00:00)"}},
      {":hub 369 me bob :End", {"WHOWAS(bob :End)"}},
      {":hub 302 me :bob=+b@h", {"DNS(bob b@h)"}},
      {":hub 322 me #room 3 :Talk", {"ListChannel(#room|3|Talk)"}},
  });
  EXPECT_TRUE(server.SentLines().empty());
}

TEST_F(DispatchFrame, FieldsLoseOneLeadingColonAndUnclaimedLinesKeepTheirCommand) {
  ExpectRows({
      // The fall-through reports the command as received and the prefix whole.
      {":bob!b@host2 TOPIC #room :new topic", {"ReadData(bob!b@host2|TOPIC|#room|new topic)"}},
      {":bob!b@host2 Topic #room :new topic", {"ReadData(bob!b@host2|Topic|#room|new topic)"}},
      // A command with a colon of its own matches nothing.
      {":hub :PRIVMSG #room :hi", {"ReadData(hub|:PRIVMSG|#room|hi)"}},
      // A byte a bit away from a command's letter is not that letter.
      {":bob!b@h MOD\xc5 #room +m", {"ReadData(bob!b@h|MOD\xc5|#room|+m)"}},
      {":hub NOTIC\xe5 me :x", {"ReadData(hub|NOTIC\xe5|me|x)"}},
      {":hub PRIVMSH me :x", {"ReadData(hub|PRIVMSH|me|x)"}},
      {"::x FOO : bar", {"ReadData(:x|FOO||bar)"}},
      {":hub 321 me Channel :Users Name", {"ReadData(hub|321|me|Channel :Users Name)"}},
      {":hub 491 me :No O-lines for your host", {"ReadData(hub|491|me|No O-lines for your host)"}},
      {":hub 408 me x :No such service", {"ReadData(hub|408|me|x :No such service)"}},
      {":bob!b@h 4O1 me :x", {"ReadData(bob!b@h|4O1|me|x)"}},
      {":hub 1 me :x", {"ReadData(hub|1|me|x)"}},
      {":hub 0001 me :x", {"ReadData(hub|0001|me|x)"}},
      // Blank lines are dropped; a lone colon is not blank.
      {"", {}},
      {"    ", {}},
      {"no-spaces-at-all", {}},
      {": : :", {"ReadData(|:||)"}},
  });
}

TEST_F(DispatchFrame, WelcomeAndAuthNoticesNameTheServer) {
  EXPECT_EQ(Feed(":hub 001 me :Welcome to the network"), Events{"Registered(me|hub)"});
  EXPECT_EQ(irc.IrcServer(), "hub");
  EXPECT_EQ(Feed(":irc.example.net NOTICE auth :*** Looking up your hostname"),
            Events{"Notice(irc.example.net|*** Looking up your hostname)"});
  EXPECT_EQ(irc.IrcServer(), "irc.example.net");
  // Other notices leave it alone; a user's notice names only the nick.
  ExpectRows({
      {":bob!b@host2 NOTICE me :hi there", {"Notice(bob|hi there)"}},
      {":bob!b@host2 NOTICE me :^AVERSION Tavlo 1.0^A", {"Notice(bob|^AVERSION Tavlo 1.0^A)"}},
      {":hub NOTICE me", {"Notice(hub|)"}},
  });
  EXPECT_EQ(irc.IrcServer(), "irc.example.net");
  EXPECT_EQ(Feed(" 001 me :Welcome"), Events{"Registered(me|)"});
  EXPECT_EQ(irc.IrcServer(), "");
}

// Registered names the nick the server gave us, which may differ from the
// one asked for, and comes after IrcServer is set, so a handler can read it.
TEST_F(DispatchFrame, WelcomeRaisesRegisteredWithTheServersNickAndName) {
  ExpectRows({
      {":hub 001 me :Welcome to the network", {"Registered(me|hub)"}},
      {":irc.example.net 001 Me_2 :Welcome Me_2!me@host", {"Registered(Me_2|irc.example.net)"}},
      {":hub 001 me extra :Welcome", {"Registered(me|hub)"}},
      {":hub 001", {"Registered(|hub)"}},
  });
  std::string serverSeen;
  events.onEvent = [&](const std::string& record) {
    if (record.rfind("Registered(", 0) == 0) serverSeen = irc.IrcServer();
  };
  Feed(":irc.example.org 001 me :Welcome");
  EXPECT_EQ(serverSeen, "irc.example.org");
  EXPECT_TRUE(server.SentLines().empty());
}

TEST_F(DispatchFrame, PongEchoesThePingArgumentInEveryForm) {
  // The whole argument, every word of it; with several parameters, all of
  // them as written, less the one colon that starts the final one.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"PING :x", "PONG :x"},
      {"PING x", "PONG :x"},
      {":srv PING :x", "PONG :x"},
      {":srv PING x", "PONG :x"},
      {"ping :irc.example.net", "PONG :irc.example.net"},
      {"PING :two words", "PONG :two words"},
      {"PING :a b c", "PONG :a b c"},
      {":srv PING :a b c", "PONG :a b c"},
      {":hub PING :Quit: :gone", "PONG :Quit: :gone"},
      {"PING :Quit: :gone", "PONG :Quit: :gone"},
      {"PING a :b c", "PONG :a b c"},
      {":srv PING a :b c", "PONG :a b c"},
      {":srv PING a b :c d", "PONG :a b c d"},
      {":srv PING srv :token", "PONG :srv token"},
      {"PING a b", "PONG :a b"},
      {":srv PING a b", "PONG :a b"},
      {":srv PING a:b c:d", "PONG :a:b c:d"},
      {"PING ::x", "PONG ::x"},
      {":srv PING ::x y", "PONG ::x y"},
      {":srv PING", "PONG :srv"},
      {"PING :", "PONG :"},
      {":srv PING :", "PONG :"},
      // Byte for byte: a run of spaces inside the parameters comes back.
      {"::x PING :x  y", "PONG :x  y"},
      {":srv PING a  :b  c", "PONG :a  b  c"},
      {"PING :x  y ", "PONG :x  y "},
      {":srv PING x  ", "PONG :x"},
      {" PING :x  y", "PONG :x  y"},
  };
  for (const auto& [line, pong] : rows) {
    server.TakeSent();
    EXPECT_EQ(Feed(line), Events{}) << line;
    EXPECT_EQ(server.SentLines(), std::vector<std::string>{pong}) << line;
  }
  server.TakeSent();
  server.SetState(tavlo::platform::SocketState::Closed);
  Feed("PING :x");
  EXPECT_EQ(server.sent, "");
}

TEST_F(DispatchFrame, ErrorClosesTheSocketThenReportsEveryWord) {
  std::vector<std::int16_t> stateAtEvents;
  events.onEvent = [&](const std::string&) { stateAtEvents.push_back(server.State()); };
  EXPECT_EQ(Feed("ERROR :Closing link now"),
            (Events{"Error(0|Closing link now)", "ConnectionClosed(server sent ERROR: Closing link now)"}));
  EXPECT_EQ(server.closeCount, 1);
  // RawData is raised while connected; both events after the close.
  EXPECT_EQ(stateAtEvents, (std::vector<std::int16_t>{tavlo::platform::SocketState::Connected,
                                                      tavlo::platform::SocketState::Closed,
                                                      tavlo::platform::SocketState::Closed}));
  ExpectRows({
      {"ERROR Link:", {"Error(0|Link: )", "ConnectionClosed(server sent ERROR: Link:)"}},
      {"error :Closing", {"Error(0|Closing )", "ConnectionClosed(server sent ERROR: Closing)"}},
      {"ERROR  :x", {"Error(0| x)", "ConnectionClosed(server sent ERROR: x)"}},
  });
  EXPECT_EQ(irc.Nick(), "me");
}

TEST_F(DispatchFrame, OwnNickFollowsTheServerWithoutAnEvent) {
  irc.SetNick("alice");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {":Alice!a@host1 NICK Alice2", "Alice2"},
      {":bob!b@host2 NICK bobby", "Alice2"},
      {":alice2!a@host1 NICK :al", "al"},  // the previous change is seen at once
      {":al NICK x", "x"},                 // a bare nick prefix counts too
      {":hub NICK", "x"},
  };
  for (const auto& [line, nick] : rows) {
    EXPECT_EQ(Feed(line), Events{}) << line;
    EXPECT_EQ(irc.Nick(), nick) << line;
  }
}

TEST_F(DispatchFrame, AHostHandlerMayAnswerFromInsideAnEvent) {
  events.onEvent = [&](const std::string& record) {
    if (record.rfind("Error(433|", 0) == 0) irc.SendRaw("NICK me_");
  };
  Feed(":hub 433 * me :Nickname is already in use");
  EXPECT_EQ(server.SentLines(), std::vector<std::string>{"NICK me_"});
}

// Whatever a server sends, every handler takes it: no exception, no crash,
// at most one event (ERROR: its Error and ConnectionClosed).
TEST_F(DispatchFrame, HostileLinesNeverBreakAHandler) {
  const std::vector<std::string> commands = {
      "001", "NOTICE", "PING", "ERROR", "PRIVMSG", "QUIT", "PART", "JOIN", "MODE", "324", "332", "333",
      "329", "353", "401", "494", "372", "352", "311", "317", "314", "302", "322", "366", "NICK", ":", "X"};
  const std::string huge(10000, 'a');
  const std::string big(5000, 'b');  // three of them and a huge prefix still fit in one line
  const std::vector<std::string> shapes = {
      "",
      " ",
      " :",
      " : :",
      " :::",
      " me",
      " me :",
      " me ::",
      " me : : :",
      " me = :",
      " me #r 99999999999999999999999999999999999999 99999999999999999999999999999999999999",
      " me -1 -2147483649 :x",
      " me ^A^A^A",
      " me :^ADCC SEND \"\" 99999999999999999999999999999999999999 65536 1^A",
      " me :^ADCC CHAT",
      " me :^ADCC",
      " me :^A",
      " #r :^A",
      " #r :^AACTION",
      " " + big + " " + big + " :" + big,
  };
  for (const std::string& command : commands) {
    for (const std::string& shape : shapes) {
      for (const std::string& prefix : {std::string(":hub "), std::string(":") + huge + "!u@h ", std::string()}) {
        const std::string line = prefix + command + shape;
        server.SetState(tavlo::platform::SocketState::Connected);
        Events raised;
        EXPECT_NO_THROW(raised = Feed(line)) << line.substr(0, 80);
        EXPECT_LE(raised.size(), command == "ERROR" ? 2u : 1u) << line.substr(0, 80);
      }
    }
  }
}

TEST_F(DispatchFrame, AHugePrefixIsDecomposedLikeAnyOther) {
  const std::string nick(10000, 'n');
  EXPECT_EQ(Feed(":" + nick + "!u@h PRIVMSG #room :hi"), Events{"ChannelChat(" + nick + "|u@h|#room|hi)"});
  EXPECT_EQ(Feed(":" + nick + " NOTICE me :hi"), Events{"Notice(" + nick + "|hi)"});
}

// Called directly, the way a host of the frame without a socket would.
class FakeContext final : public tavlo::client::DispatchContext {
 public:
  explicit FakeContext(const tavlo::platform::TimeZone& zone) : DispatchContext(&events), zone_(zone) {}
  void SendLine(std::string_view text) override { sent.emplace_back(text); }
  const std::string& Nick() const override { return nick; }
  void SetNick(std::string_view value) override { nick.assign(value); }
  void SetIrcServer(std::string_view name) override { server.assign(name); }
  void CloseServerSocket() override { ++closes; }
  bool ServerSocketClosed() const override { return closes > 0; }
  const tavlo::platform::TimeZone& Zone() const override { return zone_; }

  RecordingEvents events;
  std::vector<std::string> sent;
  std::string nick = "me", server;
  int closes = 0;

 private:
  const tavlo::platform::TimeZone& zone_;
};

TEST(DispatchFrameDirect, PingWithoutParametersEchoesThePrefix) {
  const tavlo::platform::FixedTimeZone utc(0);
  FakeContext context(utc);
  tavlo::client::HandleServerMessage(context, "hub", "PING", "", "");
  tavlo::client::HandleServerMessage(context, "", "PING", "", "");
  tavlo::client::HandleServerMessage(context, ":srv", "PING", ":x", "");
  EXPECT_EQ(context.sent, (std::vector<std::string>{"PONG :hub", "PONG :", "PONG :x"}));
  EXPECT_TRUE(context.events.events.empty());
}

// One hour east of UTC until 2001-09-09 01:46:40 UTC, two hours from then on.
class SwitchingZone final : public tavlo::platform::TimeZone {
 public:
  std::int32_t BiasAtUtc(std::int64_t unixSeconds) const override { return unixSeconds < 1000000000 ? -60 : -120; }
  std::int32_t BiasAtLocal(std::int64_t localSeconds) const override {
    return localSeconds < 1000000000 + 7200 ? -60 : -120;
  }
};

TEST(DispatchFrameDirect, TimesUseTheOffsetInForceAtThatInstant) {
  const SwitchingZone zone;
  FakeContext context(zone);
  using tavlo::client::HandleServerMessage;
  HandleServerMessage(context, ":hub", "329", "me", "#room 999999999");
  HandleServerMessage(context, ":hub", "329", "me", "#room 1000000000");
  HandleServerMessage(context, ":hub", "333", "me", "#room bob :1000000000");
  HandleServerMessage(context, ":hub", "317", "me", "bob 0 1000000000 :seconds idle, signon time");
  EXPECT_EQ(context.events.events,
            (Events{"ChannelStatus(#room|Sun Sep 09 2001 02:46:39|stCreation)",
                    "ChannelStatus(#room|Sun Sep 09 2001 03:46:40|stCreation)",
                    "ChannelStatus(#room|bob on Sun Sep 09 2001 03:46:40|stSetBy)",
                    "WHOIS(bob has been idle0 second , signed on Sun Sep 09 2001 03:46:40)"}));
}

}  // namespace
