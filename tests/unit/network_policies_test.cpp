// The network policies (reconnect, rejoin after KICK, nick regain) on the
// testing kit's virtual clock: minutes of waiting take no time, alike every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "client/reconnect_backoff.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/testing.hpp"
#include "kit_session.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::EventRecorder;
using tavlo::testing::FakeServices;
using tavlo::testing::ScriptedServer;
using tavlo::testing::ServerScript;

struct Session : tavlo::testing::KitSession {
  explicit Session(ServerScript script = {}) : KitSession(std::move(script)) {}
  // Counts by prefix over everything the server has received, including lines from earlier
  // connections. "JOIN" counts every join, "JOIN #extra" those of one channel.
  std::size_t SentMatching(std::string_view prefix) const {
    return static_cast<std::size_t>(std::count_if(server.Sent().begin(), server.Sent().end(),
                                                  [&](const std::string& line) { return line.starts_with(prefix); }));
  }
};

std::int64_t DelayMs(const tavlo::testing::EventRecord& record) {
  for (const auto& field : record.fields)
    if (field.name == "DelayMs") return std::get<std::int64_t>(field.value);
  // A record without the field gives -1, which fails the lower bound the caller checks.
  return -1;
}

// Without jitter the waits are exact, so tests can compare them to the millisecond. The other
// settings keep their defaults.
tavlo::ReconnectPolicy Exact() {
  tavlo::ReconnectPolicy policy;
  policy.jitter = 0;
  return policy;
}

// Draws the next waits from the given object and so moves it forward; a second call would go on
// where this one stopped. All draws use the same time and report no throttling.
std::vector<long> Waits(tavlo::client::ReconnectBackoff& backoff, int count,
                        std::chrono::steady_clock::time_point now = {}) {
  std::vector<long> ms;
  for (int i = 0; i < count; ++i) ms.push_back(static_cast<long>(backoff.Next(now, false).count()));
  return ms;
}

TEST(ReconnectBackoff, GrowsByTheFactorUpToTheCeiling) {
  tavlo::client::ReconnectBackoff backoff(Exact());
  // Doubling 32000 would give 64000, so the ceiling of 60000 takes over and stays.
  EXPECT_EQ(Waits(backoff, 9), (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));

  tavlo::ReconnectPolicy slow = Exact();
  slow.firstDelay = 500ms;
  slow.factor = 3;
  slow.maxDelay = 10s;
  tavlo::client::ReconnectBackoff tripled(slow);
  // 500 times 3 is 1500, then 4500; the next would be 13500 and is cut to 10000.
  EXPECT_EQ(Waits(tripled, 5), (std::vector<long>{500, 1500, 4500, 10000, 10000}));

}

TEST(ReconnectBackoff, JitterSpreadsTheWaitsAndTheThrottleFloorHolds) {
  tavlo::ReconnectPolicy policy;  // jitter 0.2 by default
  // A factor of 1 keeps the base at 1000 ms, so a jitter of 0.2 allows 800 to 1200 for each of the
  // 200 draws.
  policy.factor = 1;
  tavlo::client::ReconnectBackoff backoff(policy);
  std::set<long> seen;
  for (const long wait : Waits(backoff, 200)) {
    EXPECT_GE(wait, 800);
    EXPECT_LE(wait, 1200);
    seen.insert(wait);
  }
  EXPECT_GT(seen.size(), 20u) << "the waits should differ";
  // After a throttling ERROR no wait is under the floor, and the ceiling does not cut it.
  policy.throttleFloor = 90s;
  tavlo::client::ReconnectBackoff throttled(policy);
  // The floor of 90 s lies above the default ceiling of 60 s, so this value shows which of the two
  // wins.
  EXPECT_EQ(throttled.Next({}, true), 90s);
  // The floor applies to the wait after the throttling and is not carried over: the next one is
  // back at 1000 ms plus at most a fifth.
  EXPECT_LE(throttled.Next({}, false), 1200ms);
}

