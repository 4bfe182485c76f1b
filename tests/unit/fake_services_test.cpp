// The testing kit's platform services: the sockets' own side (what the
// replay tool and hand-played tests rely on) and the network of peers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tavlo/testing/fake_services.hpp"

namespace {

using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;

struct Recorder : tavlo::platform::SocketEvents {
  FakeSocket* socket = nullptr;
  std::vector<std::string> arrivals;
  int closes = 0;
  void OnDataArrival(std::size_t bytesArrived) override {
    std::string data;
    socket->GetData(data);
    EXPECT_EQ(data.size(), bytesArrived);
    arrivals.push_back(data);
  }
  void OnClose() override { ++closes; }
};

TEST(FakeSocket, DeliversEachArrivalAndThePeerClose) {
  FakeSocket socket;
  Recorder recorder;
  recorder.socket = &socket;
  socket.SetEvents(&recorder);
  socket.Arrive("PING :a\r");
  socket.Arrive("\n");
  socket.PeerClose();
  EXPECT_EQ(recorder.arrivals, (std::vector<std::string>{"PING :a\r", "\n"}));
  EXPECT_EQ(recorder.closes, 1);
  EXPECT_EQ(socket.State(), tavlo::platform::SocketState::Closing);
}

TEST(FakeSocket, ReportsEachSentLineOnceWhateverTheSends) {
  // Every way of cutting three lines into sends gives the same three lines.
  const std::string stream = "PONG :hub\r\nMODE #a\r\n\r\n";
  const std::vector<std::string> expected{"PONG :hub", "MODE #a", ""};
  for (std::size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= stream.size(); ++cut2) {
      FakeSocket socket;
      socket.SetState(tavlo::platform::SocketState::Connected);
      std::vector<std::string> lines;
      socket.OnSentLine([&](std::string_view line) { lines.emplace_back(line); });
      socket.SendData(stream.substr(0, cut1));
      socket.SendData(stream.substr(cut1, cut2 - cut1));
      socket.SendData(stream.substr(cut2));
      EXPECT_EQ(lines, expected) << cut1 << " " << cut2;
      EXPECT_EQ(socket.UnfinishedSent(), "");
    }
  }
}

TEST(FakeSocket, LinesSentFromAHandlerFollowWhatWasSentBefore) {
  FakeSocket socket;
  socket.SetState(tavlo::platform::SocketState::Connected);
  std::vector<std::string> lines;
  socket.OnSentLine([&](std::string_view line) {
    lines.emplace_back(line);
    if (line == "first") socket.SendData("reply\r\n");
  });
  socket.SendData("first\r\nsecond\r\npart");
  // On the wire the reply follows the unfinished "part".
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "partreply"}));
  EXPECT_EQ(socket.UnfinishedSent(), "");
}

TEST(FakeSocket, RefusesToSendUnlessConnected) {
  FakeSocket socket;
  EXPECT_THROW(socket.SendData("x\r\n"), std::system_error);
  socket.SetState(tavlo::platform::SocketState::Connected);
  socket.Close();
  EXPECT_EQ(socket.State(), tavlo::platform::SocketState::Closed);
  EXPECT_THROW(socket.SendData("x\r\n"), std::system_error);
}

TEST(FakeServices, HandsOutSocketsInOrderWithTheGivenZone) {
  FakeServices services(std::make_unique<tavlo::platform::FixedTimeZone>(-120));
  auto first = services.CreateSocket();
  auto second = services.CreateSocket();
  EXPECT_EQ(&services.Socket(0), first.get());
  EXPECT_EQ(&services.Socket(1), second.get());
  EXPECT_EQ(services.Zone().BiasAtUtc(0), -120);
}

}  // namespace

namespace {

// A peer that writes down what happens to it, and answers "hello" once connected.
struct EchoPeer : tavlo::testing::FakePeer {
  std::vector<std::string> seen;
  void PeerConnected(FakeSocket& socket) override {
    seen.push_back("connected");
    socket.Arrive("hello\r\n");
  }
  void PeerReceived(FakeSocket&, std::string_view bytes) override { seen.push_back("got " + std::string(bytes)); }
  void PeerClosed(FakeSocket&) override { seen.push_back("closed"); }
};

struct SocketLog : tavlo::platform::SocketEvents {
  FakeSocket* socket = nullptr;
  std::vector<std::string> seen;
  void OnConnect() override { seen.push_back("connect"); }
  void OnDataArrival(std::size_t) override {
    std::string data;
    socket->GetData(data);
    seen.push_back("data " + data);
  }
  void OnConnectionRequest(std::int32_t id) override { seen.push_back("request " + std::to_string(id)); }
};

TEST(FakeServicesNetwork, AServedConnectCompletesOnTheNextPumpAndCarriesBytesBothWays) {
  FakeServices services;
  EchoPeer peer;
  services.Serve("irc.test", 6667, peer);
  auto owned = services.CreateSocket();
  FakeSocket& socket = services.Socket(0);
  SocketLog log;
  log.socket = &socket;
  socket.SetEvents(&log);
  socket.SetRemoteHost("irc.test");
  socket.SetRemotePort(6667);
  socket.Connect();
  // Nothing happens inside the call, as on a real loop.
  EXPECT_TRUE(log.seen.empty());
  EXPECT_EQ(socket.State(), tavlo::platform::SocketState::Connecting);
  services.Pump();
  EXPECT_EQ(log.seen, (std::vector<std::string>{"connect", "data hello\r\n"}));
  socket.SendData("NICK a\r\n");
  EXPECT_EQ(peer.seen, (std::vector<std::string>{"connected"}));
  services.Pump();
  socket.Close();
  EXPECT_EQ(peer.seen, (std::vector<std::string>{"connected", "got NICK a\r\n", "closed"}));
  // Another address is nobody's: the connect waits for the test to complete it.
  socket.SetRemoteHost("elsewhere.test");
  socket.Connect();
  services.Pump();
  EXPECT_EQ(socket.State(), tavlo::platform::SocketState::Connecting);
  owned.reset();
  EXPECT_THROW(services.Socket(0), std::out_of_range);
}

TEST(FakeServicesNetwork, APeerConnectsToAListenerThatAcceptsIt) {
  FakeServices services;
  EchoPeer peer;
  EXPECT_FALSE(services.ConnectToListener(40000, peer));  // nothing listens yet
  auto owned = services.CreateSocket();
  FakeSocket& listener = services.Socket(0);
  SocketLog log;
  log.socket = &listener;
  listener.SetEvents(&log);
  listener.SetLocalPort(0);
  listener.Listen();
  EXPECT_EQ(listener.LocalPort(), 40000);  // port 0 binds one of its own
  ASSERT_TRUE(services.ConnectToListener(40000, peer, "192.0.2.7"));
  services.Pump();
  ASSERT_EQ(log.seen, (std::vector<std::string>{"request 1"}));
  listener.Close();
  listener.Accept(1);
  EXPECT_EQ(listener.RemoteHost(), "192.0.2.7");
  services.Pump();
  EXPECT_EQ(peer.seen, (std::vector<std::string>{"connected"}));
  EXPECT_EQ(log.seen.back(), "data hello\r\n");
  services.Unserve(peer);  // a peer that goes away hears nothing more
  listener.SendData("late\r\n");
  services.Pump();
  EXPECT_EQ(peer.seen, (std::vector<std::string>{"connected"}));
}

}  // namespace
