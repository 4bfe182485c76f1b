// Flood control: the send queue's pacing on a manual clock, and what iRC does
// with waiting lines when the connection ends, is lost or is replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "client/send_queue.hpp"
#include "fake_socket.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::FloodPolicy;
using tavlo::client::SendQueue;
using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;
namespace State = tavlo::platform::SocketState;

// "line@ms": each line with the manual clock's reading when it was handed over.
struct Wire {
  explicit Wire(FakeServices& s) : services(s), start(s.Now()) {}
  FakeServices& services;
  std::chrono::steady_clock::time_point start;
  std::vector<std::string> sent;
  SendQueue::Send Sink() {
    return [this](std::string_view line) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(services.Now() - start).count();
      sent.push_back(std::string(line) + "@" + std::to_string(ms));
    };
  }
};

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("L" + std::to_string(i));
  return lines;
}

TEST(SendQueue, ABurstGoesAtOnceThenOneLinePerInterval) {
  struct Row {
    FloodPolicy policy;
    int lines;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {{5, 2000ms}, 8, {"L1@0", "L2@0", "L3@0", "L4@0", "L5@0", "L6@2000", "L7@4000", "L8@6000"}},
      {{1, 1000ms}, 3, {"L1@0", "L2@1000", "L3@2000"}},
      {{0, 500ms}, 3, {"L1@0", "L2@500", "L3@1000"}},  // a burst of 0 still lets one line through
      {{3, 0ms}, 4, {"L1@0", "L2@0", "L3@0", "L4@0"}},  // no interval, no pacing
  };
  for (const Row& row : rows) {
    FakeServices services;
    Wire wire{services};
    SendQueue queue(services, row.policy, wire.Sink());
    for (const std::string& line : Numbered(row.lines)) queue.Push(line);
    services.AdvanceTime(60s);
    EXPECT_EQ(wire.sent, row.expected) << row.policy.burst << " per " << row.policy.interval.count() << " ms";
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(services.PendingTimers(), 0u);
  }
}

TEST(SendQueue, AQuietSpellRefillsTheBudgetUpToOneBurst) {
  FakeServices services;
  Wire wire{services};
  SendQueue queue(services, {3, 1000ms}, wire.Sink());
  for (const char* line : {"a", "b", "c"}) queue.Push(line);
  services.AdvanceTime(2000ms);  // two lines' worth back
  for (const char* line : {"d", "e", "f"}) queue.Push(line);
  services.AdvanceTime(1000ms);
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"a@0", "b@0", "c@0", "d@2000", "e@2000", "f@3000"}));

  // A long silence is worth one burst, not more.
  wire.sent.clear();
  services.AdvanceTime(60s);
  for (const std::string& line : Numbered(5)) queue.Push(line);
  services.AdvanceTime(10s);
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"L1@63000", "L2@63000", "L3@63000", "L4@64000", "L5@65000"}));
}

TEST(SendQueue, PushFirstGoesAheadAndLeavesTheBudgetToTheLinesBehindIt) {
  FakeServices services;
  Wire wire{services};
  SendQueue queue(services, {2, 1000ms}, wire.Sink());
  for (const char* line : {"a", "b", "c", "d"}) queue.Push(line);
  services.AdvanceTime(500ms);
  queue.PushFirst("PONG :x");
  services.AdvanceTime(10s);
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"a@0", "b@0", "PONG :x@500", "c@1000", "d@2000"}));
}

TEST(SendQueue, AStormOfPushFirstLinesNeverMutesTheOthers) {
  FakeServices services;
  Wire wire{services};
  SendQueue queue(services, {5, 2000ms}, wire.Sink());
  for (int i = 0; i < 1000; ++i) queue.PushFirst("PONG :x");
  EXPECT_EQ(wire.sent.size(), 1000u);
  wire.sent.clear();
  for (const std::string& line : Numbered(6)) queue.Push(line);
  services.AdvanceTime(2000ms);
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"L1@0", "L2@0", "L3@0", "L4@0", "L5@0", "L6@2000"}));
}

TEST(SendQueue, FlushHandsEverythingOverInOrderAndClearForgetsIt) {
  FakeServices services;
  Wire wire{services};
  SendQueue queue(services, {1, 1000ms}, wire.Sink());
  for (const std::string& line : Numbered(4)) queue.Push(line);
  queue.Flush();
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"L1@0", "L2@0", "L3@0", "L4@0"}));
  EXPECT_EQ(services.PendingTimers(), 0u);

  // The flushed lines were charged: the next one waits its turn...
  wire.sent.clear();
  queue.Push("next");
  EXPECT_TRUE(wire.sent.empty());
  // ...unless Clear starts over, as for a new connection.
  queue.Clear();
  EXPECT_EQ(queue.Size(), 0u);
  services.AdvanceTime(10s);
  EXPECT_TRUE(wire.sent.empty()) << "a cleared line never goes";
  queue.Push("fresh");
  EXPECT_EQ(wire.sent, std::vector<std::string>{"fresh@10000"});
}