// The server that answers every connection "ERROR :Closing link: ...
// [Throttled: Reconnecting too fast ...]" is tried at most twice in 75 s.
TEST(ReconnectPolicy, AThrottlingServerIsTriedAtMostTwiceIn75Seconds) {
  // Far more throttled connections than the test can use up, so the server keeps refusing until
  // the script is changed.
  Session session(tavlo::testing::scenarios::ThrottlesReconnects(1000));
  session.irc.SetReconnectPolicy(tavlo::ReconnectPolicy{});
  session.irc.Connect("irc.test", "6667");
  session.services.Advance(75s);
  // The first attempt is at 0 s and the second at least 60 s later, so a third cannot come before
  // 120 s.
  EXPECT_EQ(session.server.Connections(), 2u);
  const auto scheduled = session.recorder.Of("ReconnectScheduled");
  // One wait per refused connection: the second is already running when the 75 s are over. ASSERT
  // guards the count before the delays are checked.
  ASSERT_EQ(scheduled.size(), 2u);
  for (const auto& record : scheduled) EXPECT_GE(DelayMs(record), 60000) << record.ToJson();
  // A server that stops throttling is reached at the next turn, and the waits go on from there.
  session.server.Script().throttledConnections = 0;
  // Two minutes are enough for the wait already running to end; the third connection is then
  // accepted.
  EXPECT_TRUE(session.server.WaitForRegistration(2min));
  EXPECT_EQ(session.server.Connections(), 3u);
}

TEST(ReconnectPolicy, TriesTheServersInTurnAndSaysWhereBeforeEachAttempt) {
  FakeServices services;
  // Both servers share one FakeServices and are told apart by host and port.
  ScriptedServer down(services, {}, "a.test", 6667);
  ScriptedServer up(services, {}, "b.test", 6697);
  EventRecorder recorder{"RawData", "MOTD"};
  tavlo::iRC irc(services, &recorder);
  irc.SetNick("bot");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo test");
  tavlo::ReconnectPolicy policy = Exact();
  // The list starts with the server Connect is given, so the first retry goes to the second entry
  // and the one after it returns to the first.
  policy.servers = {{"a.test", "6667"}, {"b.test", "6697"}};
  irc.SetReconnectPolicy(policy);
  irc.Connect("a.test", "6667");
  ASSERT_TRUE(down.WaitForRegistration());
  down.CloseConnection();
  // The limit leaves room for the first wait of 1 s; the 3 s further down do the same for the
  // second wait of 2 s.
  EXPECT_TRUE(up.WaitForRegistration(2s));
  up.CloseConnection();
  EXPECT_TRUE(down.WaitForRegistration(3s));
  // The second wait is doubled although b.test had accepted the registration in between: a short
  // successful connection does not start the waits over.
  EXPECT_EQ(tavlo::testing::ToJsonLines(recorder.Of("ReconnectScheduled")),
            (std::vector<std::string>{R"({"event":"ReconnectScheduled","DelayMs":1000,"Host":"b.test","Port":"6697"})",
                                      R"({"event":"ReconnectScheduled","DelayMs":2000,"Host":"a.test","Port":"6667"})"}));
  EXPECT_EQ(recorder.Of("Reconnecting").size(), 2u);
}

