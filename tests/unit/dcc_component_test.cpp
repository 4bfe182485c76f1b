// The DCC component through the in-memory socket: its surface and saved
// state, connecting, what arrives by DCCType, sending, and the socket's other
// notifications.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tavlo/dcc.hpp"
#include "fake_socket.hpp"
#include "recording_events.hpp"

namespace {

using tavlo::DCC;
using tavlo::DCC_Type;
using tavlo::platform::MemoryPropertyBag;
using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;
using tavlo::testing::RecordingEvents;
namespace State = tavlo::platform::SocketState;

// Writes every event down as Name(arg|arg), control bytes in caret notation.
struct DccRecorder : tavlo::DccEvents {
  std::vector<std::string> events;
  std::function<void(const std::string&)> onEvent;
  // When set, each event notes this socket's state before it is recorded. Left null,
  // stateInHandler keeps its initial -1.
  const FakeSocket* peer = nullptr;
  // Holds the state seen by the latest event only, since each new event overwrites it.
  std::int16_t stateInHandler = -1;

  // Takes the record by value, so the string handed to onEvent stays valid even if that handler
  // destroys the component that raised the event.
  void Record(std::string record) {
    if (peer) stateInHandler = peer->State();
    events.push_back(record);
    // Runs last and nothing follows it, because the handler may tear down the component and its
    // socket. The event is already in the list by then, so a handler can also inspect events.
    if (onEvent) onEvent(record);
  }
  void Chat(std::string_view Message) override { Record("Chat(" + RecordingEvents::Escape(Message) + ")"); }
  void Recv(std::span<const std::uint8_t> Data, std::uint64_t byteSent) override {
    // The view is built with an explicit length, so NUL bytes in the data are kept rather than
    // ending the text.
    const std::string_view bytes(reinterpret_cast<const char*>(Data.data()), Data.size());
    Record("Recv(" + RecordingEvents::Escape(bytes) + "|" + std::to_string(byteSent) + ")");
  }
  void Sending(std::uint64_t byteSent, std::uint64_t byteRemain) override {
    Record("Sending(" + std::to_string(byteSent) + "|" + std::to_string(byteRemain) + ")");
  }
  void Disconnect() override { Record("Disconnect()"); }
  void Connected() override { Record("Connected()"); }
  void Error(std::string_view Description) override { Record("Error(" + std::string(Description) + ")"); }

  // Hands over the events so far and leaves the list empty, so consecutive checks in one test each
  // see only what happened in between.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
};

using Events = std::vector<std::string>;

// Fixture with one component on the first fake socket. The members are built in declaration order:
// services and events must exist before dcc takes them, and the socket is looked up only once dcc
// has been constructed.
class DccTest : public ::testing::Test {
 protected:
  DccTest() : dcc(services, &events), peer(services.Socket(0)) { events.peer = &peer; }

  // A connected chat or receive session with the records cleared.
  void ConnectAs(std::int32_t type) {
    // The type is set separately because accepting an offer leaves it alone. The same accept call
    // can therefore set up a session of any type.
    dcc.SetDCCType(type);
    dcc.AcceptSendDCC("127.0.0.1", 5000, 100, "file.bin");
    peer.CompleteConnect();
    peer.calls.clear();
    // Accepting closes the socket before it connects, so the count is reset here. Afterwards
    // closeCount holds only the closes caused by the step under test.
    peer.closeCount = 0;
    // Discards the Connected() event raised by CompleteConnect.
    events.Take();
  }

