// DccOffer over real sockets on loopback: a 20 MiB file to a tavlo::DCC
// receiver that acknowledges as it goes, a second connection refused, a
// port range with a taken port, IPv6, and a resumed send.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>

#include "tavlo/asio_event_loop.hpp"
#include "tavlo/dcc.hpp"
#include "tavlo/dcc_offer.hpp"
#include "tavlo/dcc_offer_text.hpp"
#include "loop_helpers.hpp"
#include "server_process.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// File and chat offers run between two endpoints on one event loop, so a single RunUntil drives
// both sides. The offering side gives out a text and a port, the other side connects, and the
// event structs record what each reports. The passive case reverses the direction of the
// connection. File tests compare the received bytes with the random content the fixture keeps.
struct OfferEvents : tavlo::DccOfferEvents {
  bool done = false;
  std::string failed;
  std::string peer;
  void PeerConnected(std::string_view address) override { peer = address; }
  void Done() override { done = true; }
  void Failed(std::string_view reason) override { failed = reason; }
};

// A receiving host as the README shows it: every arrival written down and
// acknowledged with the running total.
struct Receiver : tavlo::DccEvents {
  // A resumed transfer passes the bytes it already holds, so total starts there while bytes
  // collects just the new part.
  explicit Receiver(tavlo::platform::Services& services, std::uint64_t alreadyHave = 0)
      : dcc(services, this), total(alreadyHave) {
    dcc.SetDCCType(2);
  }
  void Recv(std::span<const std::uint8_t> data, std::uint64_t) override {
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    total += data.size();
    // The total is raised before it is acknowledged, so the figure covers this block: with 1234567
    // already held, a first block of 1000 bytes is acknowledged as 1235567.
    const auto ack = tavlo::DccAcknowledgement(total);
    dcc.DCCSend(ack);
  }
  void Disconnect() override { closed = true; }
  tavlo::DCC dcc;
  std::uint64_t total;
  std::string bytes;
  bool closed = false;
};