TEST(SendQueue, ANewPolicyAppliesToTheWaitingLines) {
  FakeServices services;
  Wire wire{services};
  SendQueue queue(services, {1, 10s}, wire.Sink());
  for (const std::string& line : Numbered(4)) queue.Push(line);
  services.AdvanceTime(1s);
  queue.SetPolicy({2, 1s});
  services.AdvanceTime(10s);
  // What was charged at ten seconds a line is cut to one burst at the new pace.
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"L1@0", "L2@2000", "L3@3000", "L4@4000"}));
}

// What waits is bounded in lines and in bytes: a line past either cap is
// dropped and counted, the waiting ones keep their order and pace, and room
// freed by sending is room for new lines.
TEST(SendQueue, WaitingLinesStopAtTheLineAndByteCaps) {
  struct Row {
    const char* what;
    FloodPolicy policy;
    std::vector<std::string> pushed;
    std::vector<std::string> sent;  // after a minute
    std::uint64_t dropped;
  };
  const std::string k4(4, 'k');
  const std::vector<Row> rows = {
      {"three lines wait at most", {1, 1000ms, 3, 1 << 20}, Numbered(6), {"L1@0", "L2@1000", "L3@2000", "L4@3000"}, 2},
      {"a cap of 0 lines counts as 1", {1, 1000ms, 0, 1 << 20}, Numbered(3), {"L1@0", "L2@1000"}, 1},
      {"ten bytes wait at most", {1, 1000ms, 100, 10}, {"first", k4, k4, "xyz", "ab"},
       {"first@0", "kkkk@1000", "kkkk@2000", "ab@3000"}, 1},
      {"a line longer than the byte cap never waits", {1, 1000ms, 100, 3}, {"go", "long", "abc"},
       {"go@0", "abc@1000"}, 1},
      {"a line that may go at once is no waiting line", {5, 1000ms, 1, 1}, {"aaaa", "bbbb", "cccc"},
       {"aaaa@0", "bbbb@0", "cccc@0"}, 0},
  };
  for (const Row& row : rows) {
    FakeServices services;
    Wire wire{services};
    SendQueue queue(services, row.policy, wire.Sink());
    for (const std::string& line : row.pushed) queue.Push(line);
    EXPECT_LE(queue.Size(), std::max<std::size_t>(row.policy.maxQueuedLines, 1)) << row.what;
    EXPECT_LE(queue.Bytes(), row.policy.maxQueuedBytes) << row.what;
    services.AdvanceTime(60s);
    EXPECT_EQ(wire.sent, row.sent) << row.what;
    EXPECT_EQ(queue.Dropped(), row.dropped) << row.what;
    EXPECT_EQ(queue.Bytes(), 0u) << row.what;
  }

  // Sending frees room: after one interval one more line fits.
  FakeServices services;
  Wire wire{services};
  SendQueue queue(services, {1, 1000ms, 2, 1 << 20}, wire.Sink());
  for (const std::string& line : Numbered(4)) queue.Push(line);  // L1 goes, L2 L3 wait, L4 dropped
  services.AdvanceTime(1000ms);
  queue.Push("again");
  services.AdvanceTime(60s);
  EXPECT_EQ(wire.sent, (std::vector<std::string>{"L1@0", "L2@1000", "L3@2000", "again@3000"}));
  EXPECT_EQ(queue.Dropped(), 1u);
}

TEST(SendQueue, ServicesWithoutTimersRefuseFloodControl) {
  FakeServices services;
  services.SetTimers(false);  // services that cannot wait, like the replay tool's
  EXPECT_THROW(SendQueue(services, {}, [](std::string_view) {}), std::logic_error);
  tavlo::iRC irc(services);
  EXPECT_THROW(irc.SetFloodControl(true), std::logic_error);
  EXPECT_FALSE(irc.FloodControl());
  irc.SetFloodControl(false);  // nothing to refuse
}

struct CloseWatch : tavlo::IrcEvents {
  tavlo::iRC* irc = nullptr;
  std::vector<std::string> seen;
  void Connected() override { seen.emplace_back("Connected"); }
  void ConnectionClosed(std::string_view) override {
    seen.push_back("ConnectionClosed with " + std::to_string(irc->QueuedLines()) + " queued");
  }
};

