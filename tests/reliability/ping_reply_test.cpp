// PING over a real connection: a server of our own on 127.0.0.1 sends every
// form of PING and reads the PONG lines the component answers with.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "loop_helpers.hpp"
#include "scripted_peer.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::reliability::PeerConnection;
using tavlo::reliability::ScriptedPeer;
using tavlo::testing::RunUntil;

// One line the server sends and the exact line it must get back. Both are kept without the CRLF,
// which the test adds when sending and strips when splitting the answers.
struct PingCase {
  std::string ping;
  std::string pong;
};

// The expected answer drops the sender prefix and carries the whole argument behind one colon. The
// colon that opens the trailing part goes, so "a :b c" comes back as "a b c", while later colons
// are plain text, so ":Quit: :gone" keeps its second one. Double spaces must survive too.
const std::vector<PingCase> kPings = {
    {"PING :a b c", "PONG :a b c"},
    {":srv PING :a b c", "PONG :a b c"},
    {":hub PING :Quit: :gone", "PONG :Quit: :gone"},
    {"PING a :b c", "PONG :a b c"},
    {":srv PING srv :token", "PONG :srv token"},
    {":srv PING x", "PONG :x"},
    {"PING :x", "PONG :x"},
    {"::x PING :x  y", "PONG :x  y"},
};

// The lines after registration, up to the end of what was read.
std::vector<std::string> LinesAfterRegistration(const std::string& received) {
  std::vector<std::string> lines;
  std::size_t at = received.find("NICK me\r\n");
  if (at == std::string::npos) return lines;
  // Skips the nine bytes of "NICK me\r\n" itself.
  at += 9;
  // Only text closed by a CRLF counts as a line; an unfinished tail is left out.
  for (std::size_t end; (end = received.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(received.substr(at, end - at));
  return lines;
}

// The parameter is the flood control setting, so the same answers in the same order are demanded
// with it on and off.
class PingReply : public ::testing::TestWithParam<bool> {};

TEST_P(PingReply, EveryFormIsAnsweredWithItsWholeArgumentInOrder) {
  const bool floodControl = GetParam();
  std::string received;
  ScriptedPeer server({[&](PeerConnection& peer) {
    if (!peer.ReadUntil("NICK me\r\n", 10s)) peer.Note("no registration");
    std::string pings = ":srv 001 me :Welcome\r\n";
    for (const PingCase& c : kPings) pings += c.ping + "\r\n";
    // A sentinel: answers come in order, so once its PONG has arrived, those to the earlier PINGs
    // must be in `received` as well.
    pings += "PING :last\r\n";
    if (!peer.Send(pings)) peer.Note("could not send the pings");
    if (!peer.ReadUntil("PONG :last\r\n", 10s)) peer.Note("no PONG :last");
    received = peer.Received();
  }});
  AsioEventLoop loop;
  tavlo::iRC irc(loop);
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("Ping tests");
  irc.SetFloodControl(floodControl);

  irc.Connect("127.0.0.1", std::to_string(server.Port()));
  // The script runs on the server's thread while this one drives the client's loop. `received` may
  // be read here once Finished() is 1, because the script has returned by then.
  ASSERT_TRUE(RunUntil(loop, [&] { return server.Finished() == 1; }, 15s));
  EXPECT_TRUE(server.Problems().empty()) << ::testing::PrintToString(server.Problems());
  std::vector<std::string> expected;
  for (const PingCase& c : kPings) expected.push_back(c.pong);
  expected.push_back("PONG :last");
  // Comparing whole lists also catches a stray, missing or repeated line, and needs NICK to be the
  // last line of registration.
  EXPECT_EQ(LinesAfterRegistration(received), expected);
}

INSTANTIATE_TEST_SUITE_P(FloodControl, PingReply, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

struct Answerer : tavlo::IrcEvents {
  tavlo::iRC* irc = nullptr;
  void PrivateChat(std::string_view sender, std::string_view, std::string_view message) override {
    if (message == "!ping") irc->PrivateChat(sender, "pong");
  }
};

// Counts matches that don't overlap. `what` must not be empty, as the search moves on by its
// length.
std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// With flood control on, a thousand PINGs are a thousand PONGs at once, and
// the host's answer to the command behind them still goes out within its
// burst (charged to the budget, it would wait some 2,000 s).
TEST(PingStorm, TheHostIsStillHeardAfterAThousandPings) {
  constexpr int kPings = 1000;
  std::string received;
  ScriptedPeer server({[&](PeerConnection& peer) {
    if (!peer.ReadUntil("NICK me\r\n", 10s)) peer.Note("no registration");
    std::string lines = ":srv 001 me :Welcome\r\n";
    for (int i = 0; i < kPings; ++i) lines += ":srv PING :storm " + std::to_string(i) + "\r\n";
    lines += ":bob!b@h PRIVMSG me :!ping\r\n";
    if (!peer.Send(lines)) peer.Note("could not send the storm");
    if (!peer.ReadUntil("PRIVMSG bob :pong\r\n", 10s)) peer.Note("the host's answer did not arrive");
    received = peer.Received();
  }});
  AsioEventLoop loop;
  Answerer host;
  tavlo::iRC irc(loop, &host);
  // The host has to exist before the component that takes its address, so the pointer back is set
  // afterwards, before any event can arrive.
  host.irc = &irc;
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("Ping tests");
  irc.SetFloodControl(true);

  irc.Connect("127.0.0.1", std::to_string(server.Port()));
  ASSERT_TRUE(RunUntil(loop, [&] { return server.Finished() == 1; }, 15s));
  EXPECT_TRUE(server.Problems().empty()) << ::testing::PrintToString(server.Problems());
  // The copy was taken when the host's answer had been read, so the PONGs must all have arrived by
  // then, not merely at some later time.
  EXPECT_EQ(Count(received, "PONG :storm "), static_cast<std::size_t>(kPings));
  EXPECT_NE(received.find("PONG :storm 999\r\n"), std::string::npos);
}

}  // namespace
