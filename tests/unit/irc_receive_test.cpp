// The receive path through the component: byte counting, RawData, and the
// fields handed to the dispatcher.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tavlo/irc.hpp"
#include "fake_socket.hpp"

namespace {

using tavlo::iRC;
using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;

struct RawEvents : tavlo::IrcEvents {
  std::vector<std::string> lines;
  std::vector<std::uint64_t> totals;
  const iRC* irc = nullptr;
  std::function<void(std::string_view)> onRaw;
  void RawData(std::string_view line) override {
    lines.emplace_back(line);
    if (irc) totals.push_back(irc->TotalBytes());
    if (onRaw) onRaw(line);
  }
};

class IrcReceive : public ::testing::Test {
 protected:
  IrcReceive() : irc(services, &events), server(services.Socket(0)) {
    events.irc = &irc;
    server.SetState(tavlo::platform::SocketState::Connected);
  }
  FakeServices services;
  RawEvents events;
  iRC irc;
  FakeSocket& server;
};

TEST_F(IrcReceive, TotalBytesGrowsBeforeTheLinesOfAnArrivalAreReported) {
  server.Arrive("a 1\r\nb 2\r\n");
  server.Arrive("c 3\r\n");
  EXPECT_EQ(events.lines, (std::vector<std::string>{"a 1", "b 2", "c 3"}));
  EXPECT_EQ(events.totals, (std::vector<std::uint64_t>{10, 10, 15}));
  EXPECT_EQ(irc.TotalBytes(), 15u);
}

TEST_F(IrcReceive, EveryLineIsReportedEvenWhenNothingClaimsIt) {
  server.Arrive("\r\n   \r\nno-spaces\r\n:x Y z\r\n");
  EXPECT_EQ(events.lines, (std::vector<std::string>{"", "   ", "no-spaces", ":x Y z"}));
}

TEST_F(IrcReceive, AHandlerThatPumpsGetsLaterDataAfterTheRunningPassInOrder) {
  // The host's handler pumps, and the pump delivers the next arrival.
  bool delivered = false;
  services.onPump = [&] {
    if (!delivered) {
      delivered = true;
      server.Arrive("third\r\nfour");
      server.Arrive("th\r\n");
    }
  };
  std::string heldBySocket;
  events.onRaw = [&](std::string_view line) {
    if (line != "first") return;
    services.Pump();
    // Until the running pass is over the data waits in the socket, whose
    // back-pressure then still holds a flooding server.
    heldBySocket = server.Unread();
  };
  server.Arrive("first\r\nsecond\r\n");
  EXPECT_EQ(events.lines, (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_EQ(heldBySocket, "third\r\nfourth\r\n");
  EXPECT_EQ(irc.TotalBytes(), 30u);
}

// A host handler that throws: the exception leaves the socket notification,
// and the lines that came with the throwing one follow on the next pump.
TEST_F(IrcReceive, AfterAHandlerThrowsTheRestOfTheArrivalFollowsOnTheNextPump) {
  events.onRaw = [&](std::string_view line) {
    if (line == "b") throw std::runtime_error("host");
  };
  EXPECT_THROW(server.Arrive("a\r\nb\r\nPING :x\r\nc\r\n"), std::runtime_error);
  EXPECT_EQ(events.lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(server.sent, "");
  // The server may wait for the PONG before it sends anything else.
  services.Pump();
  EXPECT_EQ(events.lines, (std::vector<std::string>{"a", "b", "PING :x", "c"}));
  EXPECT_EQ(server.sent, "PONG :x\r\n");
  services.Pump();
  server.Arrive("d\r\n");
  EXPECT_EQ(events.lines, (std::vector<std::string>{"a", "b", "PING :x", "c", "d"}));
}

TEST_F(IrcReceive, AfterAHandlerThrowsALaterArrivalWaitsForTheRestOfTheEarlierOne) {
  int throws = 0;
  events.onRaw = [&](std::string_view line) {
    if (line == "b" || line == "c") {
      ++throws;
      throw std::runtime_error("host");
    }
  };
  EXPECT_THROW(server.Arrive("a\r\nb\r\nc\r\nd\r\n"), std::runtime_error);
  // Before any pump, the next arrival: it goes on with the old rest first,
  // and a second throw is the host's again.
  EXPECT_THROW(server.Arrive("e\r\nf"), std::runtime_error);
  server.Arrive("\r\n");
  EXPECT_EQ(events.lines, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(throws, 2);
  EXPECT_EQ(irc.TotalBytes(), 18u);
}

TEST_F(IrcReceive, AHandlerThatPumpsAndThenThrowsLeavesTheSocketsDataInOrder) {
  bool delivered = false;
  services.onPump = [&] {
    if (!delivered) {
      delivered = true;
      server.Arrive("third\r\n");
    }
  };
  events.onRaw = [&](std::string_view line) {
    if (line != "first") return;
    services.Pump();
    throw std::runtime_error("host");
  };
  EXPECT_THROW(server.Arrive("first\r\nsecond\r\n"), std::runtime_error);
  services.Pump();
  EXPECT_EQ(events.lines, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(IrcReceive, AHandlerThatReconnectsAndThenThrowsLeavesNothingOfTheOldConnection) {
  irc.SetHost("h");
  irc.SetPort("1");
  irc.SetNick("n");
  irc.SetEmail("e");
  irc.SetRealName("r");
  events.onRaw = [&](std::string_view line) {
    if (line != "old one") return;
    irc.Connect();
    throw std::runtime_error("host");
  };
  EXPECT_THROW(server.Arrive("old one\r\nold two\r\nold thr"), std::runtime_error);
  server.CompleteConnect();
  services.Pump();
  server.Arrive("new\r\n");
  EXPECT_EQ(events.lines, (std::vector<std::string>{"old one", "new"}));
}

TEST_F(IrcReceive, ANewConnectionDoesNotInheritTheOldUnfinishedLine) {
  irc.SetHost("h");
  irc.SetPort("1");
  irc.SetNick("n");
  irc.SetEmail("e");
  irc.SetRealName("r");
  server.Arrive("ERROR :Closing li");
  irc.Connect();
  server.CompleteConnect();
  server.Arrive(":hub NOTICE n :hello\r\n");
  EXPECT_EQ(events.lines, std::vector<std::string>{":hub NOTICE n :hello"});
}

TEST_F(IrcReceive, AnOverlongLineIsDroppedAndTheHostCarriesOn) {
  std::string flood(1 << 20, 'A');
  for (std::size_t at = 0; at < flood.size(); at += 4096) server.Arrive(flood.substr(at, 4096));
  server.Arrive("\r\n:hub PING :alive\r\n");
  EXPECT_EQ(events.lines, std::vector<std::string>{":hub PING :alive"});
  EXPECT_EQ(irc.TotalBytes(), (1u << 20) + 2 + 18);
}

}  // namespace
