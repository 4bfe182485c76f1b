// Connections that end badly: a server that hangs up in the middle of a
// line or resets, and connects that are refused, never answered or name a
// host that does not exist. The component reports each once, dispatches no
// fragment, never hangs the host, and its next Connect works.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/dcc.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "scripted_peer.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::reliability::BlackHolePort;
using tavlo::reliability::PeerConnection;
using tavlo::reliability::ScriptedPeer;
using tavlo::testing::FreeTcpPort;
using tavlo::testing::RunUntil;
namespace SocketState = tavlo::platform::SocketState;

constexpr auto kWait = 10s;
constexpr const char* kWelcome = ":irc.faults.test 001 me :Welcome";

struct IrcHost : tavlo::IrcEvents {
  std::vector<std::string> lines;  // RawData
  std::vector<std::string> other;  // every other event but Connected, by name
  std::vector<std::string> closes;
  int connects = 0;

  void Connected() override { ++connects; }
  void RawData(std::string_view line) override { lines.emplace_back(line); }
  void ConnectionClosed(std::string_view reason) override { closes.emplace_back(reason); }
  void PrivateChat(std::string_view, std::string_view, std::string_view) override { other.emplace_back("PrivateChat"); }
  void ChannelChat(std::string_view, std::string_view, std::string_view, std::string_view) override {
    other.emplace_back("ChannelChat");
  }
  void ReadData(std::string_view, std::string_view, std::string_view, std::string_view) override {
    other.emplace_back("ReadData");
  }
  void Error(std::int16_t, std::string_view) override { other.emplace_back("Error"); }
  void Notice(std::string_view, std::string_view) override { other.emplace_back("Notice"); }
  void Clear() {
    lines.clear();
    other.clear();
    closes.clear();
    connects = 0;
  }
};

void Configure(tavlo::iRC& irc) {
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("Fault tests");
}

// Lets anything that would still follow show up before a test looks.
void Settle(AsioEventLoop& loop) { RunUntil(loop, [] { return false; }, 150ms); }

// A server that greets and waits for our registration, so the component's
// reuse is proven on the wire both ways.
ScriptedPeer::Script Greeter() {
  return [](PeerConnection& c) {
    c.Send(std::string(kWelcome) + "\r\n");
    c.ReadUntil("NICK me\r\n", 10s);
    c.ReadUntil("never sent", 2s);  // stay until the test has looked
  };
}

struct MidLineCase {
  const char* name;
  std::string sent;  // everything the server sends before it ends the connection
  bool reset;        // RST instead of FIN
  std::vector<std::string> expectedLines;
  // Our last answer, read before an orderly close so that it is a plain FIN
  // (unread data would turn it into a reset).
  std::string lastReply = {};
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const MidLineCase& c, std::ostream* out) { *out << c.name; }

class ServerEndsMidLine : public ::testing::TestWithParam<MidLineCase> {};

