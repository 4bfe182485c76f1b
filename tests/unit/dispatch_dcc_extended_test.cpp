// DCC offers beyond the IPv4 number: IPv6 addresses in their text form, and
// passive (reverse) offers with port 0 and a token. Lines are written in
// caret notation: ^A is the CTCP marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "fake_socket.hpp"
#include "recording_events.hpp"

namespace {

using tavlo::iRC;
using tavlo::Request;
using tavlo::testing::FakeServices;
using tavlo::testing::RecordingEvents;
using Events = std::vector<std::string>;

// RecordingEvents, and PassiveDCC written down the same way.
struct Recorder : RecordingEvents {
  Recorder() : RecordingEvents{"RawData"} {}
  std::optional<Request> passiveTypeReply;
  void PassiveDCC(std::string_view Sender, std::string_view Mask, std::string_view File, std::string_view IP,
                  std::uint64_t FileSize, std::string_view Token, Request& RequestType) override {
    std::string record = "PassiveDCC(";
    for (std::string_view part : {Sender, Mask, File, IP}) record += Escape(part) + "|";
    record += std::to_string(FileSize) + "|" + Escape(Token) + "|" + tavlo::ToString(RequestType) + ")";
    events.push_back(record);
    if (passiveTypeReply) RequestType = *passiveTypeReply;
  }
};

struct Row {
  std::string body;  // the CTCP body, between the markers
  Events events;
};

class DispatchDccExtended : public ::testing::Test {
 protected:
  DispatchDccExtended() : irc(services, &events), server(services.Socket(0)) {
    irc.SetNick("me");
    server.SetState(tavlo::platform::SocketState::Connected);
  }
  Events Offer(const std::string& target, const std::string& body) {
    server.Arrive(":alice!ali@host1 PRIVMSG " + target + " :\x01" + body + "\x01\r\n");
    return events.Take();
  }
  void ExpectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(Offer("me", row.body), row.events) << row.body;
    EXPECT_EQ(server.sent, "") << "offers are never answered by the component";
  }

  FakeServices services;
  Recorder events;
  iRC irc;
  tavlo::testing::FakeSocket& server;
};

TEST_F(DispatchDccExtended, IPv6AddressesAreTakenAsTheirText) {
  ExpectRows({
      {"DCC SEND file ::1 5000 10", {"RequestDCC(alice|ali@host1|file|::1|10|5000|DCC_RECV)"}},
      {"DCC CHAT chat 2001:db8::5 5000", {"RequestDCC(alice|ali@host1||2001:db8::5|0|5000|DCC_CHAT)"}},
      {"DCC SEND \"my file.txt\" 2001:DB8:0:0:0:0:0:5 4000 18446744073709551615",
       {"RequestDCC(alice|ali@host1|my file.txt|2001:DB8:0:0:0:0:0:5|18446744073709551615|4000|DCC_RECV)"}},
      {"DCC CHAT chat ::ffff:192.0.2.1 6000", {"RequestDCC(alice|ali@host1||::ffff:192.0.2.1|0|6000|DCC_CHAT)"}},
  });
}

TEST_F(DispatchDccExtended, AddressesThatAreNeitherNumberNorIPv6AreShownAsCtcp) {
  for (const std::string body : {
           "DCC CHAT chat 2001:db8::zz 5000",
           "DCC CHAT chat ::: 5000",
           "DCC CHAT chat 1:2:3:4:5:6:7:8:9 5000",
           "DCC CHAT chat fe80::1%eth0 5000",  // a zone names an interface of the sender's, not ours
           "DCC CHAT chat [::1] 5000",
           "DCC CHAT chat 127.0.0.1 5000",  // dotted text was never the offer's form
           "DCC CHAT chat : 5000",
           "DCC SEND f ::1 5000 -1",  // a good address does not save a bad size
           "DCC SEND f ::1 70000 10",
       }) {
    const std::string trailing = "^A" + body + "^A";
    EXPECT_EQ(Offer("me", body), Events{"CTCP(alice|ali@host1|" + trailing + ")"}) << body;
  }
}

