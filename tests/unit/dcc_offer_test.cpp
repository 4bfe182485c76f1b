// DccOffer through the in-memory socket: the offer's text, taking exactly one
// peer, the send window and its end, timeouts, resuming, a passive receive
// and chat lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavlo/dcc_acknowledgement.hpp"
#include "tavlo/dcc_offer.hpp"
#include "fake_socket.hpp"
#include "server_process.hpp"

namespace {

using tavlo::DccOffer;
using tavlo::DccOfferLimits;
using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;
using namespace std::chrono_literals;

// Each callback becomes one string, pushed in the order it arrives, so a test can compare the
// whole run of events with a vector or look at the last entry alone. Payload bytes are gathered in
// received, while the event entry carries just the running total.
struct Recorder : tavlo::DccOfferEvents {
  std::vector<std::string> events;
  std::string received;
  // Runs inside Done, so a test can act while the offer is still in the middle of its callback. It
  // is empty unless a test sets it, hence the check before the call.
  std::function<void()> onDone;
  void PeerConnected(std::string_view peer) override { events.push_back("Connected " + std::string(peer)); }
  void Refused(std::string_view peer) override { events.push_back("Refused " + std::string(peer)); }
  void Chat(std::string_view line) override { events.push_back("Chat " + std::string(line)); }
  void Received(std::span<const std::uint8_t> data, std::uint64_t total) override {
    received.append(reinterpret_cast<const char*>(data.data()), data.size());
    events.push_back("Received " + std::to_string(total));
  }
  void Done() override {
    // Recorded before onDone runs, because onDone may destroy the offer that is making this call.
    // The Recorder itself lives on in the fixture.
    events.push_back("Done");
    if (onDone) onDone();
  }
  void Closed() override { events.push_back("Closed"); }
  void Failed(std::string_view reason) override { events.push_back("Failed " + std::string(reason)); }
};

// Gives the raw acknowledgement bytes for a running total, not for one block: arrivals of 4 and
// then 6 bytes are acknowledged as Count(4) and Count(10). Tests use it both as what a receiving
// peer sends and as what the offer is expected to send when it receives.
std::string Count(std::uint64_t total) {
  const auto bytes = tavlo::DccAcknowledgement(total);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The step of 7 shares no factor with 26, so the text runs a, h, o, v, c and so on through 26
// letters before it repeats. The block sizes used here, 1024 and 500, are not multiples of 26, so
// a block read from a neighbouring block's offset gives different text.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  return text;
}

class DccOfferTest : public ::testing::Test {
 protected:
  DccOfferTest() {
    // The offers' texts below name the port the socket was given: 0.
    services.SetListenPortsFrom(0);
    // Without an address to name, making an offer throws, so the fixture sets one for all tests
    // that use its offer.
    offer.SetOfferAddress("127.0.0.1");
    DccOfferLimits limits;
    // The window holds four blocks, so a 10000-byte file cannot go out in one go and needs
    // acknowledgements to continue.
    limits.window = 4096;
    limits.blockSize = 1024;
    // The two timeouts differ so that a test can tell which one ran out. Time moves by
    // AdvanceTime, so nothing really waits.
    limits.acceptTimeout = 30s;
    limits.stallTimeout = 10s;
    offer.SetLimits(limits);
  }
  // Writes to the same path each time and replaces content with it, so content matches the latest
  // file only. Compare what was sent before making another file.
  std::string MakeFile(std::size_t size) {
    const std::string path = scratch.Path() + "/file.bin";
    content = Pattern(size);
    tavlo::testing::WriteTextFile(path, content);
    return path;
  }
  // The socket of the latest offer that listened.
  FakeSocket& Listener() {
    // Searches from the newest socket back, since sockets of earlier offers stay in services. The
    // index is tested before it is decremented, so it runs from the count minus one down to 0
    // without wrapping the unsigned value. A socket that connected out has no Listen call and is
    // passed over.
    for (std::size_t i = services.SocketCount(); i-- > 0;) {
      const auto& calls = services.Socket(i).calls;
      if (std::find(calls.begin(), calls.end(), "Listen") != calls.end()) return services.Socket(i);
    }
    throw std::logic_error("nothing listened");
  }
  // The listening socket takes the connection itself.
  FakeSocket& Connect(std::int32_t id = 1, std::string from = "127.0.0.1") {
    FakeSocket& listener = Listener();
    listener.RequestConnection(id, std::move(from));
    return listener;
  }