// The bytes after the last line end are an unfinished line: never dispatched,
// not when the connection ends, and not glued to the next connection's first.
TEST_P(ServerEndsMidLine, NoFragmentThenACleanStart) {
  const MidLineCase& c = GetParam();
  ScriptedPeer server({
      [&](PeerConnection& peer) {
        peer.ReadUntil("NICK me\r\n", 10s);
        peer.Send(c.sent);
        if (!peer.WaitAllAcknowledged(5s)) return;
        if (c.reset) {
          peer.Reset();
          return;
        }
        if (!c.lastReply.empty() && !peer.ReadUntil(c.lastReply, 5s)) peer.Note("no " + c.lastReply);
        peer.Close();
      },
      Greeter(),
  });
  AsioEventLoop loop;
  IrcHost host;
  tavlo::iRC irc(loop, &host);
  Configure(irc);

  irc.Connect("127.0.0.1", std::to_string(server.Port()));
  ASSERT_TRUE(RunUntil(loop, [&] { return !host.closes.empty(); }, kWait)) << "the end of the connection was not reported";
  Settle(loop);
  EXPECT_EQ(host.connects, 1);
  EXPECT_EQ(host.lines, c.expectedLines);
  EXPECT_EQ(host.closes.size(), 1u) << ::testing::PrintToString(host.closes);
  EXPECT_FALSE(host.closes.front().empty());
  EXPECT_NE(irc.ServerSocket().State(), SocketState::Connected);
  EXPECT_EQ(irc.TotalBytes(), c.sent.size()) << "every byte that arrived is counted, the fragment's too";

  host.Clear();
  irc.Connect("127.0.0.1", std::to_string(server.Port()));
  ASSERT_TRUE(RunUntil(loop, [&] { return !host.lines.empty(); }, kWait));
  EXPECT_EQ(host.lines, std::vector<std::string>{kWelcome});
  EXPECT_EQ(irc.ServerSocket().State(), SocketState::Connected);
  EXPECT_TRUE(host.closes.empty());
  EXPECT_TRUE(server.Problems().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerEndsMidLine,
    ::testing::Values(
        MidLineCase{"HalfACommand", ":irc.faults.test NOTICE me :whole\r\n:irc.faults.test PRIVMSG me :ha", false,
                    {":irc.faults.test NOTICE me :whole"}},
        MidLineCase{"OnlyAPrefix", "PING :one\r\n:irc.faults.test", false, {"PING :one"}, "PONG :one\r\n"},
        MidLineCase{"NothingButAFragment", "ERROR :Closing li", false, {}},
        // A CR ends a line by itself; the LF that would have followed never comes.
        MidLineCase{"CrWithoutItsLf", "PING :one\r\nPING :two\r", false, {"PING :one", "PING :two"},
                    "PONG :two\r\n"},
        MidLineCase{"HalfACommandThenReset", "PING :one\r\nPRIVMSG me :ha", true, {"PING :one"}},
        MidLineCase{"ResetRightAfterALineEnd", "PING :one\r\n", true, {"PING :one"}}),
    [](const ::testing::TestParamInfo<MidLineCase>& info) { return std::string(info.param.name); });

// A server that hangs up while our answers are still on their way: the
// first answer meets the closed socket, the kernel resets the connection, and
// the next answer fails to send. That is still one connection, ended once.
TEST(ServerHangsUp, WhileOurRepliesAreOnTheirWayTheLossIsReportedOnce) {
  constexpr int kRounds = 5;
  std::vector<ScriptedPeer::Script> scripts;
  for (int i = 0; i < kRounds; ++i)
    scripts.emplace_back([](PeerConnection& peer) {
      peer.ReadUntil("NICK me\r\n", 10s);
      peer.Send("PING :1\r\nPING :2\r\nPING :3\r\n");
      peer.Close();
    });
  ScriptedPeer server(std::move(scripts));
  AsioEventLoop loop;
  IrcHost host;
  tavlo::iRC irc(loop, &host);
  Configure(irc);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    host.Clear();
    irc.Connect("127.0.0.1", std::to_string(server.Port()));
    ASSERT_TRUE(RunUntil(loop, [&] { return !host.closes.empty(); }, kWait));
    Settle(loop);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"PING :1", "PING :2", "PING :3"}));
    EXPECT_EQ(host.closes.size(), 1u) << "one lost connection, reported as " << ::testing::PrintToString(host.closes);
  }
}

// Where a connect can end without an answer. `hangs`: nothing comes back
// until the kernel gives up (minutes), so the host must be able to walk away.
struct Unreachable {
  const char* name;
  std::function<std::uint16_t()> port;
  std::string host;
  bool hangs;
};

std::vector<Unreachable> UnreachableCases(std::shared_ptr<BlackHolePort> hole) {
  return {
      {"RefusedPort", [] { return FreeTcpPort(); }, "127.0.0.1", false},
      {"UnresolvableHost", [] { return std::uint16_t{6667}; }, "tavlo-nowhere.invalid", false},
      {"NoAnswerAtAll", [hole] { return hole->Port(); }, "127.0.0.1", true},
  };
}