TEST_F(DispatchDccExtended, PortZeroWithATokenIsAPassiveOffer) {
  ExpectRows({
      {"DCC SEND file 2130706433 0 1024 123", {"PassiveDCC(alice|ali@host1|file|127.0.0.1|1024|123|DCC_RECV)"}},
      {"DCC CHAT chat 2130706433 0 77", {"PassiveDCC(alice|ali@host1||127.0.0.1|0|77|DCC_CHAT)"}},
      {"DCC SEND \"my file.txt\" 0 0 2048 9", {"PassiveDCC(alice|ali@host1|my file.txt|0.0.0.0|2048|9|DCC_RECV)"}},
      {"DCC SEND file ::1 0 10 5", {"PassiveDCC(alice|ali@host1|file|::1|10|5|DCC_RECV)"}},
      // The token is the sender's to choose; it is passed on as written, and
      // anything after it is not read.
      {"dcc send f 1 0 3 a1b2 extra", {"PassiveDCC(alice|ali@host1|f|0.0.0.1|3|a1b2|DCC_RECV)"}},
      // Without a token, port 0 stays the plain offer it always was.
      {"DCC SEND file 2130706433 0 1024", {"RequestDCC(alice|ali@host1|file|127.0.0.1|1024|0|DCC_RECV)"}},
      {"DCC CHAT chat 2130706433 0", {"RequestDCC(alice|ali@host1||127.0.0.1|0|0|DCC_CHAT)"}},
      {"DCC CHAT chat 2130706433 0 ", {"RequestDCC(alice|ali@host1||127.0.0.1|0|0|DCC_CHAT)"}},
      {"DCC SEND", {"RequestDCC(alice|ali@host1||0.0.0.0|0|0|DCC_RECV)"}},
      // A real port with a token is the answer to a passive offer of ours:
      // something to connect to, as any offer.
      // An answer to a passive offer of ours: its token follows the RequestDCC.
      {"DCC SEND file 2130706433 5000 1024 123",
       {"RequestDCC(alice|ali@host1|file|127.0.0.1|1024|5000|DCC_RECV)",
        "PassiveDCCAnswer(alice|ali@host1|file|127.0.0.1|1024|5000|123)"}},
      {"DCC CHAT chat 2130706433 5000 77",
       {"RequestDCC(alice|ali@host1||127.0.0.1|0|5000|DCC_CHAT)", "PassiveDCCAnswer(alice|ali@host1||127.0.0.1|0|5000|77)"}},
  });
}

TEST_F(DispatchDccExtended, PassiveOffersWithBadNumbersOrInAChannelAreCtcp) {
  for (const std::string body : {"DCC SEND file 2130706433 0 big 123", "DCC SEND file 4294967296 0 10 1",
                                 "DCC CHAT chat x 0 77"}) {
    EXPECT_EQ(Offer("me", body), Events{"CTCP(alice|ali@host1|^A" + body + "^A)"}) << body;
  }
  EXPECT_EQ(Offer("#room", "DCC SEND file 2130706433 0 1024 123"),
            Events{"CTCP(alice|ali@host1|^ADCC SEND file 2130706433 0 1024 123^A)"});
}

TEST_F(DispatchDccExtended, TheHostsRequestTypeIsNotReadBack) {
  events.passiveTypeReply = Request::DCC_CHAT;
  ExpectRows({
      {"DCC SEND a 1 0 3 7", {"PassiveDCC(alice|ali@host1|a|0.0.0.1|3|7|DCC_RECV)"}},
      {"DCC SEND b 1 0 3 8", {"PassiveDCC(alice|ali@host1|b|0.0.0.1|3|8|DCC_RECV)"}},
  });
}

}  // namespace
