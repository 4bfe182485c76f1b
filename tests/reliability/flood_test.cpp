// A server that sends more than a host can take: a million lines while the
// host pumps the event loop from inside its handler, and megabytes without a
// line end. Order and every line are kept, and memory stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "loop_helpers.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "scripted_peer.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::reliability::MiB;
using tavlo::reliability::PeerConnection;
using tavlo::reliability::ScriptedPeer;
using tavlo::testing::RunUntil;

constexpr std::uint64_t kLines = 1'000'000;
constexpr std::uint64_t kPingEvery = 10'000;
// Growth allowed while the flood runs, of the resident size and of the live
// heap: four times what the socket's inbox, the component's arrival buffer
// and the line reader hold by design (about 8 MiB), far below what the flood
// carries (about 115 MiB).
constexpr std::uint64_t kFloodBound = 32u << 20;

// The largest live heap seen by anyone who looks.
struct HeapWatch {
  std::uint64_t peak = 0;
  void Look() { peak = std::max(peak, tavlo::reliability::LiveHeapBytes()); }
};

void Configure(tavlo::iRC& irc) {
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("Flood tests");
}

std::uint64_t Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return (error == std::errc{} && end == text.data() + text.size()) ? value : ~std::uint64_t{0};
}

// Counts the flood's lines, checks their sequence numbers, and pumps the
// loop from inside the handler every `pumpEvery` lines, as a host that keeps
// its other work going would.
struct FloodHost : tavlo::IrcEvents {
  AsioEventLoop* loop = nullptr;
  std::uint64_t pumpEvery = 0;
  std::uint64_t next = 0;  // the sequence number expected next
  std::uint64_t outOfOrder = 0;
  std::uint64_t pumps = 0;
  std::uint64_t pings = 0;
  std::string firstProblem;
  bool closed = false;
  HeapWatch* heap = nullptr;

  void ChannelChat(std::string_view, std::string_view, std::string_view, std::string_view message) override {
    const std::uint64_t seq = Number(message.substr(0, message.find(' ')));
    if (seq != next) {
      if (outOfOrder++ == 0) firstProblem = "expected " + std::to_string(next) + ", got \"" + std::string(message) + "\"";
      next = seq;
    }
    ++next;
    if (next % 1000 == 0) heap->Look();
    if (pumpEvery != 0 && next % pumpEvery == 0) {
      ++pumps;
      loop->Pump();
    }
  }
  void RawData(std::string_view line) override {
    if (line.rfind("PING ", 0) == 0) ++pings;
  }
  void ConnectionClosed(std::string_view) override { closed = true; }
};

// kLines channel messages with sequence numbers, a PING every kPingEvery
// lines, then a last PING; waits for our answers and hangs up.
ScriptedPeer::Script FloodServer(std::string& pongs) {
  return [&pongs](PeerConnection& c) {
    if (!c.ReadUntil("NICK me\r\n", 10s)) return;
    std::string block;
    block.reserve(80 * 1024);
    for (std::uint64_t seq = 0; seq < kLines; ++seq) {
      block.append(":flood!f@flood.test PRIVMSG #flood :").append(std::to_string(seq));
      block.append(" the quick brown fox jumps over the lazy dog, and over it again, and once more\r\n");
      if (seq % kPingEvery == kPingEvery - 1) block.append("PING :").append(std::to_string(seq)).append("\r\n");
      if (block.size() >= 64 * 1024) {
        if (!c.Send(block)) return;
        block.clear();
      }
    }
    block.append("PING :end\r\n");
    if (!c.Send(block)) return;
    c.ReadUntil("PONG :end\r\n", 60s);
    pongs = c.Received();
  };
}