std::string RandomBytes(std::size_t size, unsigned seed) {
  // mt19937 gives the same sequence for the same seed, so a failing transfer can be repeated with
  // identical bytes.
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

class DccOfferTransfer : public ::testing::Test {
 protected:
  std::string WriteFile(std::size_t size, unsigned seed = 1) {
    // The content stays in the fixture for the comparison after the transfer. The path is fixed,
    // and the name shown to the peer is passed to the offer separately.
    content = RandomBytes(size, seed);
    const std::string path = scratch.Path() + "/file with spaces.bin";
    tavlo::testing::WriteTextFile(path, content);
    return path;
  }
  // Order matters here: the offer uses loop and events, so they come before it, and the scratch
  // directory outlives them all.
  tavlo::testing::ScratchDir scratch{"dcc-offer-transfer"};
  tavlo::platform::AsioEventLoop loop;
  OfferEvents events;
  tavlo::DccOffer offer{loop, &events};
  std::string content;
};

TEST_F(DccOfferTransfer, TwentyMiBArriveWholeAndASecondPeerIsRefused) {
  offer.SetListenAddress("127.0.0.1");
  const std::string text = offer.OfferSend(WriteFile(20 << 20), "file with spaces.bin");
  // rfind with position 0 tests for a prefix. The IPv4 address is written as one number, 127 *
  // 16777216 + 1 = 2130706433, and the name is quoted because it has spaces.
  EXPECT_EQ(text.rfind("DCC SEND \"file with spaces.bin\" 2130706433 ", 0), 0u) << text;
  const std::uint16_t port = offer.Port();
  ASSERT_NE(port, 0);

  Receiver receiver(loop);
  receiver.dcc.AcceptSendDCC("127.0.0.1", port, content.size(), "file with spaces.bin");
  ASSERT_TRUE(RunUntil(loop, [&] { return !events.peer.empty(); }, 10s));
  // The offer took its one peer and stopped listening.
  asio::io_context other;
  tcp::socket late(other);
  std::error_code error;
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  EXPECT_TRUE(error) << "a second connection got in";

  // Waiting for either outcome ends the test soon after a failure, with the reason at hand,
  // instead of after the full minute.
  ASSERT_TRUE(RunUntil(loop, [&] { return events.done || !events.failed.empty(); }, 60s)) << receiver.bytes.size();
  EXPECT_EQ(events.failed, "");
  EXPECT_TRUE(events.done);
  EXPECT_EQ(receiver.bytes.size(), content.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing 20 MiB of binary data.
  EXPECT_TRUE(receiver.bytes == content);
  EXPECT_TRUE(RunUntil(loop, [&] { return receiver.closed; }, 10s));  // the sender closes when done
}

TEST_F(DccOfferTransfer, TheRangeSkipsATakenPort) {
  offer.SetListenAddress("127.0.0.1");
  // Other tests take ports meanwhile: a range whose second port is taken too is tried again elsewhere.
  for (int attempt = 0; attempt < 20; ++attempt) {
    asio::io_context other;
    // Binding to port 0 finds a free port, and the acceptor holds it until this attempt ends.
    tcp::acceptor taken(other, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t first = taken.local_endpoint().port();
    // Port 65535 has no successor: adding one would wrap to 0 in 16 bits.
    if (first == 65535) continue;
    tavlo::DccOfferLimits limits;
    limits.firstPort = first;
    // With 40000 taken, the range is 40000 to 40001, and the offer has to land on 40001.
    limits.lastPort = static_cast<std::uint16_t>(first + 1);
    offer.SetLimits(limits);
    try {
      offer.OfferChat();
    } catch (const std::system_error&) {
      // Both ports were unavailable, so the next attempt starts from a new pair.
      continue;
    }
    EXPECT_EQ(offer.Port(), first + 1);
    limits.lastPort = first;  // only the taken port
    offer.SetLimits(limits);
    EXPECT_THROW(offer.OfferChat(), std::system_error);
    return;
  }
  GTEST_SKIP() << "no free pair of ports found";
}

TEST_F(DccOfferTransfer, AnIpv6OfferNamesTheLiteralAndSends) {
  offer.SetListenAddress("::1");
  std::string text;
  try {
    text = offer.OfferSend(WriteFile(300000), "v6.bin");
  } catch (const std::system_error& failure) {
    GTEST_SKIP() << "no IPv6 loopback here: " << failure.what();
  }
  // Unlike the IPv4 form, the address stands as a literal rather than a number, and a name without
  // spaces goes unquoted.
  EXPECT_EQ(text, "DCC SEND v6.bin ::1 " + std::to_string(offer.Port()) + " 300000");
  Receiver receiver(loop);
  receiver.dcc.AcceptSendDCC("::1", offer.Port(), content.size(), "v6.bin");
  ASSERT_TRUE(RunUntil(loop, [&] { return events.done || !events.failed.empty(); }, 30s));
  EXPECT_TRUE(events.done) << events.failed;
  EXPECT_EQ(events.peer, "::1");
  EXPECT_TRUE(receiver.bytes == content);
}

TEST_F(DccOfferTransfer, AResumedSendCarriesOnFromThePeersPosition) {
  offer.SetListenAddress("127.0.0.1");
  const std::string path = WriteFile(3 << 20, 7);
  const std::string text = offer.OfferSend(path, "file with spaces.bin");
  const std::uint64_t have = 1234567;  // what an earlier, interrupted transfer left
  // Resume comes after the offer and before the receiver connects, so the starting position is
  // settled before data flows.
  const auto accept = offer.Resume(have);
  ASSERT_TRUE(accept);
  const auto read = tavlo::ParseDccResume(*accept);
  ASSERT_TRUE(read && read->accept);
  EXPECT_EQ(read->position, have);
  EXPECT_EQ(read->port, offer.Port());
  // The port in the first offer text still holds after the resume, so the receiver can use either
  // text.
  EXPECT_NE(text.find(" " + std::to_string(offer.Port()) + " "), std::string::npos);

  Receiver receiver(loop, have);  // counts from the file's start, as mIRC and irssi do
  receiver.dcc.AcceptSendDCC("127.0.0.1", read->port, content.size(), read->file);
  ASSERT_TRUE(RunUntil(loop, [&] { return events.done || !events.failed.empty(); }, 30s));
  EXPECT_TRUE(events.done) << events.failed;
  // The file has 3145728 bytes, so 1911161 should arrive; joined to the first 1234567 they must
  // give the whole content.
  EXPECT_TRUE(content.substr(0, have) + receiver.bytes == content);
}

// Both ends of the token form: a sender that cannot listen offers port 0,
// the receiver listens and answers with the token, the sender connects.
TEST_F(DccOfferTransfer, APassiveOfferIsAnsweredAndCarriedOut) {
  const std::string text = offer.OfferPassiveSend(WriteFile(2 << 20, 3), "file with spaces.bin", "t42");
  const auto offered = tavlo::ParseDccOffer(text);
  ASSERT_TRUE(offered);
  // Port 0 marks the offer as passive, and the token is what links the answer to it.
  EXPECT_EQ(offered->port, 0);
  EXPECT_EQ(offered->token, "t42");

  struct Collect : OfferEvents {
    std::string bytes;
    void Received(std::span<const std::uint8_t> data, std::uint64_t) override {
      bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
  } collected;
  tavlo::DccOffer receiver(loop, &collected);
  receiver.SetListenAddress("127.0.0.1");
  // The answer is itself an offer text, now with an address and port to connect to, so the same
  // parser reads it.
  const auto answer = tavlo::ParseDccOffer(receiver.AnswerPassiveSend(offered->file, offered->size, offered->token));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->token, "t42");
  EXPECT_EQ(answer->address, "127.0.0.1");

  offer.ConnectTo(answer->address, answer->port);
  // Both ends must finish: the sender's Done alone would not show that the receiver has its last
  // bytes.
  ASSERT_TRUE(RunUntil(loop, [&] { return (events.done && collected.done) || !events.failed.empty(); }, 30s));
  EXPECT_EQ(events.failed, "");
  EXPECT_TRUE(collected.bytes == content);
}

TEST_F(DccOfferTransfer, AChatOfferTalksWithADccComponent) {
  struct Lines : OfferEvents {
    std::vector<std::string> lines;
    // Each line is kept as its own entry, so the test can tell two messages from one joined text.
    void Chat(std::string_view line) override { lines.emplace_back(line); }
  } heard;
  tavlo::DccOffer chat(loop, &heard);
  chat.SetListenAddress("127.0.0.1");
  chat.OfferChat();
  struct Peer : tavlo::DccEvents {
    std::string text;
    bool connected = false;
    void Connected() override { connected = true; }
    void Chat(std::string_view message) override { text += message; }
  } peer;
  tavlo::DCC dcc(loop, &peer);
  dcc.AcceptChatDCC("127.0.0.1", chat.Port());
  // Both ends must have reported the connection before either sends.
  ASSERT_TRUE(RunUntil(loop, [&] { return peer.connected && !heard.peer.empty(); }, 10s));
  dcc.SendChat("hello");
  dcc.SendChat("second line");
  chat.SendChat("hi back");
  // The two lines may arrive in one read; a count of two shows that they were split at the line
  // end.
  ASSERT_TRUE(RunUntil(loop, [&] { return heard.lines.size() == 2 && peer.text == "hi back"; }, 10s));
  EXPECT_EQ(heard.lines, (std::vector<std::string>{"hello", "second line"}));
}

}  // namespace