TEST(ReconnectPolicy, JoinsTheChannelsAfterEachWelcomeAndAfterSaslsOutcome) {
  ServerScript script;
  // The server offers sasl, so the login takes place before CAP END and the joins can be checked
  // against its end.
  script.capabilities = {"sasl"};
  Session session(script);
  tavlo::ReconnectPolicy policy = Exact();
  // The second entry is a channel and its key, sent together as "JOIN #secret key".
  policy.channels = {"#room", "#secret key"};
  session.irc.SetReconnectPolicy(policy);
  session.irc.SetSaslPlain("botaccount", "secret");
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  session.services.RunQueued();
  const auto& sent = session.server.Sent();
  // Gives the position of the first line that matches exactly, or sent.size() when there is none.
  const auto at = [&](std::string_view line) { return std::find(sent.begin(), sent.end(), line) - sent.begin(); };
  // Comes first because a missing JOIN would have the position sent.size(), and the comparison
  // with CAP END below would then pass for the wrong reason.
  ASSERT_LT(at("JOIN #room"), static_cast<long>(sent.size()));
  EXPECT_LT(at("CAP END"), at("JOIN #room"));
  EXPECT_EQ(at("JOIN #room") + 1, at("JOIN #secret key"));
  // A channel joined since is joined again after a reconnect, once, beside the listed ones.
  session.server.Say(":bot!tavlo@users.test JOIN #extra");
  // Joined and then left, so it must not come back after the reconnect.
  session.server.Say(":bot!tavlo@users.test JOIN #left");
  session.server.Say(":bot!tavlo@users.test PART #left :bye");
  session.services.RunQueued();
  session.server.SkipSent();
  session.server.CloseConnection();
  ASSERT_TRUE(session.server.WaitForRegistration(2s));
  session.services.RunQueued();
  // Two joins from the first connection and three from the second: the two listed channels and
  // #extra. SkipSent does not remove the earlier lines from Sent().
  EXPECT_EQ(session.SentMatching("JOIN"), 5u);
  EXPECT_EQ(session.SentMatching("JOIN #extra"), 1u);
  EXPECT_EQ(session.SentMatching("JOIN #left"), 0u);
  // One result for each connection, so the login was repeated after the reconnect.
  EXPECT_EQ(session.Json("SaslResult").size(), 2u);
}

TEST(ReconnectPolicy, ReconnectsAfterAPingTimeoutAndStopsAtDisconnect) {
  Session session;
  session.irc.SetReconnectPolicy(Exact());
  session.irc.SetLivenessCheck(tavlo::LivenessPolicy{30s, 10s});
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  session.server.StopAnsweringPings();
  // The two periods of the liveness check add up to 40 s, so 41 s without an answer is past the
  // limit.
  session.services.Advance(41s);
  EXPECT_EQ(session.Json("ConnectionClosed"),
            std::vector<std::string>{R"({"event":"ConnectionClosed","Reason":"ping timeout"})"});
  // At 42 s the first wait of 1 s is over as well, and the second connection has been made.
  session.services.Advance(1s);
  EXPECT_EQ(session.server.Connections(), 2u);
  // Disconnect during a wait: nothing is tried any more.
  session.server.CloseConnection();
  session.services.RunQueued();
  // Shows that a wait is really running when Disconnect is called; without it the check after the
  // hour would prove nothing.
  EXPECT_EQ(session.services.PendingTimers() > 0, true);
  session.irc.Disconnect();
  // An hour is many times the ceiling of 60 s, so any wait that survived would have ended in
  // another connection.
  session.services.Advance(1h);
  EXPECT_EQ(session.server.Connections(), 2u);
  EXPECT_FALSE(session.irc.IsConnected());
}

