// State tracking inside the component: what each event sees of its own
// line, what tracking asks the server for, the limits, the drift report,
// and that a component without tracking is as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "connected_irc_fixture.hpp"

namespace {

using tavlo::iRC;
using tavlo::NetworkState;
using tavlo::StateLimits;
using tavlo::testing::ConnectedIrcTest;
using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;
using tavlo::testing::RecordingEvents;
using Lines = std::vector<std::string>;

// What the state holds of one user in one channel, as "nick prefixes" or "-".
std::string Member(const NetworkState& state, std::string_view channel, std::string_view nick) {
  const auto view = state.Channel(channel);
  // Kept apart from "-", so that a failed check tells a lost channel from a lost member.
  if (!view) return "no channel";
  const auto prefixes = view->MemberPrefixes(nick);
  // A member without prefixes reads as the nick and a trailing space, as in "alice ". The space in
  // the expected strings is therefore significant.
  return prefixes ? std::string(nick) + " " + *prefixes : "-";
}

class Tracked : public ConnectedIrcTest {
 protected:
  // Tracking has to be on before the JOIN is fed, or #room would not be recorded. The queries
  // which that join sends are then dropped, so a test sees only the lines it causes itself.
  Tracked() {
    irc.SetStateTracking(true);
    Feed(":me!u@h JOIN #room");
    server.TakeSent();
  }
};

TEST_F(Tracked, EachEventSeesItsLineAppliedExceptDepartures) {
  // Every event of the line, RawData included, writes down what it sees.
  std::vector<std::string> seen;
  // With nothing ignored, the handler also runs for RawData, the first event of each line here.
  events.ignored.clear();
  events.onEvent = [&](const std::string& record) {
    // Cuts the record at its opening parenthesis, which leaves the event name: "Join(...)" turns
    // into "Join".
    seen.push_back(record.substr(0, record.find('(')) + ": " + Member(irc.State(), "#room", "alice"));
  };
  Feed(":alice!a@h1 JOIN #room");
  Feed(":op!o@h MODE #room +o alice");
  Feed(":alice!a@h1 PART #room :bye");
  // The join and the +o are visible as early as RawData, so those lines are applied before their
  // first event. The PART still shows "alice @" in both of its events and takes effect only after
  // the last of them.
  EXPECT_EQ(seen, (Lines{"RawData: alice ", "Join: alice ", "RawData: alice @", "ModeStatus: alice @",
                         "RawData: alice @", "Part: alice @"}));
  EXPECT_EQ(Member(irc.State(), "#room", "alice"), "-");
  EXPECT_FALSE(irc.State().User("alice"));

  seen.clear();
  // The handler is off while bob and carol are set up, so seen holds only the QUIT and the KICK.
  events.onEvent = nullptr;
  Feed(":bob!b@h2 JOIN #room");
  Feed(":bob!b@h2 NICK :robert");
  Feed(":carol!c@h3 JOIN #room");
  events.onEvent = [&](const std::string& record) {
    const auto robert = irc.State().User("robert");
    const auto carol = irc.State().User("carol");
    seen.push_back(record.substr(0, record.find('(')) + ": " + (robert ? std::string(robert->Host()) : "-") + " " +
                   (carol ? std::string(carol->Host()) : "-"));
  };
  Feed(":robert!b@h2 QUIT :later");
  Feed(":op!o@h KICK #room carol :out");
  // h2 under the name robert shows that the NICK carried bob's host over. He is readable during
  // his own QUIT and gone by the KICK line, during whose three events carol is still there.
  EXPECT_EQ(seen, (Lines{"RawData: h2 h3", "Disconnect: h2 h3", "RawData: - h3", "ReadData: - h3", "Kick: - h3"}));
  EXPECT_FALSE(irc.State().User("robert"));
  EXPECT_FALSE(irc.State().User("carol"));

  // Our own PART: the channel is there for the line's events, gone after.
  seen.clear();
  events.onEvent = [&](const std::string& record) {
    seen.push_back(record.substr(0, record.find('(')) + ": " + (irc.State().Channel("#room") ? "in" : "out"));
  };
  Feed(":me!u@h PART #room");
  EXPECT_EQ(seen, (Lines{"RawData: in", "Part: in"}));
  EXPECT_EQ(irc.State().ChannelCount(), 0u);
}

TEST_F(Tracked, AHandlerThatReconnectsDuringADepartureLeavesACleanState) {
  Feed(":alice!a@h1 JOIN #room");
  events.onEvent = [&](const std::string& record) {
    // Disconnecting empties the state while the removal of alice is still pending. When the line
    // finishes, that removal must cope with a channel and a user that no longer exist.
    if (record.rfind("Part", 0) == 0) irc.Disconnect();
  };
  Feed(":alice!a@h1 PART #room");
  EXPECT_EQ(irc.State().ChannelCount(), 0u);
  EXPECT_EQ(irc.State().UserCount(), 0u);
}

TEST_F(Tracked, AHandlerThatTurnsTrackingOffMidLineLeavesNothingBehind) {
  Feed(":alice!a@h1 JOIN #room");
  events.onEvent = [&](const std::string& record) {
    // The same pending removal, this time with tracking itself switched off beneath it.
    if (record.rfind("Part", 0) == 0) irc.SetStateTracking(false);
  };
  Feed(":alice!a@h1 PART #room");
  EXPECT_FALSE(irc.StateTracking());
  EXPECT_EQ(irc.State().ChannelCount(), 0u);
  events.onEvent = nullptr;
  Feed(":bob!b@h2 JOIN #room");
  // Switching tracking on again starts from nothing: neither the earlier #room nor the JOIN fed
  // while it was off comes back.
  irc.SetStateTracking(true);
  EXPECT_EQ(irc.State().ChannelCount(), 0u);
}

TEST_F(Tracked, AfterOurJoinOneWhoGoesOutBehindTheModeQuery) {
  Feed(":me!u@h JOIN #plain");
  EXPECT_EQ(server.SentLines(), (Lines{"MODE #plain", "WHO #plain"}));
  server.TakeSent();
  // Once the server advertises WHOX, the query names its fields and carries the token 152. The
  // state replay rows accept 354 replies with that token and ignore one with 7, so the two must
  // agree.
  Feed(":srv 005 me WHOX :are supported");
  Feed(":me!u@h JOIN #x");
  EXPECT_EQ(server.SentLines(), (Lines{"MODE #x", "WHO #x %tcuhnfar,152"}));
  server.TakeSent();
  // Others' joins ask nothing.
  Feed(":alice!a@h JOIN #x");
  EXPECT_TRUE(server.SentLines().empty());
}

TEST_F(Tracked, TheWhoWaitsInTheFloodControlQueue) {
  tavlo::FloodPolicy policy;
  // One line may leave at once. The MODE query uses that allowance and the WHO is left in the
  // queue, which also confirms their order.
  policy.burst = 1;
  irc.SetFloodControl(policy);
  Feed(":me!u@h JOIN #a");
  EXPECT_EQ(server.SentLines(), (Lines{"MODE #a"}));
  EXPECT_EQ(irc.QueuedLines(), 1u);
}

TEST_F(Tracked, TheStateEmptiesWhenTheConnectionEnds) {
  Feed(":alice!a@h1 JOIN #room");
  // A value the state cannot give here, so the test fails if ConnectionClosed is not raised at
  // all.
  std::size_t seenChannels = 99;
  events.onEvent = [&](const std::string& record) {
    if (record.rfind("ConnectionClosed", 0) == 0) seenChannels = irc.State().ChannelCount();
  };
  server.PeerClose();
  // The state is emptied before the host hears of the close, so a handler cannot read channels of
  // a connection that has ended.
  EXPECT_EQ(seenChannels, 0u);
  EXPECT_EQ(irc.State().UserCount(), 0u);
  // Only the contents go; tracking remains switched on after the connection ends.
  EXPECT_TRUE(irc.State().Tracking());
}

TEST_F(Tracked, EveryCountStopsAtItsLimit) {
  StateLimits limits;
  limits.membersPerChannel = 3;
  limits.channels = 2;
  limits.users = 4;
  irc.SetStateLimits(limits);
  // Five names meet a limit of three members, so two are dropped and the channel is marked as
  // truncated.
  Feed(":srv 353 me = #room :me a b c d");
  Feed(":srv 366 me #room :End");
  const auto room = irc.State().Channel("#room");
  ASSERT_TRUE(room);
  EXPECT_EQ(room->MemberCount(), 3u);
  EXPECT_TRUE(room->Truncated());
  Feed(":me!u@h JOIN #two");
  // #room and #two already fill the two channel places, so #three is not recorded.
  Feed(":me!u@h JOIN #three");
  EXPECT_EQ(irc.State().ChannelCount(), 2u);
  Feed(":x!x@h JOIN #two");
  // With x the user count reaches 4, so y is refused although #two has only two of its three
  // members. The user limit marks the channel as truncated as well.
  Feed(":y!y@h JOIN #two");
  EXPECT_EQ(irc.State().UserCount(), 4u);
  EXPECT_TRUE(irc.State().Channel("#two")->Truncated());
  // A departure makes room again.
  Feed(":a!a@h PART #room");
  Feed(":y!y@h JOIN #two");
  EXPECT_EQ(Member(irc.State(), "#two", "y"), "y ");
}

TEST_F(Tracked, ALaterNamesListMendsDriftAndReportsIt) {
  // The first list sets the baseline that the next one is compared with.
  Feed(":srv 353 me = #room :me @alice bob carol");
  Feed(":srv 366 me #room :End");
  // We missed carol's part, dave's join and bob's voice.
  Feed(":srv 353 me = #room :me @alice +bob");
  EXPECT_EQ(Feed(":srv 353 me = #room :dave"), Lines{"ChannelStatus(#room|dave|stPeople)"});
  // The comparison waits for the 366, because a list may span several 353 lines. The report names
  // who was added, who was missing and whose prefixes changed, in that order: dave, carol, bob.
  EXPECT_EQ(Feed(":srv 366 me #room :End"),
            (Lines{"NAMES(#room|End)", "StateDrift(#room|dave|carol|bob)"}));
  EXPECT_EQ(Member(irc.State(), "#room", "bob"), "bob +");
  EXPECT_EQ(Member(irc.State(), "#room", "carol"), "-");
  EXPECT_EQ(Member(irc.State(), "#room", "dave"), "dave ");
  // A list that agrees reports nothing.
  Feed(":srv 353 me = #room :me @alice +bob dave");
  EXPECT_EQ(Feed(":srv 366 me #room :End"), Lines{"NAMES(#room|End)"});
}

TEST_F(Tracked, ReadingDuringEveryEventOfARealSessionIsSafe) {
  // A host that walks the whole state in every handler: nothing it reads
  // may point at a user or channel a line has just removed.
  std::size_t walked = 0;
  events.onEvent = [&](const std::string&) {
    // The walk runs inside each handler, including those of lines that rename or remove the users
    // being visited.
    irc.State().ForEachChannel([&](const tavlo::ChannelView& channel) {
      channel.ForEachMember([&](const tavlo::UserView& user, std::string_view) { walked += user.Nick().size(); });
    });
  };
  for (const char* line : {":srv 353 me = #room :me @a +b c", ":srv 366 me #room :End", ":a!a@h NICK :aa",
                           ":b!b@h QUIT :x", ":aa!a@h KICK #room c :y", ":me!u@h PART #room"})
    Feed(line);
  // Guards against a pass in which no handler ran or the state was empty throughout.
  EXPECT_GT(walked, 0u);
  EXPECT_EQ(irc.State().UserCount(), 0u);
}

TEST(StateTracking, OffByDefaultItAddsNothing) {
  FakeServices services;
  // The names in braces are events the recorder leaves out.
  RecordingEvents events{"RawData"};
  iRC irc(services, &events);
  EXPECT_FALSE(irc.StateTracking());
  EXPECT_FALSE(irc.State().Tracking());
  irc.SetHost("srv");
  irc.SetPort("6667");
  irc.SetNick("me");
  irc.SetEmail("u");
  irc.SetRealName("R");
  FakeSocket& server = services.Socket(0);
  irc.Connect();
  server.CompleteConnect();
  EXPECT_EQ(server.SentLines().size(), 2u);  // USER and NICK, no CAP
  server.TakeSent();
  server.Arrive(":me!u@h JOIN #room\r\n");
  // With tracking off, only the MODE query follows our join; the WHO belongs to tracking.
  EXPECT_EQ(server.SentLines(), Lines{"MODE #room"});
  EXPECT_EQ(irc.State().ChannelCount(), 0u);
}

TEST(StateTracking, AConnectionAsksForTheCapabilitiesItUsesWhenOffered) {
  FakeServices services;
  RecordingEvents events{"RawData"};
  iRC irc(services, &events);
  irc.SetHost("srv");
  irc.SetPort("6667");
  irc.SetNick("me");
  irc.SetEmail("u");
  irc.SetRealName("R");
  irc.SetCapabilities({"server-time"});
  irc.SetStateTracking(true);
  FakeSocket& server = services.Socket(0);
  irc.Connect();
  server.CompleteConnect();
  EXPECT_EQ(server.SentLines().front(), "CAP LS 302");
  server.TakeSent();
  server.Arrive(":srv CAP * LS :server-time multi-prefix away-notify sasl extended-join echo-message\r\n");
  // The request holds what the host asked for plus what tracking uses, cut down to what the server
  // offers. sasl and echo-message are offered but wanted by neither, so they are left out.
  EXPECT_EQ(server.SentLines(), Lines{"CAP REQ :server-time multi-prefix away-notify extended-join"});
  server.TakeSent();
  server.Arrive(":srv CAP me ACK :server-time multi-prefix away-notify extended-join\r\n");
  EXPECT_EQ(server.SentLines(), Lines{"CAP END"});
  // The host reads back only its own list. The three that tracking added show up among the four
  // acknowledged ones.
  EXPECT_EQ(irc.Capabilities(), Lines{"server-time"});
  EXPECT_EQ(irc.AcknowledgedCapabilities().size(), 4u);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

TEST_F(Tracked, TheDriftCheckAsksForEveryChannelsNamesInTurn) {
  irc.SetDriftCheck(5min);
  Feed(":me!u@h JOIN #two");
  server.TakeSent();
  services.Advance(5min);
  // A single interval asks about both channels, and the next interval asks about both again.
  EXPECT_EQ(server.SentLines(), (Lines{"NAMES #room", "NAMES #two"}));
  server.TakeSent();
  services.Advance(5min);
  EXPECT_EQ(server.SentLines().size(), 2u);
  server.TakeSent();
  // Zero switches the check off, so the ten minutes that follow send nothing.
  irc.SetDriftCheck(0ms);
  services.Advance(10min);
  EXPECT_TRUE(server.SentLines().empty());
}

class Monitored : public ::testing::Test {
 protected:
  // The ignored names keep the ordinary traffic of a connection out of the record, so Take()
  // yields just the online and offline events. Tracking stays off here, because the watch list has
  // to work without it.
  Monitored() : events{"RawData", "ReadData", "Registered", "Connected"}, irc(services, &events), server(services.Socket(0)) {
    irc.SetHost("srv");
    irc.SetPort("6667");
    irc.SetNick("me");
    irc.SetEmail("u");
    irc.SetRealName("R");
  }
  // A new connection, welcomed, with this 005.
  Lines Welcome(const std::string& isupport) {
    irc.Connect();
    server.CompleteConnect();
    // Drops the registration lines, so what is returned was sent in answer to the 001 and 005
    // alone.
    server.TakeSent();
    server.Arrive(":srv 001 me :Welcome\r\n:srv 005 me " + isupport + " :are supported\r\n");
    Lines sent = server.SentLines();
    server.TakeSent();
    return sent;
  }
  // Members are built in the order they are declared. irc takes services and events, and server
  // refers to a socket of services, so services has to come first.
  FakeServices services;
  RecordingEvents events;
  iRC irc;
  FakeSocket& server;
};

TEST_F(Monitored, TheWatchListGoesToEveryServerThatOffersMonitorWithinItsLimit) {
  irc.SetMonitor({"alice", "bob", "carol"});
  EXPECT_FALSE(irc.StateTracking());
  // The server allows two names, so the list is cut after bob and carol is not asked for.
  EXPECT_EQ(Welcome("MONITOR=2 NICKLEN=30"), Lines{"MONITOR + alice,bob"});
  server.Arrive(":srv 730 me :alice!a@h1,bob!b@h2\r\n:srv 731 me :carol\r\n");
  EXPECT_EQ(events.Take(), (Lines{"UserOnline(alice|a@h1)", "UserOnline(bob|b@h2)", "UserOffline(carol)"}));
  // A new list replaces the server's at once.
  irc.SetMonitor({"dave"});
  // C clears the server's list first; without it alice and bob would go on being watched beside
  // dave.
  EXPECT_EQ(server.SentLines(), (Lines{"MONITOR C", "MONITOR + dave"}));
  server.TakeSent();
  // Kept across connections; a server without MONITOR is not asked.
  EXPECT_EQ(Welcome("MONITOR"), Lines{"MONITOR + dave"});
  EXPECT_EQ(Welcome("NICKLEN=30"), Lines{});
  EXPECT_EQ(irc.Monitor(), Lines{"dave"});
  // The command separates nicks with commas, so a nick containing one would be read as two. A
  // refused list leaves the previous one in place, as the last check shows.
  EXPECT_THROW(irc.SetMonitor({"a,b"}), std::invalid_argument);
  EXPECT_THROW(irc.SetMonitor({""}), std::invalid_argument);
  EXPECT_EQ(irc.Monitor(), Lines{"dave"});
}

TEST_F(Monitored, ALongListIsSentInLinesAServerReads) {
  std::vector<std::string> nicks;
  // The names alone come to 10 * 14 + 90 * 15 = 1490 bytes, so at 410 bytes a line at least four
  // lines are needed.
  for (int i = 0; i < 100; ++i) nicks.push_back("watched-nick-" + std::to_string(i));
  irc.SetMonitor(nicks);
  const Lines sent = Welcome("MONITOR=100");
  std::size_t named = 0;
  for (const std::string& line : sent) {
    EXPECT_LE(line.size(), 410u);
    // A line with n commas names n + 1 nicks. The sum must be 100, so a nick lost or repeated
    // where the list is split would show.
    named += static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
  }
  EXPECT_GT(sent.size(), 1u);
  EXPECT_EQ(named, 100u);
}

}  // namespace
