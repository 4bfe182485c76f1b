// A host that pumps the loop from inside its handlers while a server sends a
// burst of many megabytes: the nested pumps never end the outer Run(). Only
// the host's own Stop does. (RunFor slices would hide a Run that returns
// early, so these tests use Run alone.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <asio/steady_timer.hpp>

#include "scripted_peer.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::reliability::PeerConnection;
using tavlo::reliability::ScriptedPeer;

constexpr std::uint64_t kBurstBytes = 24u << 20;

struct PumpingHost : tavlo::IrcEvents {
  AsioEventLoop* loop = nullptr;
  std::uint64_t lines = 0;
  bool closed = false;
  void RawData(std::string_view) override {
    ++lines;
    loop->Pump();
  }
  std::string reason;
  void ConnectionClosed(std::string_view why) override {
    reason = why;
    closed = true;
    loop->Stop();
  }
};

// Registration, then kBurstBytes of chat with a PING every 100 lines (each
// answered while the handler pumps), a last PING, and the end once its
// answer is in.
ScriptedPeer::Script Burst(std::uint64_t& sentLines) {
  return [&sentLines](PeerConnection& c) {
    if (!c.ReadUntil("NICK me\r\n", 10s)) return;
    std::string block;
    std::uint64_t sent = 0, lines = 0;
    while (sent < kBurstBytes) {
      block.append(":burst!b@burst.test PRIVMSG #burst :").append(std::to_string(lines));
      block.append(" a line of the burst that a pumping host must take whole\r\n");
      ++lines;
      if (lines % 100 == 0) {
        block.append("PING :").append(std::to_string(lines)).append("\r\n");
        ++lines;
      }
      if (block.size() >= 256 * 1024) {
        if (!c.Send(block)) return;
        sent += block.size();
        block.clear();
      }
    }
    block.append("PING :end\r\n");
    if (!c.Send(block)) return;
    sentLines = lines + 1;
    // Our answers must be read before the end, or the close would be a reset.
    c.ReadUntil("PONG :end\r\n", 60s);
  };
}

TEST(NestedPump, AHandlerPumpingOnEveryLineOfABurstNeverEndsRun) {
  std::uint64_t sentLines = 0;
  ScriptedPeer server({Burst(sentLines)});
  AsioEventLoop loop;
  PumpingHost host;
  host.loop = &loop;
  tavlo::iRC irc(loop, &host);
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("Nested pump tests");
  bool guardFired = false;
  asio::steady_timer guard(loop.Context(), 120s);
  guard.async_wait([&](const std::error_code& error) {
    if (error) return;
    guardFired = true;
    loop.Stop();
  });
  irc.Connect("127.0.0.1", std::to_string(server.Port()));
  loop.Run();
  guard.cancel();
  EXPECT_TRUE(host.closed) << "Run returned with the connection alive, after " << host.lines << " lines";
  EXPECT_FALSE(guardFired);
  EXPECT_EQ(host.lines, sentLines) << host.reason << " " << irc.TotalBytes();
  EXPECT_TRUE(server.Problems().empty());
}

}  // namespace
