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