// The host's own decisions come first: a Connect or Disconnect from the
// ConnectionClosed handler is kept, and Reconnect() gives a connection up for a retry.
TEST(ReconnectPolicy, TheHostsOwnConnectDisconnectAndReconnectWin) {
  struct Host : EventRecorder {
    tavlo::iRC* irc = nullptr;
    bool disconnect = false;
    void ConnectionClosed(std::string_view Reason) override {
      // Records the event first, then acts from inside the handler, before the component has gone
      // on to plan a retry.
      EventRecorder::ConnectionClosed(Reason);
      if (disconnect) irc->Disconnect();
    }
  };
  FakeServices services;
  ScriptedServer server(services);
  Host host;
  tavlo::iRC irc(services, &host);
  // Set after both objects exist, because the component is built with the handler's address.
  host.irc = &irc;
  irc.SetNick("bot");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo test");
  irc.SetReconnectPolicy(Exact());
  irc.Connect("irc.test", "6667");
  ASSERT_TRUE(server.WaitForRegistration());
  // Reconnect: closed at once, tried again after the first wait, with no ConnectionClosed.
  irc.Reconnect();
  EXPECT_FALSE(irc.IsConnected());
  // One millisecond short of the first wait; the next step completes it, which pins the wait at
  // exactly 1000 ms.
  services.Advance(999ms);
  EXPECT_EQ(server.Connections(), 1u);
  services.Advance(1ms);
  EXPECT_EQ(server.Connections(), 2u);
  EXPECT_TRUE(server.WaitForRegistration());
  EXPECT_TRUE(host.Of("ConnectionClosed").empty());
  // Turned on late, so that the first half runs with a handler that does nothing but record.
  host.disconnect = true;
  server.CloseConnection();
  services.Advance(10min);
  EXPECT_EQ(server.Connections(), 2u);
  // The single record is from the Reconnect call. The connection closed later adds none, because
  // the handler had already called Disconnect.
  EXPECT_TRUE(host.Of("ReconnectScheduled").size() == 1u);
}

TEST(ReconnectPolicy, NeedsTimersAndCleanChannels) {
  tavlo::testing::FakeServices services;
  tavlo::iRC irc(services);
  tavlo::ReconnectPolicy policy;
  // Sent as part of a JOIN, the CR LF would end that line and make QUIT a command of its own.
  policy.channels = {"#a\r\nQUIT"};
  EXPECT_THROW(irc.SetReconnectPolicy(policy), std::invalid_argument);
  // The refused policy must leave no part of itself behind.
  EXPECT_FALSE(irc.ReconnectPolicyInUse());
  irc.SetReconnectPolicy(tavlo::ReconnectPolicy{});
  EXPECT_TRUE(irc.ReconnectPolicyInUse());
  irc.SetReconnectPolicy(std::nullopt);
  EXPECT_FALSE(irc.ReconnectPolicyInUse());
}

