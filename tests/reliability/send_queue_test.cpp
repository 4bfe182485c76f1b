// Peers that stop reading while they keep sending: a server flooding PINGs,
// a DCC peer whose data the host echoes. Our answers pile up in the send
// queue until its limit, then the connection ends with a clear reason, and
// memory stays bounded all along.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <string>

#include "loop_helpers.hpp"
#include "scripted_peer.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/dcc.hpp"
#include "tavlo/error.hpp"
#include "tavlo/irc.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::reliability::LiveHeapBytes;
using tavlo::reliability::MiB;
using tavlo::reliability::PeerConnection;
using tavlo::reliability::ScriptedPeer;
using tavlo::testing::RunUntil;

constexpr std::uint64_t kLimit = 1u << 20;
// What the peer sends at most before the test gives up on seeing the limit.
constexpr std::uint64_t kMostFlood = 512u << 20;
// Growth of the live heap allowed: the queue's limit, the socket's inbox
// (4 MiB) and the component's buffers, far below what the flood carries.
constexpr std::uint64_t kHeapBound = 24u << 20;

// Sends `unit` over and over, never reading, until the connection breaks.
ScriptedPeer::Script DeafFlood(std::string unit, std::string waitFor) {
  return [unit = std::move(unit), waitFor = std::move(waitFor)](PeerConnection& c) {
    if (!waitFor.empty() && !c.ReadUntil(waitFor, 10s)) return;
    std::string block;
    while (block.size() < 64 * 1024) block += unit;
    for (std::uint64_t sent = 0; sent < kMostFlood; sent += block.size())
      if (!c.Send(block, 10s)) return;
  };
}

struct IrcHost : tavlo::IrcEvents {
  const tavlo::iRC* irc = nullptr;
  std::uint64_t mostUnsent = 0, heapBefore = 0, mostHeap = 0, pings = 0;
  std::string reason;
  bool closed = false;
  void RawData(std::string_view) override {
    ++pings;
    mostUnsent = std::max(mostUnsent, irc->ServerSocket().BytesUnsent());
    if (pings % 256 == 0) mostHeap = std::max(mostHeap, LiveHeapBytes());
  }
  void ConnectionClosed(std::string_view why) override {
    reason = why;
    closed = true;
  }
};

TEST(SendQueueLimit, AServerThatFloodsPingsAndNeverReadsIsLeftWithAClearReason) {
  ScriptedPeer server({DeafFlood("PING :" + std::string(400, 'p') + "\r\n", "NICK me\r\n")});
  AsioEventLoop loop;
  loop.SetSocketLimits({.sendQueueLimit = kLimit});
  IrcHost host;
  tavlo::iRC irc(loop, &host);
  host.irc = &irc;
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("Send queue tests");
  host.heapBefore = LiveHeapBytes();
  irc.Connect("127.0.0.1", std::to_string(server.Port()));
  ASSERT_TRUE(RunUntil(loop, [&] { return host.closed; }, 120s)) << host.pings << " PINGs and still connected";
  std::printf("[ figures  ] %llu PINGs answered before the limit, most unsent %.2f MiB, live heap growth %.1f MiB\n",
              static_cast<unsigned long long>(host.pings), MiB(host.mostUnsent),
              MiB(host.mostHeap > host.heapBefore ? host.mostHeap - host.heapBefore : 0));

  EXPECT_EQ(host.reason.rfind("Send queue full: ", 0), 0u) << host.reason;
  EXPECT_EQ(irc.ServerSocket().LastError().code, tavlo::Errc::SendQueueFull);
  EXPECT_LE(host.mostUnsent, kLimit);
  EXPECT_GT(host.mostUnsent, kLimit / 2) << "the connection ended before the queue filled";
  EXPECT_LT(host.mostHeap - std::min(host.mostHeap, host.heapBefore), kHeapBound);
  EXPECT_EQ(irc.ServerSocket().State(), tavlo::platform::SocketState::Closed);
}

struct EchoingDccHost : tavlo::DccEvents {
  tavlo::DCC* dcc = nullptr;
  std::uint64_t received = 0, mostUnsent = 0, arrivals = 0;
  std::string error;
  void Recv(std::span<const std::uint8_t> data, std::uint64_t) override {
    received += data.size();
    if (dcc->PeerSocket().State() != tavlo::platform::SocketState::Connected) return;
    dcc->DCCSend(data);
    mostUnsent = std::max(mostUnsent, dcc->PeerSocket().BytesUnsent());
    ++arrivals;
  }
  void Error(std::string_view description) override { error = description; }
};

TEST(SendQueueLimit, ADccPeerThatNeverReadsWhatIsSentBackIsAnError) {
  ScriptedPeer peer({DeafFlood(std::string(4096, 'd'), "")});
  AsioEventLoop loop;
  loop.SetSocketLimits({.sendQueueLimit = kLimit});
  EchoingDccHost host;
  tavlo::DCC dcc(loop, &host);
  host.dcc = &dcc;
  dcc.SetDCCType(2);
  dcc.AcceptChatDCC("127.0.0.1", peer.Port());
  ASSERT_TRUE(RunUntil(loop, [&] { return !host.error.empty(); }, 120s))
      << host.received << " bytes echoed and still connected";
  EXPECT_EQ(host.error.rfind("Send queue full: ", 0), 0u) << host.error;
  EXPECT_EQ(dcc.PeerSocket().LastError().code, tavlo::Errc::SendQueueFull);
  EXPECT_LE(host.mostUnsent, kLimit);
  EXPECT_NE(dcc.PeerSocket().State(), tavlo::platform::SocketState::Connected);
}

}  // namespace