class FloodControl : public ::testing::Test {
 protected:
  FloodControl() : irc(services, &events), server(services.Socket(0)) {
    events.irc = &irc;
    irc.SetHost("irc.example.org");
    irc.SetPort("6667");
    irc.SetNick("bot");
    irc.SetEmail("botuser");
    irc.SetRealName("Tavlo Test Bot");
  }
  void ConnectAndRegister() {
    irc.Connect();
    server.CompleteConnect();
    server.TakeSent();
  }
  void Say(int count, const std::string& prefix = "m") {
    for (int i = 1; i <= count; ++i) irc.PrivateChat("#room", prefix + std::to_string(i));
  }

  FakeServices services;
  CloseWatch events;
  tavlo::iRC irc;
  FakeSocket& server;
};

TEST_F(FloodControl, OffByDefaultEveryLineGoesAtOnce) {
  EXPECT_FALSE(irc.FloodControl());
  ConnectAndRegister();
  Say(50);
  EXPECT_EQ(server.SentLines().size(), 50u);
  EXPECT_EQ(irc.QueuedLines(), 0u);
  EXPECT_EQ(services.PendingTimers(), 0u);
}

TEST_F(FloodControl, RegistrationAndPongNeverWaitBehindTheHostsLines) {
  irc.SetFloodControl(true);
  EXPECT_EQ(irc.FloodControlPolicy().burst, 5u);
  irc.Connect();
  server.CompleteConnect();
  EXPECT_EQ(server.SentLines(), (std::vector<std::string>{"USER botuser 127.0.0.1 irc.example.org :Tavlo Test Bot",
                                                          "NICK bot"}));
  EXPECT_EQ(events.seen, std::vector<std::string>{"Connected"});
  server.TakeSent();

  Say(10);  // registration used none of the burst: all five of it is the host's
  std::vector<std::string> expected;
  for (int i = 1; i <= 5; ++i) expected.push_back("PRIVMSG #room :m" + std::to_string(i));
  EXPECT_EQ(server.SentLines(), expected);
  EXPECT_EQ(irc.QueuedLines(), 5u);
  server.TakeSent();

  server.Arrive("PING :irc.example.org\r\n");
  EXPECT_EQ(server.TakeSent(), "PONG :irc.example.org\r\n");
  // The MODE request after our own join is an ordinary line: it queues.
  server.Arrive(":bot!u@h JOIN :#room\r\n");
  EXPECT_EQ(server.TakeSent(), "");
  EXPECT_EQ(irc.QueuedLines(), 6u);

  // The PONG took nothing from the waiting lines: they keep their pace.
  services.AdvanceTime(2000ms);
  EXPECT_EQ(server.TakeSent(), "PRIVMSG #room :m6\r\n");
  services.AdvanceTime(60s);
  expected.clear();
  for (int i = 7; i <= 10; ++i) expected.push_back("PRIVMSG #room :m" + std::to_string(i));
  expected.emplace_back("MODE #room");
  EXPECT_EQ(server.SentLines(), expected) << "order kept";
}

// A PING storm: every PONG goes at once, and a host that answers a
// command afterwards is heard within its burst, not thousands of seconds on.
TEST_F(FloodControl, APingStormNeverMutesTheHost) {
  irc.SetFloodControl(true);
  ConnectAndRegister();
  std::string storm;
  for (int i = 0; i < 1000; ++i) storm += "PING :irc.example.org\r\n";
  server.Arrive(storm);
  EXPECT_EQ(server.SentLines().size(), 1000u);
  EXPECT_EQ(irc.QueuedLines(), 0u);
  server.TakeSent();
  Say(5);
  EXPECT_EQ(server.SentLines().size(), 5u);
  EXPECT_EQ(irc.QueuedLines(), 0u);
}

TEST_F(FloodControl, DisconnectHandsEveryWaitingLineToTheSocketBeforeClosing) {
  irc.SetFloodControl(FloodPolicy{1, 10s});
  ConnectAndRegister();
  Say(4);
  irc.SendRaw("QUIT :bye");
  ASSERT_EQ(irc.QueuedLines(), 4u);  // m1 went in the burst
  irc.Disconnect();
  // FakeSocket refuses data once closed: these went before the close.
  EXPECT_EQ(server.SentLines(), (std::vector<std::string>{"PRIVMSG #room :m1", "PRIVMSG #room :m2", "PRIVMSG #room :m3",
                                                          "PRIVMSG #room :m4", "QUIT :bye"}));
  EXPECT_EQ(server.State(), State::Closed);
  EXPECT_EQ(irc.QueuedLines(), 0u);
  EXPECT_EQ(services.PendingTimers(), 0u);
  EXPECT_EQ(events.seen, std::vector<std::string>{"Connected"}) << "Disconnect raises nothing";
}