TEST(RejoinPolicy, JoinsAgainWithDoublingWaitsCountsRefusalsAndGivesUp) {
  Session session;
  tavlo::RejoinPolicy policy;
  // With doubling, the two attempts come 200 ms and 400 ms after the kick and the first refusal.
  policy.delay = 200ms;
  policy.attempts = 2;
  session.irc.SetRejoinPolicy(policy);
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  session.server.Kick("#room", "op", "out you go");
  // The limit equals the expected wait, so a later JOIN would fail the test. The anchors in the
  // pattern demand the whole line.
  ASSERT_TRUE(session.server.WaitForSent("^JOIN #room$", 200ms));
  session.server.SayAsServer("474 bot #room :Cannot join channel (+b)");
  ASSERT_TRUE(session.server.WaitForSent("^JOIN #room$", 400ms));
  session.server.SayAsServer("474 bot #room :Cannot join channel (+b)");
  // Long enough to show that the second refusal uses up the attempts and no third JOIN follows.
  session.services.Advance(10min);
  EXPECT_EQ(session.SentMatching("JOIN #room"), 2u);
  EXPECT_EQ(
      session.Json("Rejoining"),
      (std::vector<std::string>{R"({"event":"Rejoining","Channel":"#room","DelayMs":200,"Attempt":1})",
                                R"({"event":"Rejoining","Channel":"#room","DelayMs":400,"Attempt":2})"}));
  EXPECT_EQ(session.Json("RejoinRefused").size(), 2u);
  // The text contains a closing parenthesis followed by a quote, which would end a plain raw
  // string early; the j in the delimiter prevents that.
  EXPECT_EQ(session.Json("RejoinRefused")[0],
            R"j({"event":"RejoinRefused","Channel":"#room","Number":474,"Message":"Cannot join channel (+b)"})j");
  EXPECT_EQ(session.Json("RejoinGivenUp"),
            std::vector<std::string>{R"({"event":"RejoinGivenUp","Channel":"#room","Attempts":2})"});
}

TEST(RejoinPolicy, AStayThatLastedStartsTheCountOver) {
  Session session;
  tavlo::RejoinPolicy policy;
  policy.delay = 1s;
  session.irc.SetRejoinPolicy(policy);
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  // Each round is a kick, the rejoin after 1 s and a stay of 61 s in the channel.
  for (int kick = 0; kick < 2; ++kick) {
    session.server.Kick("#room", "op", "again");
    ASSERT_TRUE(session.server.WaitForSent("^JOIN #room$", 2s));
    session.services.RunQueued();
    session.services.Advance(61s);
  }
  // Had the count gone on, the second record would show attempt 2 and 2000 ms.
  EXPECT_EQ(session.Json("Rejoining"),
            (std::vector<std::string>{R"({"event":"Rejoining","Channel":"#room","DelayMs":1000,"Attempt":1})",
                                      R"({"event":"Rejoining","Channel":"#room","DelayMs":1000,"Attempt":1})"}));
  // Kicks of others, and no policy, rejoin nothing.
  session.server.Kick("#room", "op", "not you", "alice");
  // Without a policy the next kick, this time of the component itself, is not answered with a
  // JOIN.
  session.irc.SetRejoinPolicy(std::nullopt);
  session.server.Kick("#room", "op", "bye");
  session.services.Advance(10min);
  EXPECT_EQ(session.Json("Rejoining").size(), 2u);
}

TEST(NickRegainPolicy, AsksForTheNickWhenItFreesUpAndEveryInterval) {
  struct Case {
    const char* name;
    std::string line;  // what frees the nick ("" for the periodic try)
    std::string why;
  };
  // Three ways to the same request: the holder quits, the holder takes another nick, or nothing is
  // seen and the interval passes. The expected reason differs and the rest of the test is shared.
  for (const Case& c : std::vector<Case>{{"quit", ":bot!x@elsewhere QUIT :bye", "the holder quit"},
                                         {"rename", ":bot!x@elsewhere NICK other", "the holder changed nick"},
                                         {"periodic", "", "a periodic try"}}) {
    ServerScript script;
    script.nicksInUse = {"bot"};
    Session session(script);
    tavlo::NickRegainPolicy policy;
    policy.interval = 30s;
    session.irc.SetNickRegainPolicy(policy);
    session.irc.Connect("irc.test", "6667");
    // The server refuses "bot" as taken, so registration cannot finish until the host chooses
    // another nick, which the next two lines do.
    EXPECT_FALSE(session.server.WaitForRegistration());
    session.irc.SetNick("bot_");
    session.irc.SendRaw("NICK bot_");
    ASSERT_TRUE(session.server.WaitForRegistration()) << c.name;
    // Frees the nick on the server before the component hears of it, so that its request will be
    // granted.
    session.server.Script().nicksInUse.clear();
    // Passes over the "NICK bot" sent while connecting, which the wait below would otherwise find
    // at once.
    session.server.SkipSent();
    if (!c.line.empty()) session.server.Say(c.line);
    // 31 s covers the periodic case with its interval of 30 s. The pattern ends in $, so "NICK
    // bot_" does not match.
    ASSERT_TRUE(session.server.WaitForSent("^NICK bot$", 31s)) << c.name;
    session.services.RunQueued();
    EXPECT_EQ(session.Json("RegainingNick"),
              std::vector<std::string>{R"({"event":"RegainingNick","Nick":"bot","Why":")" + c.why + R"("})"})
        << c.name;
    EXPECT_EQ(session.irc.Nick(), "bot") << c.name;
    EXPECT_EQ(session.Json("NickRegained"), std::vector<std::string>{R"({"event":"NickRegained","Nick":"bot"})"})
        << c.name;
    // Ours again: no more tries.
    session.services.Advance(10min);
    // Ten minutes hold twenty intervals, so a periodic try still running would have added records.
    EXPECT_EQ(session.Json("RegainingNick").size(), 1u) << c.name;
  }
}

}  // namespace