TEST(ConnectFailures, IrcNeverHangsTheHostAndConnectsNextTime) {
  auto hole = std::make_shared<BlackHolePort>();
  ScriptedPeer server({Greeter(), Greeter(), Greeter()});
  AsioEventLoop loop;
  IrcHost host;
  tavlo::iRC irc(loop, &host);
  Configure(irc);

  for (const Unreachable& c : UnreachableCases(hole)) {
    SCOPED_TRACE(c.name);
    host.Clear();
    irc.Connect(c.host, std::to_string(c.port()));
    EXPECT_TRUE(host.closes.empty()) << "Connect returns before the outcome is known";
    if (c.hangs) {
      Settle(loop);
      EXPECT_TRUE(host.closes.empty());
      EXPECT_NE(irc.ServerSocket().State(), SocketState::Closed) << "still trying";
    } else {
      ASSERT_TRUE(RunUntil(loop, [&] { return !host.closes.empty(); }, kWait));
      Settle(loop);
      EXPECT_EQ(host.closes.size(), 1u);
    }
    EXPECT_EQ(host.connects, 0);
    EXPECT_TRUE(host.lines.empty());

    // The same component, at once, without waiting for anything to time out.
    host.Clear();
    irc.Connect("127.0.0.1", std::to_string(server.Port()));
    ASSERT_TRUE(RunUntil(loop, [&] { return !host.lines.empty(); }, kWait));
    Settle(loop);
    EXPECT_EQ(host.lines, std::vector<std::string>{kWelcome});
    EXPECT_TRUE(host.closes.empty()) << "the abandoned attempt must not report anything later";
    irc.Disconnect();
  }
  EXPECT_TRUE(server.Problems().empty());
}

struct DccHost : tavlo::DccEvents {
  std::vector<std::string> errors;
  std::string received;
  int connects = 0, disconnects = 0;
  void Connected() override { ++connects; }
  void Disconnect() override { ++disconnects; }
  void Error(std::string_view description) override { errors.emplace_back(description); }
  void Chat(std::string_view message) override { received.append(message); }
  void Clear() {
    errors.clear();
    received.clear();
    connects = disconnects = 0;
  }
};

TEST(ConnectFailures, DccNeverHangsTheHostAndConnectsNextTime) {
  auto hole = std::make_shared<BlackHolePort>();
  const auto chatPeer = [](PeerConnection& c) {
    c.Send("hello\n");
    c.ReadUntil("never sent", 2s);
  };
  ScriptedPeer peer({chatPeer, chatPeer, chatPeer});
  AsioEventLoop loop;
  DccHost host;
  tavlo::DCC dcc(loop, &host);
  dcc.SetDCCType(tavlo::DCC_Type::DCC_CHAT);

  for (const Unreachable& c : UnreachableCases(hole)) {
    SCOPED_TRACE(c.name);
    host.Clear();
    dcc.AcceptChatDCC(c.host, c.port());
    if (c.hangs) {
      Settle(loop);
      EXPECT_TRUE(host.errors.empty());
    } else {
      ASSERT_TRUE(RunUntil(loop, [&] { return !host.errors.empty(); }, kWait));
      Settle(loop);
      EXPECT_EQ(host.errors.size(), 1u);
      EXPECT_EQ(dcc.PeerSocket().State(), SocketState::Closed) << "the component closes after Error";
    }
    EXPECT_EQ(host.connects, 0);
    EXPECT_EQ(host.disconnects, 0);

    host.Clear();
    dcc.AcceptChatDCC("127.0.0.1", peer.Port());
    ASSERT_TRUE(RunUntil(loop, [&] { return host.received == "hello"; }, kWait)) << host.received;
    Settle(loop);
    EXPECT_EQ(host.connects, 1);
    EXPECT_TRUE(host.errors.empty()) << "the abandoned attempt must not report anything later";
    dcc.CloseDCC();
  }
  EXPECT_TRUE(peer.Problems().empty());
}

}  // namespace