TEST_F(FloodControl, ANewConnectFlushesTheOldConnectionAndStartsWithAFullBudget) {
  irc.SetFloodControl(FloodPolicy{3, 10s});
  ConnectAndRegister();
  Say(5, "old");
  ASSERT_EQ(irc.QueuedLines(), 2u);
  irc.Connect();
  EXPECT_EQ(server.TakeSent(),
            "PRIVMSG #room :old1\r\nPRIVMSG #room :old2\r\nPRIVMSG #room :old3\r\nPRIVMSG #room :old4\r\n"
            "PRIVMSG #room :old5\r\n");
  server.CompleteConnect();
  Say(1, "new");
  EXPECT_EQ(server.SentLines().size(), 3u) << "USER, NICK and the new line go at once";
  services.AdvanceTime(60s);
  EXPECT_EQ(server.SentLines().back(), "PRIVMSG #room :new1");
}

TEST_F(FloodControl, ALostConnectionDropsTheWaitingLinesBeforeReportingIt) {
  struct Loss {
    const char* name;
    std::function<void(FakeSocket&)> happen;
  };
  const std::vector<Loss> losses = {
      {"server closed", [](FakeSocket& s) { s.PeerClose(); }},
      {"socket error", [](FakeSocket& s) { s.Fail(104, "Connection reset by peer"); }},
      {"server ERROR", [](FakeSocket& s) { s.Arrive("ERROR :Closing link\r\n"); }},
  };
  for (const Loss& loss : losses) {
    irc.SetFloodControl(FloodPolicy{1, 2s});
    ConnectAndRegister();
    events.seen.clear();
    Say(6);
    ASSERT_GT(irc.QueuedLines(), 0u) << loss.name;
    loss.happen(server);
    EXPECT_EQ(events.seen, std::vector<std::string>{"ConnectionClosed with 0 queued"}) << loss.name;
    server.TakeSent();
    services.AdvanceTime(60s);
    EXPECT_EQ(server.sent, "") << loss.name << ": nothing left to send";

    // The next connection sends only its own lines.
    irc.Connect();
    server.CompleteConnect();
    EXPECT_EQ(server.SentLines().size(), 2u) << loss.name;
    services.AdvanceTime(60s);
    EXPECT_EQ(server.SentLines().size(), 2u) << loss.name;
    irc.Disconnect();
    server.TakeSent();
  }
}

TEST_F(FloodControl, TurningItOffHandsTheWaitingLinesOverAtOnce) {
  irc.SetFloodControl(FloodPolicy{1, 5s});
  ConnectAndRegister();
  Say(3);
  irc.SetFloodControl(false);
  EXPECT_FALSE(irc.FloodControl());
  EXPECT_EQ(server.SentLines(),
            (std::vector<std::string>{"PRIVMSG #room :m1", "PRIVMSG #room :m2", "PRIVMSG #room :m3"}));
  Say(2, "after");
  EXPECT_EQ(server.SentLines().size(), 5u);
}

// A host that sends far more than its pace (a reply to every line of a
// flood) holds at most the cap in memory, and can read how much it lost.
TEST_F(FloodControl, AFloodOfLinesIsCappedAndTheDroppedOnesCounted) {
  irc.SetFloodControl(FloodPolicy{1, 10s, 100, 1 << 20});
  ConnectAndRegister();
  Say(100000);
  EXPECT_EQ(irc.QueuedLines(), 100u);
  EXPECT_EQ(irc.DroppedQueuedLines(), 100000u - 101u);
  EXPECT_EQ(server.SentLines(), std::vector<std::string>{"PRIVMSG #room :m1"});
  // Turned off, the waiting lines go; the count stays.
  irc.SetFloodControl(false);
  EXPECT_EQ(server.SentLines().size(), 101u);
  EXPECT_EQ(server.SentLines().back(), "PRIVMSG #room :m101");
  EXPECT_EQ(irc.DroppedQueuedLines(), 100000u - 101u);
  // The stock policy has a cap too.
  irc.SetFloodControl(true);
  server.TakeSent();
  Say(5000);
  EXPECT_EQ(irc.QueuedLines(), FloodPolicy{}.maxQueuedLines);
  EXPECT_GT(irc.DroppedQueuedLines(), 100000u - 101u);
}

TEST_F(FloodControl, LinesGivenWhileNotConnectedAreDroppedAsWithoutIt) {
  irc.SetFloodControl(true);
  Say(2);
  irc.Connect();
  Say(2);  // still connecting
  EXPECT_EQ(irc.QueuedLines(), 0u);
  server.CompleteConnect();
  services.AdvanceTime(60s);
  EXPECT_EQ(server.SentLines().size(), 2u) << "only USER and NICK";
}

}  // namespace
