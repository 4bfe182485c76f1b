// The idle check: a PING after the idle time, a close when nothing answers.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "fake_socket.hpp"
#include "recording_events.hpp"
#include "tavlo/irc.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::LivenessPolicy;
using tavlo::testing::FakeServices;
using Lines = std::vector<std::string>;

class Liveness : public ::testing::Test {
 protected:
  Liveness() : events{"RawData", "ReadData"}, irc(services, &events), server(services.Socket(0)) {
    irc.SetNick("bot");
    irc.SetEmail("botuser");
    irc.SetRealName("Tavlo");
    irc.SetLivenessCheck(LivenessPolicy{60s, 20s});
    irc.Connect("irc.example.org", "6667");
    server.CompleteConnect();
    server.TakeSent();
    events.Take();
  }
  Lines Sent() {
    Lines lines = server.SentLines();
    server.TakeSent();
    return lines;
  }

  FakeServices services;
  tavlo::testing::RecordingEvents events;
  tavlo::iRC irc;
  tavlo::testing::FakeSocket& server;
};

TEST_F(Liveness, ASilentServerIsPingedAtTheIdleTimeAndDroppedAtTheAnswerTime) {
  services.AdvanceTime(59999ms);
  EXPECT_EQ(Sent(), Lines{});
  services.AdvanceTime(1ms);
  EXPECT_EQ(Sent(), Lines{"PING :irc.example.org"});
  services.AdvanceTime(19999ms);
  EXPECT_TRUE(events.Take().empty());
  services.AdvanceTime(1ms);
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"ConnectionClosed(ping timeout)"}));
  EXPECT_EQ(server.State(), tavlo::platform::SocketState::Closed);
  services.AdvanceTime(10min);
  EXPECT_TRUE(events.Take().empty());
  EXPECT_EQ(services.PendingTimers(), 0u);
}

TEST_F(Liveness, AnyArrivalCountsAsLife) {
  // Lines every 50 s keep it from ever pinging.
  for (int i = 0; i < 5; ++i) {
    services.AdvanceTime(50s);
    server.Arrive(":srv NOTICE bot :still here\r\n");
  }
  EXPECT_EQ(Sent(), Lines{});
  // The answer to the PING (or anything else) keeps the connection.
  server.Arrive(":srv 001 bot :Welcome\r\n");
  services.AdvanceTime(60s);
  EXPECT_EQ(Sent(), Lines{"PING :srv"});
  services.AdvanceTime(5s);
  server.Arrive(":srv PONG srv :srv\r\n");
  services.AdvanceTime(15s);
  for (const std::string& event : events.Take()) EXPECT_EQ(event.find("ConnectionClosed"), std::string::npos);
  EXPECT_EQ(server.State(), tavlo::platform::SocketState::Connected);
  // Sixty seconds after that answer it asks again.
  services.AdvanceTime(44999ms);
  EXPECT_EQ(Sent(), Lines{});
  services.AdvanceTime(1ms);
  EXPECT_EQ(Sent(), Lines{"PING :srv"});
}

TEST_F(Liveness, OffByDefaultAndRefusedWithoutATimeToAnswer) {
  FakeServices other;
  tavlo::iRC plain(other);
  EXPECT_EQ(plain.LivenessCheck().idle, 0ms);
  EXPECT_THROW(plain.SetLivenessCheck(LivenessPolicy{60s, 0s}), std::invalid_argument);
  irc.SetLivenessCheck(LivenessPolicy{});
  services.AdvanceTime(10min);
  EXPECT_EQ(Sent(), Lines{});
  EXPECT_EQ(server.State(), tavlo::platform::SocketState::Connected);
}

TEST_F(Liveness, ADisconnectStopsIt) {
  irc.Disconnect();
  services.AdvanceTime(10min);
  EXPECT_TRUE(events.Take().empty());
  EXPECT_EQ(services.PendingTimers(), 0u);
}

}  // namespace