  FakeServices services;
  DccRecorder events;
  DCC dcc;
  FakeSocket& peer;
};

// --- surface and saved state ---

TEST_F(DccTest, NewInstanceIsEmptyAndTouchesNothing) {
  EXPECT_EQ(dcc.DCCType(), 0);
  EXPECT_EQ(dcc.DCCNick(), "");
  EXPECT_EQ(dcc.FileName(), "");
  EXPECT_EQ(dcc.FileSize(), 0u);
  EXPECT_EQ(dcc.PeerSocket().State(), State::Closed);
  EXPECT_TRUE(peer.calls.empty());

  dcc.SetDCCNick("alice");
  EXPECT_EQ(dcc.DCCNick(), "alice");
  EXPECT_TRUE(peer.calls.empty());

  // Starts with two unequal sizes, neither kept: Resize writes the fixed icon size into both.
  tavlo::platform::Extent extent{1.0f, 2.0f};
  dcc.Resize(extent);
  EXPECT_EQ(extent.Height, tavlo::platform::kIconTwips);
  EXPECT_EQ(extent.Width, tavlo::platform::kIconTwips);
}

TEST(DccType, AnySixteenBitValueIsStoredSavedAndRestored) {
  for (const std::int32_t value : {0, 1, 2, -1, 7, 32767, -32768}) {
    SCOPED_TRACE(value);
    FakeServices services;
    DCC saved(services);
    saved.SetDCCType(value);
    EXPECT_EQ(saved.DCCType(), value);

    MemoryPropertyBag bag;
    saved.WriteProperties(bag);
    DCC restored(services);
    // A value that is not in the list, so the restored type must have come from the bag. Without
    // it, the case for 0 would pass on a fresh instance that read nothing.
    restored.SetDCCType(5);
    restored.ReadProperties(bag);
    EXPECT_EQ(restored.DCCType(), value);
  }
}

// The first values just outside the range are 32768 and -32769. Cut to sixteen bits, 65535 would
// quietly become -1, which is a valid type, so the setter has to refuse it before storing
// anything.
TEST(DccType, ValuesBeyondSixteenBitsOverflowAndKeepTheField) {
  FakeServices services;
  DCC dcc(services);
  dcc.SetDCCType(DCC_Type::DCC_RECV);
  for (const std::int32_t value : {32768, 40000, -32769, 65535, std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(value);
    EXPECT_THROW(dcc.SetDCCType(value), std::overflow_error);
    EXPECT_EQ(dcc.DCCType(), 1);
  }
}

TEST(DccType, SavedStateIsOnlyDccTypeAndMissingOrBadKeysBehave) {
  FakeServices services;
  DCC dcc(services);
  dcc.SetDCCType(2);
  dcc.SetDCCNick("alice");
  MemoryPropertyBag written;
  dcc.WriteProperties(written);
  ASSERT_EQ(written.Values().size(), 1u);
  EXPECT_EQ(written.Values().begin()->first, "DCCType");

  MemoryPropertyBag empty;
  // The type was 2 before this read, so a missing key actively resets it to 0 rather than leaving
  // the field as it was.
  dcc.ReadProperties(empty);
  EXPECT_EQ(dcc.DCCType(), 0) << "no saved key reads as DCC_CHAT";
  EXPECT_EQ(dcc.DCCNick(), "alice") << "restoring sets DCCType alone";

  dcc.SetDCCType(3);
  MemoryPropertyBag wrongType;
  // The key exists but holds text. Unlike a missing key this is an error, and the type of 3 set
  // just before must survive the throw.
  wrongType.Set("DCCType", std::string("two"));
  EXPECT_THROW(dcc.ReadProperties(wrongType), std::runtime_error);
  EXPECT_EQ(dcc.DCCType(), 3);
}

// --- connecting ---

TEST_F(DccTest, AcceptChatClosesWaitsAndConnectsWithoutTouchingTheFile) {
  // Gives the component a file name and size first, so the checks below can show that a chat
  // accept leaves both in place.
  dcc.AcceptSendDCC("10.0.0.1", 4000, 1234, "old.txt");
  peer.calls.clear();
  // The socket stays short of closed for three pumps after Close. The accept has to keep pumping
  // until it reads closed, and only then set the port and connect.
  peer.LingerAfterClose(3);
  dcc.AcceptChatDCC("127.0.0.1", 50000);
  EXPECT_EQ(peer.calls, (std::vector<std::string>{"Close", "SetRemotePort 50000", "Connect 127.0.0.1 50000"}));
  EXPECT_GE(services.pumpCount, 3) << "pumps while the old connection reads anything but closed";
  EXPECT_EQ(dcc.FileName(), "old.txt");
  EXPECT_EQ(dcc.FileSize(), 1234u);
  EXPECT_TRUE(events.events.empty());
}

TEST_F(DccTest, AcceptSendStoresTheOfferAndTakesTheWholePortRange) {
  dcc.SetDCCType(DCC_Type::DCC_RECV);
  // The port and size are chosen to expose narrow types: 65535 does not fit a signed sixteen-bit
  // integer, and 8 GiB (8589934592) does not fit 32 bits.
  dcc.AcceptSendDCC("192.168.1.20", 65535, 8ull << 30, "my file.bin");
  EXPECT_EQ(peer.calls, (std::vector<std::string>{"Close", "SetRemotePort 65535", "Connect 192.168.1.20 65535"}));
  EXPECT_EQ(dcc.FileName(), "my file.bin");
  EXPECT_EQ(dcc.FileSize(), 8ull << 30);
  EXPECT_EQ(dcc.DCCType(), 1) << "accepting never changes DCCType";
  EXPECT_TRUE(events.events.empty());
}

TEST_F(DccTest, AcceptWhileConnectedDropsTheOldConnectionSilently) {
  ConnectAs(0);
  // Delivered at once as a Chat event, so it is the only event recorded by the time the old
  // connection has been replaced.
  peer.Arrive("unread");
  dcc.AcceptChatDCC("127.0.0.2", 6000);
  EXPECT_EQ(peer.calls.front(), "Close");
  EXPECT_EQ(peer.calls.back(), "Connect 127.0.0.2 6000");
  EXPECT_EQ(events.Take(), (Events{"Chat(unread)"}));
  peer.CompleteConnect();
  EXPECT_EQ(events.Take(), (Events{"Connected()"})) << "no Disconnect for the dropped connection";
}

// --- arrivals ---

struct ArrivalCase {
  const char* name;
  std::int32_t type;
  std::int16_t state;
  std::string input;
  Events expected;
  // True when the state forbids reading: no event is raised and the whole input must still be
  // waiting in the socket.
  bool leftUnread;
};

// Types 0 and 1 read only while the socket is connected. Any other type, negative ones included,
// reads whatever the state and gets its bytes unchanged through Recv. Only chat strips LF.
TEST_F(DccTest, ArrivalsAreDeliveredByDccTypeAndState) {
  const std::vector<ArrivalCase> cases = {
      {"chat drops LF only", 0, State::Connected, "a\nb\n", {"Chat(ab)"}, false},
      {"chat of a lone LF is empty", 0, State::Connected, "\n", {"Chat()"}, false},
      {"chat keeps CR", 0, State::Connected, "hi\r\nyo\r\n", {"Chat(hi^Myo^M)"}, false},
      {"chat waits for connected", 0, State::Closing, "late\n", {}, true},
      {"chat while connecting", 0, State::Connecting, "x", {}, true},
      {"recv hands bytes with the count", 1, State::Connected, std::string("\0\xff\n\r", 4), {"Recv(^@\xff^J^M|4)"}, false},
      {"recv waits for connected", 1, State::Closing, "tail", {}, true},
      {"recv after an error", 1, State::Error, "tail", {}, true},
      {"other types read in any state", 2, State::Closing, "tail", {"Recv(tail|4)"}, false},
      {"negative type reads in any state", -1, State::Error, "x", {"Recv(x|1)"}, false},
      {"large type reads while connected", 32767, State::Connected, "ab\n", {"Recv(ab^J|3)"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAs(c.type);
    // Forces the state after a normal connect, so the arrival meets a socket that is closing,
    // connecting or in error without playing out how it got there.
    peer.SetState(c.state);
    peer.Arrive(c.input);
    EXPECT_EQ(events.Take(), c.expected);
    EXPECT_EQ(peer.Unread(), c.leftUnread ? c.input : "");
    dcc.CloseDCC();
  }
}

TEST_F(DccTest, EveryArrivalIsItsOwnEvent) {
  ConnectAs(0);
  peer.Arrive("hel");
  peer.Arrive("lo\n");
  EXPECT_EQ(events.Take(), (Events{"Chat(hel)", "Chat(lo)"})) << "no line assembly";

  ConnectAs(1);
  peer.Arrive("a");
  peer.Arrive("bcd");
  peer.Arrive("ef");
  // The second figure is the size of each arrival, not a running total: 1, 3, 2 rather than 1, 4,
  // 6.
  EXPECT_EQ(events.Take(), (Events{"Recv(a|1)", "Recv(bcd|3)", "Recv(ef|2)"}));
}

TEST_F(DccTest, ANestedArrivalLeavesTheOuterHandlersBytesIntact) {
  ConnectAs(1);
  bool nested = false;
  std::string outerAfterPump;
  struct Host : DccRecorder {
    FakeServices* services = nullptr;
    std::string* seen = nullptr;
    void Recv(std::span<const std::uint8_t> Data, std::uint64_t byteSent) override {
      DccRecorder::Recv(Data, byteSent);
      // Only the first, outer call goes on to pump. The nested call finds two events recorded and
      // returns, which ends the recursion.
      if (events.size() != 1) return;
      services->Pump();  // a host that pumps from its handler
      // Reads the outer span again after the nested arrival was delivered. If both deliveries
      // shared one buffer, the 100000 bytes of 'n' would have overwritten or moved what it points
      // to.
      seen->assign(reinterpret_cast<const char*>(Data.data()), Data.size());
    }
  } host;
  host.services = &services;
  host.seen = &outerAfterPump;
  dcc.SetEvents(&host);
  services.onPump = [&] {
    // The hook may run on every pump, so the flag is set before arriving to keep a further pump
    // from injecting a second arrival.
    if (nested) return;
    nested = true;
    peer.Arrive(std::string(100000, 'n'));
  };
  peer.Arrive("outer bytes");
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(outerAfterPump, "outer bytes");
  // host is local to this test while dcc lives until the fixture is destroyed, so the pointer is
  // withdrawn before host goes away.
  dcc.SetEvents(nullptr);
}

// --- sending ---

TEST_F(DccTest, SendAndSendChatAppendTheirLineEndsWhileConnected) {
  ConnectAs(0);
  dcc.Send("x");
  dcc.SendChat("x");
  dcc.Send("");
  dcc.SendChat("a\r\nb");
  const std::array<std::uint8_t, 5> bytes{0x00, 0x0A, 0xFF, 0x0D, 0x41};
  dcc.DCCSend(bytes);
  // Send adds CR LF and SendChat adds LF alone, even after empty text or text with line breaks
  // inside; DCCSend adds nothing. The length of 5 is spelled out because the raw bytes begin with
  // a NUL.
  EXPECT_EQ(peer.sent, std::string("x\r\nx\n\r\na\r\nb\n") + std::string("\0\n\xff\rA", 5));
}

TEST_F(DccTest, OffTheConnectionTextIsDroppedAndBytesThrow) {
  const std::array<std::uint8_t, 2> bytes{1, 2};
  for (const std::int16_t state : {State::Closed, State::Connecting, State::Closing, State::Error}) {
    SCOPED_TRACE(state);
    ConnectAs(1);
    peer.SetState(state);
    EXPECT_NO_THROW(dcc.Send("x"));
    EXPECT_NO_THROW(dcc.SendChat("x"));
    EXPECT_THROW(dcc.DCCSend(bytes), std::system_error);
    EXPECT_EQ(peer.sent, "");
    EXPECT_TRUE(events.events.empty());
  }
}

// --- the socket's other notifications ---

struct NotificationCase {
  const char* name;
  std::int32_t type;
  // Receives both the socket and the component, so calls made by the host, such as CloseDCC, fit
  // in the same table as events from the network.
  std::function<void(FakeSocket&, DCC&)> act;
  Events expected;
  bool closedHere;  // the component closed the socket
};

// Progress and send completion matter only to type 1, where completion raises Disconnect and
// closes. An error closes after its event, while a close by the peer raises Disconnect but leaves
// the socket open.
TEST_F(DccTest, SocketNotificationsFollowTheEventTable) {
  const auto progress = [](FakeSocket& s, DCC&) {
    s.ReportProgress(1024, 3072);
    s.ReportProgress(4096, 0);
  };
  const auto complete = [](FakeSocket& s, DCC&) { s.ReportSendComplete(); };
  const auto peerClose = [](FakeSocket& s, DCC&) { s.PeerClose(); };
  const auto fail = [](FakeSocket& s, DCC&) { s.Fail(104, "Connection reset by peer"); };
  const auto closeDcc = [](FakeSocket&, DCC& d) { d.CloseDCC(); };
  const std::vector<NotificationCase> cases = {
      {"progress with DCC_RECV", 1, progress, {"Sending(1024|3072)", "Sending(4096|0)"}, false},
      {"progress with DCC_CHAT", 0, progress, {}, false},
      {"progress with another type", 2, progress, {}, false},
      {"send complete with DCC_RECV", 1, complete, {"Disconnect()"}, true},
      {"send complete with DCC_CHAT", 0, complete, {}, false},
      {"send complete with another type", 2, complete, {}, false},
      {"peer close with DCC_CHAT", 0, peerClose, {"Disconnect()"}, false},
      {"peer close with DCC_RECV", 1, peerClose, {"Disconnect()"}, false},
      {"error with DCC_CHAT", 0, fail, {"Error(Connection reset by peer)"}, true},
      {"error with DCC_RECV", 1, fail, {"Error(Connection reset by peer)"}, true},
      {"CloseDCC", 1, closeDcc, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAs(c.type);
    c.act(peer, dcc);
    EXPECT_EQ(events.Take(), c.expected);
    EXPECT_EQ(peer.closeCount, c.closedHere ? 1 : 0);
    // After a peer close the socket is not yet closed, so this check separates "the event was
    // raised" from "the component closed the socket".
    EXPECT_EQ(peer.State() == State::Closed, c.closedHere);
  }
}

TEST_F(DccTest, ConnectedIsRaisedWhateverTheType) {
  for (const std::int32_t type : {0, 1, 2}) {
    dcc.SetDCCType(type);
    dcc.AcceptChatDCC("127.0.0.1", 7000);
    peer.CompleteConnect();
    EXPECT_EQ(events.Take(), (Events{"Connected()"}));
  }
}

TEST_F(DccTest, HandlersSeeTheSocketBeforeTheComponentClosesIt) {
  ConnectAs(1);
  peer.Fail(111, "Connection refused");
  // The handler still saw the error state, and the next check finds the socket closed. The event
  // is therefore raised first and the close follows it.
  EXPECT_EQ(events.stateInHandler, State::Error);
  EXPECT_EQ(peer.State(), State::Closed);

  ConnectAs(1);
  const std::array<std::uint8_t, 4> ack{0, 0, 0, 4};
  dcc.DCCSend(ack);
  peer.ReportProgress(4, 0);
  peer.ReportSendComplete();
  EXPECT_EQ(events.Take(), (Events{"Sending(4|0)", "Disconnect()"}));
  // Disconnect was the last event, so this is the state its handler saw: still connected, with the
  // close coming only after it returned.
  EXPECT_EQ(events.stateInHandler, State::Connected);
  EXPECT_EQ(peer.State(), State::Closed);
}

TEST_F(DccTest, APeerCloseLeavesTheConnectionForTheHostToClose) {
  ConnectAs(2);
  peer.Arrive("last");
  peer.PeerClose();
  EXPECT_EQ(events.Take(), (Events{"Recv(last|4)", "Disconnect()"}));
  EXPECT_EQ(peer.State(), State::Closing);
  dcc.CloseDCC();
  EXPECT_TRUE(events.events.empty()) << "CloseDCC raises nothing";
}

// Each case destroys the component from inside its own event. After raising an event the component
// must not touch its members or socket again unless it knows it still exists, including the close
// that normally follows Error and a completed send.
TEST(DccLifetime, AHandlerMayDestroyTheComponent) {
  struct Case {
    const char* name;
    std::int32_t type;
    std::function<void(FakeSocket&)> act;
  };
  const std::vector<Case> cases = {
      {"in Error", 1, [](FakeSocket& s) { s.Fail(104, "Connection reset by peer"); }},
      {"in the Disconnect of a completed send", 1, [](FakeSocket& s) { s.ReportSendComplete(); }},
      {"in Recv", 2, [](FakeSocket& s) { s.Arrive("bytes"); }},
      {"in Chat", 0, [](FakeSocket& s) { s.Arrive("line\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServices services;
    // Declared before dcc, so the recorder outlives the component that points to it and the
    // handler can finish safely after the reset.
    DccRecorder events;
    auto dcc = std::make_unique<DCC>(services, &events);
    FakeSocket& peer = services.Socket(0);
    dcc->SetDCCType(c.type);
    dcc->AcceptChatDCC("127.0.0.1", 5000);
    peer.CompleteConnect();
    events.onEvent = [&](const std::string& record) {
      if (record != "Connected()") dcc.reset();
    };
    c.act(peer);  // the socket goes with the component: nothing may touch either afterwards
    // Null only if the handler really ran, so a case whose event was never raised cannot pass
    // unnoticed.
    EXPECT_EQ(dcc, nullptr);
  }
}

// --- acknowledgements ---

TEST(DccAcknowledgement, IsTheRunningTotalBigEndianModulo32Bits) {
  struct Case {
    std::uint64_t total;
    std::array<std::uint8_t, 4> bytes;
  };
  const std::vector<Case> cases = {
      {0, {0x00, 0x00, 0x00, 0x00}},
      {1, {0x00, 0x00, 0x00, 0x01}},
      {0x01020304, {0x01, 0x02, 0x03, 0x04}},
      {8u << 20, {0x00, 0x80, 0x00, 0x00}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
      {(1ull << 32) + 5, {0x00, 0x00, 0x00, 0x05}},
  };
  // Only the low 32 bits are sent, highest byte first. 8u << 20 is 0x00800000 and gives 00 80 00
  // 00, while 2^32 + 5 wraps to 5 and gives 00 00 00 05.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(tavlo::DccAcknowledgement(c.total), c.bytes);
  }
}

}  // namespace