struct FloodCase {
  const char* name;
  std::uint64_t pumpEvery;  // 0: the handler never pumps
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, MillionLinesInOrderMemoryBounded) {
  std::string pongs;
  ScriptedPeer server({FloodServer(pongs)});
  AsioEventLoop loop;
  FloodHost host;
  host.loop = &loop;
  host.pumpEvery = GetParam().pumpEvery;
  tavlo::iRC irc(loop, &host);
  Configure(irc);

  HeapWatch heap;
  host.heap = &heap;
  ASSERT_TRUE(tavlo::reliability::ResetPeakResident()) << "cannot measure the peak resident size";
  const std::uint64_t before = tavlo::reliability::ResidentBytes();
  const std::uint64_t heapBefore = tavlo::reliability::LiveHeapBytes();
  const auto started = std::chrono::steady_clock::now();
  irc.Connect("127.0.0.1", std::to_string(server.Port()));
  ASSERT_TRUE(RunUntil(
      loop,
      [&] {
        heap.Look();
        return host.closed;
      },
      150s))
      << host.next << " lines by the time limit";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::uint64_t growth = tavlo::reliability::PeakResidentBytes() - before;
  const std::uint64_t heapGrowth = heap.peak > heapBefore ? heap.peak - heapBefore : 0;
  // The server's thread wrote `pongs` before it finished.
  ASSERT_TRUE(RunUntil(loop, [&] { return server.Finished() == 1; }, 10s));

  std::printf("[ figures  ] flood %s: %llu lines, %.0f MiB in %.2f s (%.0f lines/s), %llu pumps in handlers, "
              "peak growth: resident %.1f MiB, live heap %.1f MiB\n",
              GetParam().name, static_cast<unsigned long long>(host.next), MiB(irc.TotalBytes()), seconds,
              static_cast<double>(host.next) / seconds, static_cast<unsigned long long>(host.pumps), MiB(growth),
              MiB(heapGrowth));
  ::testing::Test::RecordProperty("peak_rss_growth_bytes", std::to_string(growth));

  EXPECT_EQ(host.next, kLines);
  EXPECT_EQ(host.outOfOrder, 0u) << host.firstProblem;
  EXPECT_EQ(host.pings, kLines / kPingEvery + 1);
  // Our PONGs went out in order, between the lines that came in.
  std::string expected;
  for (std::uint64_t seq = kPingEvery - 1; seq < kLines; seq += kPingEvery)
    expected.append("PONG :").append(std::to_string(seq)).append("\r\n");
  expected.append("PONG :end\r\n");
  const std::size_t firstPong = pongs.find("PONG :");
  ASSERT_NE(firstPong, std::string::npos) << "no PONG reached the server";
  EXPECT_TRUE(pongs.compare(firstPong, std::string::npos, expected) == 0) << pongs.substr(firstPong, 300);
  EXPECT_TRUE(server.Problems().empty());
  EXPECT_LT(heapGrowth, kFloodBound) << "the live heap grew by " << MiB(heapGrowth) << " MiB";
  if (!tavlo::reliability::kAddressSanitizer) {
    EXPECT_LT(growth, kFloodBound) << "resident size grew by " << MiB(growth) << " MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(Load, Flood,
                         ::testing::Values(FloodCase{"HandlerPumpsEvery100Lines", 100},
                                           FloodCase{"HandlerPumpsEveryLine", 1},
                                           FloodCase{"HandlerNeverPumps", 0}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

struct Unterminated {
  const char* name;
  std::size_t bytes;
  std::uint64_t bound;  // allowed growth of the resident size and of the live heap
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const Unterminated& c, std::ostream* out) { *out << c.name; }

class NoLineEnd : public ::testing::TestWithParam<Unterminated> {};

// An unterminated line beyond the limit is dropped up to its line end; the
// lines before and after it arrive, and the flood costs no memory to speak of.
TEST_P(NoLineEnd, TheNextLineArrivesAndMemoryStaysBounded) {
  const std::size_t size = GetParam().bytes;
  ScriptedPeer server({[size](PeerConnection& c) {
    if (!c.ReadUntil("NICK me\r\n", 10s)) return;
    c.Send(":irc.flood.test NOTICE me :before\r\n");
    const std::string chunk(64 * 1024, 'x');
    for (std::size_t sent = 0; sent < size; sent += chunk.size())
      if (!c.Send(std::string_view(chunk).substr(0, std::min(chunk.size(), size - sent)))) return;
    c.Send("\r\n:irc.flood.test NOTICE me :after\r\nPING :done\r\n");
    c.ReadUntil("PONG :done\r\n", 30s);
  }});
  AsioEventLoop loop;
  struct Host : tavlo::IrcEvents {
    std::vector<std::string> lines;
    std::size_t longest = 0;
    void RawData(std::string_view line) override {
      longest = std::max(longest, line.size());
      if (line.size() < 100) lines.emplace_back(line);
    }
  } host;
  tavlo::iRC irc(loop, &host);
  Configure(irc);

  HeapWatch heap;
  ASSERT_TRUE(tavlo::reliability::ResetPeakResident());
  const std::uint64_t before = tavlo::reliability::ResidentBytes();
  const std::uint64_t heapBefore = tavlo::reliability::LiveHeapBytes();
  irc.Connect("127.0.0.1", std::to_string(server.Port()));
  ASSERT_TRUE(RunUntil(
      loop,
      [&] {
        heap.Look();
        return server.Finished() == 1;
      },
      60s));
  const std::uint64_t growth = tavlo::reliability::PeakResidentBytes() - before;
  const std::uint64_t heapGrowth = heap.peak > heapBefore ? heap.peak - heapBefore : 0;
  std::printf("[ figures  ] %s without a line end: peak growth: resident %.1f MiB, live heap %.1f MiB\n",
              GetParam().name, MiB(growth), MiB(heapGrowth));

  EXPECT_EQ(host.lines, (std::vector<std::string>{":irc.flood.test NOTICE me :before",
                                                  ":irc.flood.test NOTICE me :after", "PING :done"}));
  EXPECT_EQ(host.longest, std::string_view(":irc.flood.test NOTICE me :before").size()) << "a fragment was dispatched";
  EXPECT_GE(irc.TotalBytes(), size);
  EXPECT_TRUE(server.Problems().empty());
  EXPECT_LT(heapGrowth, GetParam().bound) << "live heap " << MiB(heapGrowth) << " MiB";
  if (!tavlo::reliability::kAddressSanitizer) {
    EXPECT_LT(growth, GetParam().bound) << "resident " << MiB(growth) << " MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(Load, NoLineEnd,
                         ::testing::Values(Unterminated{"OneMiB", 1u << 20, 16u << 20},
                                           Unterminated{"SixtyFourMiB", 64u << 20, 16u << 20}),
                         [](const ::testing::TestParamInfo<Unterminated>& info) { return std::string(info.param.name); });

}  // namespace