  tavlo::testing::ScratchDir scratch{"dcc-offer"};
  FakeServices services;
  Recorder events;
  // Declared after services and events because it refers to both: members are destroyed in reverse
  // order, so the offer goes first, while they still exist.
  DccOffer offer{services, &events};
  std::string content;
};

TEST_F(DccOfferTest, OfferTextsNameTheOfferAddressAndThePort) {
  const std::string file = MakeFile(3000);
  // An IPv4 address is written as one number: 127 * 16777216 + 1 = 2130706433. The name is quoted
  // because it holds a space, and 3000 is the file's size.
  EXPECT_EQ(offer.OfferSend(file, "my file.bin"), "DCC SEND \"my file.bin\" 2130706433 0 3000");
  EXPECT_EQ(Listener().calls, (std::vector<std::string>{"SetListenAddress 0.0.0.0", "SetLocalPort 0", "Listen"}));
  // The address listened on and the address named in the text are separate settings, so both move
  // to IPv6 here. IPv6 is written as text, not as a number. The calls that follow also replace the
  // offer before them without a Close in between.
  offer.SetListenAddress("::");
  offer.SetOfferAddress("::1");
  EXPECT_EQ(offer.OfferChat(), "DCC CHAT chat ::1 0");
  // The size and token are the ones passed in from the peer's offer; no local file is involved.
  // This form does listen, and the text names its port.
  EXPECT_EQ(offer.AnswerPassiveSend("in.bin", 77, "tok9"), "DCC SEND in.bin ::1 0 77 tok9");
  const std::size_t sockets = services.SocketCount();
  EXPECT_EQ(offer.OfferPassiveSend(file, "f", "12"), "DCC SEND f ::1 0 3000 12");
  EXPECT_EQ(services.SocketCount(), sockets);  // nothing listens for a passive offer
  EXPECT_EQ(offer.Port(), 0);
}

// Listening on every interface exposes the offer where the peer never
// looks: the IRC connection's own address is the default, and the host's
// explicit choices (listen or offer address) still win.
TEST_F(DccOfferTest, ListensOnTheConnectionAddressUnlessTheHostChoseOne) {
  struct Case {
    std::string connection, listen, offered;  // empty: not set
    std::string listensOn, textAddress;
  };
  const Case cases[] = {
      {"", "", "192.0.2.7", "0.0.0.0", "3221225991"},  // no connection known: as before
      {"10.0.0.5", "", "", "10.0.0.5", "167772165"},
      {"::ffff:10.0.0.5", "", "", "10.0.0.5", "167772165"},
      {"2001:db8::5", "", "", "2001:db8::5", "2001:db8::5"},
      {"10.0.0.5", "0.0.0.0", "", "0.0.0.0", "167772165"},          // the host's choice stays
      {"10.0.0.5", "::", "", "::", "167772165"},
      {"10.0.0.5", "", "198.51.100.1", "10.0.0.5", "3325256705"},   // behind NAT
      {"0.0.0.0", "", "192.0.2.7", "0.0.0.0", "3221225991"},        // unspecified: none known
      {"::", "127.0.0.1", "", "127.0.0.1", "2130706433"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection + " | " + c.listen + " | " + c.offered);
    // Built anew for each row, so no setting carries over to the next. An empty field skips its
    // setter, which leaves the default to be tested. No events receiver is given.
    DccOffer fresh(services);
    if (!c.connection.empty()) fresh.SetConnectionAddress(c.connection);
    if (!c.listen.empty()) fresh.SetListenAddress(c.listen);
    if (!c.offered.empty()) fresh.SetOfferAddress(c.offered);
    EXPECT_EQ(fresh.ListenAddress(), c.listensOn);
    EXPECT_EQ(fresh.OfferChat(), "DCC CHAT chat " + c.textAddress + " 0");
    EXPECT_EQ(Listener().calls.front(), "SetListenAddress " + c.listensOn);
  }
  DccOffer reset(services);
  reset.SetConnectionAddress("10.0.0.5");
  reset.SetListenAddress("0.0.0.0");
  reset.SetListenAddress("");  // back to the default
  EXPECT_EQ(reset.ListenAddress(), "10.0.0.5");
  // A passive offer opens no listener but still has to name an address, and takes it from the
  // connection: 167772165 is 10.0.0.5.
  EXPECT_EQ(reset.OfferPassiveSend(MakeFile(5), "f", "7"), "DCC SEND f 167772165 0 5 7");
}

TEST_F(DccOfferTest, RefusesOffersItCannotMake) {
  DccOffer bare(services);
  EXPECT_THROW(bare.OfferChat(), std::invalid_argument);  // 0.0.0.0 is no address to offer
  EXPECT_THROW(offer.OfferSend(scratch.Path() + "/missing", "x"), std::system_error);
  EXPECT_THROW(offer.OfferSend(scratch.Path(), "x"), std::system_error);  // a folder
  EXPECT_THROW(offer.OfferSend(MakeFile(1), "bad\"name"), std::invalid_argument);
  // A first port above the last leaves no port to choose from, so the limits are refused as a
  // whole.
  DccOfferLimits backwards;
  backwards.firstPort = 5001;
  backwards.lastPort = 5000;
  EXPECT_THROW(offer.SetLimits(backwards), std::invalid_argument);
  // A refusal leaves no half-made offer behind: after the throws above the stage is still Idle,
  // and the same object can be used again.
  EXPECT_EQ(offer.OfferStage(), DccOffer::Stage::Idle);
}

// A host that opened the file itself hands the descriptor over: the offer
// sends from it (whatever the path names by then) and closes it, and one
// that is no regular file, or an offer that cannot be made, closes it too.
TEST_F(DccOfferTest, SendsFromADescriptorItIsHandedAndClosesIt) {
  const std::string path = MakeFile(3000);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A new file under the same name: not what is sent.
  tavlo::testing::WriteTextFile(path + ".new", "replaced");
  // The rename points the path at another file while fd still refers to the old one. Had the offer
  // opened the path again, the size in its text would be the 8 bytes of "replaced" instead of
  // 3000.
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  EXPECT_EQ(offer.OfferSend(fd, "f.bin"), "DCC SEND f.bin 2130706433 0 3000");
  FakeSocket& peer = Connect();
  peer.Arrive(Count(3000));
  EXPECT_TRUE(peer.sent == content);
  EXPECT_EQ(events.events.back(), "Done");
  // F_GETFD returns -1 for a number that is not open. The check holds only while no later open has
  // been given the same number, so it comes before the next one.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed when done";

  const int passive = ::open(MakeFile(20).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(offer.OfferPassiveSend(passive, "p", "7"), "DCC SEND p 2130706433 0 20 7");
  // The descriptor is released on Close too, even though no peer ever answered.
  offer.Close();
  EXPECT_EQ(::fcntl(passive, F_GETFD), -1);

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // Both are opened before the first refusal. The system hands out the lowest free number, so
  // opening one after a refusal could reuse the number just closed, and the check at the end would
  // find it open.
  const int badName = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int badToken = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_THROW(offer.OfferSend(pipeEnds[0], "x"), std::system_error);
  EXPECT_THROW(offer.OfferSend(badName, "bad\"name"), std::invalid_argument);
  // A passive offer needs a token: with port 0 and no token the dispatcher reads the text as a
  // plain offer.
  EXPECT_THROW(offer.OfferPassiveSend(badToken, "x", ""), std::invalid_argument);
  EXPECT_THROW(offer.OfferSend(-1, "x"), std::system_error);
  for (const int closed : {pipeEnds[0], badName, badToken}) EXPECT_EQ(::fcntl(closed, F_GETFD), -1) << closed;
  ::close(pipeEnds[1]);
  EXPECT_EQ(offer.OfferStage(), DccOffer::Stage::Idle);
}

TEST_F(DccOfferTest, SendsAWindowAheadAndIsDoneOnlyWhenTheWholeSizeIsAcknowledged) {
  offer.OfferSend(MakeFile(10000), "file.bin");
  FakeSocket& peer = Connect();
  EXPECT_EQ(events.events, (std::vector<std::string>{"Connected 127.0.0.1"}));
  EXPECT_EQ(peer.calls.back(), "Accept 1");  // the listener itself holds the one connection
  EXPECT_TRUE(peer.sent == content.substr(0, 4096));

  peer.Arrive(Count(1000).substr(0, 3));  // a count split in two arrivals
  EXPECT_EQ(peer.sent.size(), 4096u);
  peer.Arrive(Count(1000).substr(3));
  // The window is counted from the last acknowledgement: 1000 + 4096 = 5096 bytes may be out. The
  // first 3 bytes alone moved nothing, because a partial count is held until the rest arrives.
  EXPECT_TRUE(peer.sent == content.substr(0, 5096));
  peer.Arrive(Count(5096) + Count(20000));  // the second is beyond what was sent: ignored
  // Again 5096 + 4096 = 9192. Had the count of 20000 been believed, the rest of the file would
  // have gone out.
  EXPECT_EQ(peer.sent.size(), 9192u);
  peer.Arrive(Count(9192));
  EXPECT_TRUE(peer.sent == content);
  // The last 808 bytes are sent, but the peer has confirmed just 9192, so the offer stays
  // connected. Closing now could lose data still on its way.
  EXPECT_EQ(offer.OfferStage(), DccOffer::Stage::Connected);
  peer.Arrive(Count(10000));
  EXPECT_EQ(events.events.back(), "Done");
  EXPECT_EQ(offer.Transferred(), 10000u);
  EXPECT_EQ(peer.calls.back(), "Close");
}

TEST_F(DccOfferTest, ThePeerLeavingEarlyOrStallingFails) {
  struct Case {
    const char* name;
    std::function<void(FakeSocket&, FakeServices&)> act;
    const char* failure;
  };
  // The 1000 in the first failure is what the peer acknowledged, not what was sent: by then 5096
  // bytes had gone out.
  const Case cases[] = {
      {"closes", [](FakeSocket& peer, FakeServices&) { peer.PeerClose(); },
       "Failed the peer closed the connection at 1000 of 10000 bytes"},
      {"errs", [](FakeSocket& peer, FakeServices&) { peer.Fail(104, "Connection reset by peer"); },
       "Failed Connection reset by peer"},
      {"stalls", [](FakeSocket&, FakeServices& s) { s.AdvanceTime(10s); }, "Failed no progress for 10 s"},
  };
  for (const Case& c : cases) {
    events.events.clear();
    // The same offer object is used again after it has failed, so a new offer has to clear the old
    // transfer's position and timers.
    offer.OfferSend(MakeFile(10000), "file.bin");
    FakeSocket& peer = Connect();
    // Two waits of 9 s add up to 18 s, past the 10 s limit, and pass just because the count
    // between them restarts the clock. The stalling case then needs 1 s more of its 10.
    services.AdvanceTime(9s);
    peer.Arrive(Count(1000));  // progress starts the stall time again
    services.AdvanceTime(9s);
    c.act(peer, services);
    EXPECT_EQ(events.events.back(), c.failure) << c.name;
    EXPECT_EQ(offer.OfferStage(), DccOffer::Stage::Failed) << c.name;
  }
}

TEST_F(DccOfferTest, AnOfferNobodyTakesTimesOut) {
  offer.OfferSend(MakeFile(10), "file.bin");
  // One second short of acceptTimeout nothing may happen; the next second reaches exactly 30 s and
  // the offer fails.
  services.AdvanceTime(29s);
  EXPECT_TRUE(events.events.empty());
  services.AdvanceTime(1s);
  EXPECT_EQ(events.events, (std::vector<std::string>{"Failed nobody took the offer within 30 s"}));
  EXPECT_EQ(Listener().State(), tavlo::platform::SocketState::Closed);
  Listener().RequestConnection(4);  // too late: not taken
  EXPECT_EQ(Listener().calls.back(), "Close");
}

TEST_F(DccOfferTest, OnlyTheExpectedPeerGetsIn) {
  offer.SetExpectedPeer("10.0.0.7");
  offer.OfferSend(MakeFile(10), "file.bin");
  FakeSocket& socket = Connect(1, "10.0.0.8");
  EXPECT_EQ(socket.State(), tavlo::platform::SocketState::Listening);  // turned away, listening again
  EXPECT_TRUE(socket.sent.empty());
  Connect(2, "::ffff:10.0.0.7");  // the same peer through a dual-stack listener
  EXPECT_EQ(events.events, (std::vector<std::string>{"Refused 10.0.0.8", "Connected 10.0.0.7"}));
  EXPECT_EQ(socket.sent, content);
  // One socket does both jobs, so it must close its listener before it accepts. The wrong peer is
  // accepted, closed, and the port is set and listened on again, which leaves the offer open for
  // the right one.
  EXPECT_EQ(socket.calls, (std::vector<std::string>{"SetListenAddress 0.0.0.0", "SetLocalPort 0", "Listen", "Close",
                                                    "Accept 1", "Close", "SetLocalPort 0", "Listen", "Close",
                                                    "Accept 2"}));
  EXPECT_EQ(services.SocketCount(), 1u);
}

TEST_F(DccOfferTest, ResumeStartsAtThePeersPositionAndRefusesPositionsBeyondTheSize) {
  offer.OfferSend(MakeFile(3000), "my file");
  // A position past the end is refused without harming the offer, so the next Resume still works.
  EXPECT_EQ(offer.Resume(3001), std::nullopt);
  EXPECT_EQ(offer.Resume(1200), "DCC ACCEPT \"my file\" 0 1200");
  FakeSocket& peer = Connect();
  EXPECT_TRUE(peer.sent == content.substr(1200));
  EXPECT_EQ(offer.Resume(0), std::nullopt);  // too late once connected
  // Acknowledgements count from the start of the file, also after a resume: 1800 bytes were sent,
  // but the peer confirms 3000.
  peer.Arrive(Count(3000));
  EXPECT_EQ(events.events.back(), "Done");

  offer.OfferSend(MakeFile(3000), "f");  // resuming at the very end sends nothing
  // A position equal to the size is still valid. With nothing left to send, Done comes on
  // connecting, without any count from the peer.
  EXPECT_TRUE(offer.Resume(3000));
  Connect();
  EXPECT_EQ(events.events.back(), "Done");
}

TEST_F(DccOfferTest, APassiveOfferConnectsOutWhenAnswered) {
  EXPECT_EQ(offer.OfferPassiveSend(MakeFile(2000), "f", "42"), "DCC SEND f 2130706433 0 2000 42");
  EXPECT_EQ(services.SocketCount(), 0u);  // nothing listens
  EXPECT_EQ(offer.Resume(500), "DCC ACCEPT f 0 500 42");
  // The peer's answer supplies the address and port. This call makes the first socket, hence
  // Socket(0), and Listener would not find it since it does not listen.
  offer.ConnectTo("127.0.0.1", 7000);
  FakeSocket& peer = services.Socket(0);
  EXPECT_EQ(peer.RemotePort(), 7000);
  peer.CompleteConnect();
  EXPECT_TRUE(peer.sent == content.substr(500));
  peer.Arrive(Count(2000));
  EXPECT_EQ(events.events, (std::vector<std::string>{"Connected 127.0.0.1", "Done"}));
  // The offer is done and no longer awaits an answer, so connecting again throws instead of
  // starting a second transfer.
  EXPECT_THROW(offer.ConnectTo("127.0.0.1", 7000), std::logic_error);
}

TEST_F(DccOfferTest, APassiveReceiveAcknowledgesAndDropsWhatIsBeyondTheSize) {
  offer.AnswerPassiveSend("in.bin", 10, "7");
  FakeSocket& peer = Connect();
  peer.Arrive("abcd");
  peer.Arrive("efghijKLMN");  // 4 bytes too many
  EXPECT_EQ(events.received, "abcdefghij");
  // Of the second arrival only 6 bytes are taken, 4 + 6 = 10, and the count sent back says 10, not
  // 14.
  EXPECT_EQ(peer.sent, Count(4) + Count(10));
  EXPECT_EQ(events.events, (std::vector<std::string>{"Connected 127.0.0.1", "Received 4", "Received 10", "Done"}));
  EXPECT_EQ(peer.calls.back(), "Close");
}

TEST_F(DccOfferTest, ChatLinesAreCutAtLineEndsAndAtTheLimit) {
  // Starts from the current limits, so the change leaves the fixture's timeouts as they are.
  DccOfferLimits limits = offer.Limits();
  limits.maxChatLine = 8;
  offer.SetLimits(limits);
  offer.OfferChat();
  FakeSocket& peer = Connect();
  peer.Arrive("hel");
  // Completes "hello" and drops the CR before the LF. The doubled LF gives one empty line, and
  // "12345678" fills the limit of 8 exactly without an extra empty line after it.
  peer.Arrive("lo\r\nsecond\n\n12345678\n");
  // With no line end, 20 characters are cut into two full pieces of 8, and the last 4 wait for the
  // LF.
  peer.Arrive("0123456789abcdefghij");
  peer.Arrive("\n");
  offer.SendChat("hi there");
  EXPECT_EQ(peer.sent, "hi there\n");
  // For a chat the peer leaving is a normal end, reported as Closed, where an unfinished send
  // reports Failed.
  peer.PeerClose();
  EXPECT_EQ(events.events,
            (std::vector<std::string>{"Connected 127.0.0.1", "Chat hello", "Chat second", "Chat ", "Chat 12345678",
                                      "Chat 01234567", "Chat 89abcdef", "Chat ghij", "Closed"}));
}

TEST_F(DccOfferTest, ARateLimitedSendNeverRunsAheadOfItsRate) {
  DccOfferLimits limits = offer.Limits();
  limits.maxBytesPerSecond = 2000;
  limits.blockSize = 500;
  // Far larger than the file, so acknowledgements hold nothing back and only the rate does: 500
  // bytes at 2000 per second make one block every 250 ms.
  limits.window = 100000;
  offer.SetLimits(limits);
  offer.OfferSend(MakeFile(5000), "file.bin");
  FakeSocket& peer = Connect();
  EXPECT_EQ(peer.sent.size(), 0u);  // the first block waits its quarter second
  for (int ms = 50; ms <= 2500; ms += 50) {
    services.AdvanceTime(50ms);
    EXPECT_LE(peer.sent.size(), static_cast<std::size_t>(2 * ms)) << "at " << ms << " ms";
    // The send may lag by one block at most. At 400 ms the rate allows 800 bytes and one block of
    // 500 is out: 500 <= 800, and 500 + 500 >= 800. The block is added on the left because
    // subtracting it from an unsigned size could wrap.
    EXPECT_GE(peer.sent.size() + 500, std::min<std::size_t>(5000, static_cast<std::size_t>(2 * ms))) << ms;
  }
  services.AdvanceTime(10ms);
  EXPECT_TRUE(peer.sent == content);
  peer.Arrive(Count(5000));
  EXPECT_EQ(events.events.back(), "Done");
}

TEST_F(DccOfferTest, AHostMayDestroyTheOfferInsideItsEvents) {
  auto owned = std::make_unique<DccOffer>(services, &events);
  owned->SetOfferAddress("127.0.0.1");
  owned->OfferSend(MakeFile(10), "f");
  // Runs the destructor while the offer is still inside its own call to Done, so the offer must
  // not touch its members once the callback returns.
  events.onDone = [&] { owned.reset(); };
  FakeSocket& peer = Connect();
  peer.Arrive(Count(10));
  EXPECT_FALSE(owned);
  EXPECT_EQ(events.events.back(), "Done");
}

}  // namespace
