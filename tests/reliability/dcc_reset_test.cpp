// A DCC SEND whose sender resets the connection (SO_LINGER 0) part-way: the
// host gets every byte that reached us exactly once and in order, then one
// Error and nothing after it, and the same component takes the next offer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "tavlo/dcc.hpp"
#include "loop_helpers.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "scripted_peer.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::DCC;
using tavlo::platform::AsioEventLoop;
using tavlo::reliability::PeerConnection;
using tavlo::reliability::ScriptedPeer;
using tavlo::testing::RunUntil;
namespace SocketState = tavlo::platform::SocketState;

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
  }
  return bytes;
}

// The receiving host: keeps what arrives, acknowledges it when asked to, and
// writes down the order of everything it is told.
struct Receiver : tavlo::DccEvents {
  AsioEventLoop* loop = nullptr;
  DCC* dcc = nullptr;
  bool acknowledge = false;
  int pumpEvery = 0;  // arrivals between pumps inside Recv; 0: never
  std::string received;
  std::uint64_t reportedBytes = 0;  // the sum of byteSent over every Recv
  std::vector<std::string> errors;
  int disconnects = 0, connects = 0, arrivals = 0;
  int arrivalsAfterTheEnd = 0;

  void Connected() override { ++connects; }
  void Recv(std::span<const std::uint8_t> data, std::uint64_t byteSent) override {
    if (!errors.empty() || disconnects > 0) ++arrivalsAfterTheEnd;
    // Kept before any pump, so an arrival nested in the pump lands after it.
    received.append(reinterpret_cast<const char*>(data.data()), data.size());
    reportedBytes += byteSent;
    ++arrivals;
    if (acknowledge) dcc->DCCSend(tavlo::DccAcknowledgement(received.size()));
    if (pumpEvery > 0 && arrivals % pumpEvery == 0) loop->Pump();
  }
  void Disconnect() override { ++disconnects; }
  void Error(std::string_view description) override { errors.emplace_back(description); }
};

struct ResetCase {
  const char* name;
  std::int16_t dccType;
  bool acknowledge;  // the host acknowledges each arrival; the sender waits for all of them
  int pumpEvery;
  // true: reset only once every byte sits in our kernel, so all must arrive;
  // false: reset while data is still on its way, so a prefix arrives.
  bool resetWhenDelivered;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.name; }

class DccReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(DccReset, EachByteOnceThenOneError) {
  const ResetCase& c = GetParam();
  constexpr std::size_t kSize = 24u << 20;
  const std::string file = RandomBytes(kSize, 0x7a61'6c6f);
  const std::string next = RandomBytes(4096, 42);

  ScriptedPeer sender({
      [&](PeerConnection& peer) {
        if (!peer.Send(file)) return;
        if (c.acknowledge) {
          // The last acknowledgement: the running total, 4 bytes big-endian.
          const auto last = tavlo::DccAcknowledgement(kSize);
          const std::string wanted(last.begin(), last.end());
          for (;;) {
            const std::string& acks = peer.Received();
            const std::size_t whole = acks.size() / 4 * 4;
            if (whole >= 4 && acks.compare(whole - 4, 4, wanted) == 0) break;
            if (!peer.ReadAtLeast(acks.size() + 1, 30s)) break;
          }
        } else if (c.resetWhenDelivered) {
          peer.WaitAllAcknowledged(30s);
        }
        peer.Reset();
      },
      [&](PeerConnection& peer) {
        peer.Send(next);
        peer.WaitAllAcknowledged(10s);
      },
  });
  AsioEventLoop loop;
  Receiver host;
  DCC dcc(loop, &host);
  host.loop = &loop;
  host.dcc = &dcc;
  host.acknowledge = c.acknowledge;
  host.pumpEvery = c.pumpEvery;
  dcc.SetDCCType(c.dccType);
  dcc.AcceptSendDCC("127.0.0.1", sender.Port(), kSize, "file.bin");

  ASSERT_TRUE(RunUntil(loop, [&] { return !host.errors.empty() || host.disconnects > 0; }, 60s))
      << host.received.size() << " bytes by the time limit";
  RunUntil(loop, [] { return false; }, 200ms);

  EXPECT_EQ(host.connects, 1);
  ASSERT_EQ(host.errors.size(), 1u) << "a reset is one Error";
  EXPECT_EQ(host.disconnects, 0);
  EXPECT_EQ(host.arrivalsAfterTheEnd, 0);
  EXPECT_EQ(dcc.PeerSocket().State(), SocketState::Closed);
  ASSERT_LE(host.received.size(), kSize);
  EXPECT_TRUE(host.received == std::string_view(file).substr(0, host.received.size()))
      << "what arrived is not the start of what was sent: lost, repeated or reordered bytes";
  EXPECT_EQ(host.reportedBytes, host.received.size());
  if (c.acknowledge || c.resetWhenDelivered) {
    EXPECT_EQ(host.received.size(), kSize) << "bytes that had reached us were lost";
  }
  std::printf("[ figures  ] DCC reset %s: %zu of %zu bytes in %d arrivals before the reset: \"%s\"\n", c.name,
              host.received.size(), kSize, host.arrivals, host.errors.front().c_str());

  // The same component takes the next offer.
  Receiver second;
  second.loop = &loop;
  second.dcc = &dcc;
  dcc.SetEvents(&second);
  dcc.SetDCCType(2);
  dcc.AcceptSendDCC("127.0.0.1", sender.Port(), next.size(), "next.bin");
  ASSERT_TRUE(RunUntil(loop, [&] { return second.disconnects > 0 || !second.errors.empty(); }, 20s));
  EXPECT_TRUE(second.received == next);
  EXPECT_TRUE(second.errors.empty());
  EXPECT_TRUE(sender.Problems().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DccReset,
    ::testing::Values(
        // DCC_RECV closes after a completed send, so its host cannot acknowledge
        // every arrival; the sender waits until our kernel has everything.
        ResetCase{"RecvTypeResetOnceDelivered", 1, false, 0, true},
        ResetCase{"RecvTypeResetMidStream", 1, false, 0, false},
        ResetCase{"AcknowledgedThenReset", 2, true, 0, true},
        ResetCase{"HostPumpsInsideRecvResetMidStream", 2, false, 1, false},
        ResetCase{"HostPumpsInsideRecvResetOnceDelivered", 2, false, 3, true}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

}  // namespace
