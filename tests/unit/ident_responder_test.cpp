// The ident responder as iRC wires it: the listener Connect starts, one
// asker per start, the query read up to its line end, and the reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/ident_responder.hpp"
#include "tavlo/irc.hpp"
#include "fake_socket.hpp"

namespace {

using tavlo::iRC;
using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;
namespace State = tavlo::platform::SocketState;

constexpr std::int32_t kOurPort = 37676;  // the server connection's local port
constexpr const char* kUserId = "37676 , 6667 : USERID : UNIX : tavlo\r\n";

// A registered client whose ident listener is up, and an asker's connection.
struct IdentSetup {
  FakeServices services;
  iRC irc{services};
  FakeSocket& server = services.Socket(0);
  FakeSocket& ident = services.Socket(1);

  IdentSetup() {
    irc.SetHost("127.0.0.1");
    irc.SetPort("6667");
    irc.SetNick("bot");
    irc.SetEmail("botuser");
    irc.SetRealName("tavlo");
    irc.SetAllowIdent(true);
    irc.Connect();
    server.SetBoundLocalPort(kOurPort);
    server.CompleteConnect();
  }
  // Takes an asker and hands it `query` in one arrival; returns the reply.
  std::string Ask(std::string_view query, std::int32_t requestId = 1) {
    ident.RequestConnection(requestId);
    ident.Arrive(query);
    return ident.TakeSent();
  }
  bool Accepted(std::int32_t requestId) const {
    const std::string call = "Accept " + std::to_string(requestId);
    for (const auto& c : ident.calls)
      if (c == call) return true;
    return false;
  }
};

TEST(IdentResponder, ConnectListensOnPort113) {
  IdentSetup s;
  EXPECT_EQ(s.ident.calls, (std::vector<std::string>{"Close", "SetLocalPort 113", "Listen"}));
  EXPECT_EQ(s.ident.State(), State::Listening);
}

TEST(IdentResponder, QueryFormsAndTheirReplies) {
  struct Case {
    std::string query;
    std::string reply;
  };
  const std::vector<Case> cases = {
      // The spacings of ngIRCd, InspIRCd and ircd-hybrid, and other line ends.
      {"37676 , 6667\r\n", kUserId},
      {"37676,6667\r\n", kUserId},
      {"37676, 6667\r\n", kUserId},
      {" \t37676\t,\t6667 \n", kUserId},
      {"37676 , 6667\r", kUserId},
      {"037676 , 06667\r\n", kUserId},
      {"37676 , 6667\r\ntrailing junk", kUserId},
      // Ports that are not our server connection.
      {"6667 , 37676\r\n", "6667 , 37676 : ERROR : NO-USER\r\n"},
      {"37676 , 6668\r\n", "37676 , 6668 : ERROR : NO-USER\r\n"},
      {"1,2\r\n", "1 , 2 : ERROR : NO-USER\r\n"},
      {"65535 , 1\r\n", "65535 , 1 : ERROR : NO-USER\r\n"},
      // Not a pair of ports.
      {"\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"hello\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"37676\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"37676 ,\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {", 6667\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"0 , 6667\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"37676 , 65536\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"-1 , 6667\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"+37676 , 6667\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"37676.0 , 6667\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"37676 6667\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"37676 , 6667 , 1\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"37676 , 6667 : USERID\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {"99999999999999999999 , 6667\r\n", "0 , 0 : ERROR : INVALID-PORT\r\n"},
      {std::string("3\0" "7676 , 6667\r\n", 14), "0 , 0 : ERROR : INVALID-PORT\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    IdentSetup s;
    EXPECT_EQ(s.Ask(c.query), c.reply);
    EXPECT_EQ(s.ident.State(), State::Closed) << "the exchange ends with the reply";
  }
}

TEST(IdentResponder, OurPortsGetNoUserWhileTheServerConnectionIsNotUp) {
  for (const std::int16_t state : {State::Connecting, State::Closing, State::Error, State::Closed}) {
    SCOPED_TRACE(state);
    IdentSetup s;
    s.server.SetState(state);
    EXPECT_EQ(s.Ask("37676 , 6667\r\n"), "37676 , 6667 : ERROR : NO-USER\r\n");
  }
}

TEST(IdentResponder, AQueryInPiecesIsAnsweredAtItsLineEndWhereverItIsCut) {
  const std::string query = "37676 , 6667\r\n";
  for (std::size_t first = 0; first <= query.size(); ++first) {
    for (std::size_t second = first; second <= query.size(); ++second) {
      IdentSetup s;
      s.ident.RequestConnection(1);
      s.ident.Arrive(query.substr(0, first));
      s.ident.Arrive(query.substr(first, second - first));
      s.ident.Arrive(query.substr(second));
      EXPECT_EQ(s.ident.sent, kUserId) << "cut at " << first << " and " << second;
    }
  }
}

TEST(IdentResponder, NothingIsSentBeforeTheLineEnd) {
  IdentSetup s;
  s.ident.RequestConnection(1);
  s.ident.Arrive("37676 , 6667");
  EXPECT_EQ(s.ident.sent, "");
  EXPECT_EQ(s.ident.State(), State::Connected);
}

TEST(IdentResponder, AQueryIsHeldUpToItsCapAndNoFurther) {
  constexpr std::size_t cap = tavlo::client::IdentResponder::kMaxQuery;
  {
    IdentSetup s;  // a query padded to exactly the cap is still read
    std::string padded = "37676 , 6667";
    padded.resize(cap, ' ');
    EXPECT_EQ(s.Ask(padded + "\r\n"), kUserId);
  }
  {
    IdentSetup s;  // one byte more, and it is refused without waiting for a line end
    s.ident.RequestConnection(1);
    s.ident.Arrive(std::string(cap, '1'));
    EXPECT_EQ(s.ident.sent, "");
    s.ident.Arrive("1");
    EXPECT_EQ(s.ident.TakeSent(), "0 , 0 : ERROR : INVALID-PORT\r\n");
    EXPECT_EQ(s.ident.State(), State::Closed);
  }
  {
    // A mebibyte without a line end: refused as soon as the cap is passed,
    // and the rest is never read.
    IdentSetup s;
    s.ident.RequestConnection(1);
    const std::string block(4096, 'x');
    s.ident.Arrive(block);
    EXPECT_EQ(s.ident.TakeSent(), "0 , 0 : ERROR : INVALID-PORT\r\n");
    for (int i = 1; i < 256; ++i) s.ident.Arrive(block);
    EXPECT_EQ(s.ident.sent, "");
    EXPECT_EQ(s.ident.Unread().size(), 255u * block.size()) << "nothing read after the reply";
  }
}

TEST(IdentResponder, RealNameIsReadAtReplyTimeWithoutLineBreaksOrNul) {
  IdentSetup s;
  s.irc.SetRealName(std::string("Tav\r\nlo\0bot\n", 12));  // changed after Connect
  EXPECT_EQ(s.Ask("37676 , 6667\r\n"), "37676 , 6667 : USERID : UNIX : Tavlobot\r\n");

  IdentSetup empty;
  empty.irc.SetRealName("\r\n");
  EXPECT_EQ(empty.Ask("37676 , 6667\r\n"), "37676 , 6667 : ERROR : NO-USER\r\n") << "no user id to give";
}

TEST(IdentResponder, OneAskerPerStart) {
  IdentSetup s;
  EXPECT_EQ(s.Ask("37676 , 6667\r\n", 1), kUserId);
  s.ident.RequestConnection(2);
  EXPECT_FALSE(s.Accepted(2)) << "after a reply nothing is taken until the next Connect";

  IdentSetup waiting;
  waiting.ident.RequestConnection(1);
  waiting.ident.RequestConnection(2);
  EXPECT_TRUE(waiting.Accepted(1));
  EXPECT_FALSE(waiting.Accepted(2)) << "nor while the first asker is being served";

  waiting.irc.Connect();  // the next Connect listens again
  waiting.server.CompleteConnect();
  EXPECT_EQ(waiting.Ask("37676 , 6667\r\n", 3), kUserId);
}

TEST(IdentResponder, AnAskerThatSaysNothingStallsNothing) {
  IdentSetup s;
  s.ident.RequestConnection(1);
  s.ident.Arrive("3767");
  s.irc.Connect();  // a reconnect drops the silent asker and listens anew
  EXPECT_EQ(s.ident.State(), State::Listening);
  s.server.CompleteConnect();
  EXPECT_EQ(s.Ask("6 , 6667\r\n", 2), "6 , 6667 : ERROR : NO-USER\r\n") << "nothing of the old query is kept";
}

TEST(IdentResponder, AnAskerThatHangsUpIsClosedWithoutAReply) {
  IdentSetup s;
  s.ident.RequestConnection(1);
  s.ident.Arrive("37676 ,");
  s.ident.PeerClose();
  EXPECT_EQ(s.ident.State(), State::Closed);
  EXPECT_EQ(s.ident.sent, "");
}

TEST(IdentResponder, TheReplyIsPumpedOnceThenClosed) {
  IdentSetup s;
  s.ident.RequestConnection(1);
  s.ident.calls.clear();
  const int pumps = s.services.pumpCount;
  int closesAtPump = -1;
  s.services.onPump = [&] { closesAtPump = s.ident.closeCount; };
  const int closesBefore = s.ident.closeCount;
  s.ident.Arrive("37676 , 6667\r\n");
  EXPECT_EQ(s.services.pumpCount, pumps + 1);
  EXPECT_EQ(closesAtPump, closesBefore) << "the reply is still open while the pump runs";
  EXPECT_EQ(s.ident.calls, (std::vector<std::string>{"Close"}));
  EXPECT_EQ(s.ident.sent, kUserId);
}

TEST(IdentResponder, SendCompleteInsideThePumpClosesHarmlessly) {
  IdentSetup s;
  s.services.onPump = [&] { s.ident.ReportSendComplete(); };
  EXPECT_EQ(s.Ask("37676 , 6667\r\n"), kUserId);
  EXPECT_EQ(s.ident.State(), State::Closed);
}

TEST(IdentResponder, AConnectInsideThePumpKeepsItsNewListener) {
  IdentSetup s;
  bool reconnected = false;
  s.services.onPump = [&] {
    if (reconnected) return;
    reconnected = true;
    s.irc.Connect();
  };
  EXPECT_EQ(s.Ask("37676 , 6667\r\n"), kUserId);
  EXPECT_EQ(s.ident.State(), State::Listening);
  s.ident.RequestConnection(7);
  EXPECT_TRUE(s.Accepted(7));
}

TEST(IdentResponder, AHostMayDestroyTheClientInsideThePump) {
  FakeServices services;
  auto irc = std::make_unique<iRC>(services);
  FakeSocket& server = services.Socket(0);
  FakeSocket& ident = services.Socket(1);
  irc->SetHost("127.0.0.1");
  irc->SetPort("6667");
  irc->SetNick("bot");
  irc->SetEmail("botuser");
  irc->SetRealName("tavlo");
  irc->SetAllowIdent(true);
  irc->Connect();
  server.SetBoundLocalPort(kOurPort);
  server.CompleteConnect();
  ident.RequestConnection(1);
  services.onPump = [&] { irc.reset(); };
  ident.Arrive("37676 , 6667\r\n");  // the sockets go with the client: nothing may touch them afterwards
  EXPECT_EQ(irc, nullptr);
}

TEST(IdentResponder, WithoutAllowIdentConnectLeavesAnEarlierListenerAlone) {
  IdentSetup s;
  s.irc.SetAllowIdent(false);
  s.ident.calls.clear();
  s.irc.Connect();
  EXPECT_TRUE(s.ident.calls.empty());
  EXPECT_EQ(s.ident.State(), State::Listening);
}

}  // namespace
