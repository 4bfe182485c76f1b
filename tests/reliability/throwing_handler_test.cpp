// A host handler that throws, over a real connection: the exception reaches
// the caller of the event loop, and the lines that came with the throwing one
// are still dispatched, in order, when the loop runs again.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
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

struct ThrowingHost : tavlo::IrcEvents {
  std::vector<std::string> lines;
  void RawData(std::string_view line) override {
    lines.emplace_back(line);
    if (line == ":srv NOTICE me :throw here") throw std::runtime_error("host handler");
  }
};

TEST(ThrowingHandler, TheLoopsCallerGetsTheExceptionAndTheRestStillArrives) {
  ScriptedPeer server({[](PeerConnection& peer) {
    if (!peer.ReadUntil("NICK me\r\n", 10s)) peer.Note("no registration");
    // One write: the lines after the throwing one arrive with it.
    if (!peer.Send(":srv NOTICE me :throw here\r\n:srv NOTICE me :after\r\nPING :still-there\r\n"))
      peer.Note("could not send");
    // Nothing more is sent until the PONG comes, as a server waiting for it does.
    if (!peer.ReadUntil("PONG :still-there\r\n", 10s)) peer.Note("no PONG");
  }});
  AsioEventLoop loop;
  ThrowingHost host;
  tavlo::iRC irc(loop, &host);
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("Throw tests");
  irc.Connect("127.0.0.1", std::to_string(server.Port()));

  int caught = 0;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (server.Finished() == 0 && std::chrono::steady_clock::now() < deadline) {
    try {
      RunUntil(loop, [&] { return server.Finished() == 1; }, 15s);
    } catch (const std::runtime_error&) {
      ++caught;
    }
  }
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(server.Finished(), 1);
  EXPECT_TRUE(server.Problems().empty()) << ::testing::PrintToString(server.Problems());
  EXPECT_EQ(host.lines, (std::vector<std::string>{":srv NOTICE me :throw here", ":srv NOTICE me :after",
                                                  "PING :still-there"}));
}

}  // namespace
