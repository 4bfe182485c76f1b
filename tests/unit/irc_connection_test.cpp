// Connecting, registering, sending and the server socket's failures.
#include <gtest/gtest.h>

#include <stdexcept>
#include <functional>
#include <system_error>

#include "tavlo/irc.hpp"
#include "fake_socket.hpp"

namespace {

using tavlo::iRC;
using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;
namespace State = tavlo::platform::SocketState;

// Drives a client through a fake server socket and a fake ident socket, then checks what it
// writes, what it reports and which state it ends in. The fixture stores the five values a connect
// needs, so most tests call Connect, let CompleteConnect play the network's answer, and then
// deliver lines, errors or closes through the same fake. Tests that are about sending alone set
// the socket state by hand instead. Expectations compare the fake's call log and sent text with
// the events recorded here. The recorder also copies the sent text at the moment Connected fires,
// which lets a test prove that registration went out first.
struct LifecycleEvents : tavlo::IrcEvents {
  std::vector<std::string> seen;
  // The fixture points this at its server socket. While it is null, as in the test that builds its
  // own clients, Connected records its name and takes no copy of the sent text.
  FakeSocket* server = nullptr;
  std::string sentAtConnected;
  void Connected() override {
    seen.emplace_back("Connected");
    if (server) sentAtConnected = server->sent;
  }
  void ConnectionClosed(std::string_view reason) override { seen.push_back("ConnectionClosed(" + std::string(reason) + ")"); }
  void RawData(std::string_view line) override { seen.push_back("RawData(" + std::string(line) + ")"); }
  void ReadData(std::string_view, std::string_view, std::string_view, std::string_view) override {
    seen.emplace_back("ReadData");
  }
};

class IrcConnection : public ::testing::Test {
 protected:
  // Initialisers run in declaration order, so services and events must stay declared above irc,
  // which is built from both. Destruction runs the other way, so the client goes before the
  // sockets and the event sink it was given. Socket 0 is the server link and socket 1 the ident
  // listener.
  IrcConnection() : irc(services, &events), server(services.Socket(0)), ident(services.Socket(1)) {
    events.server = &server;
    irc.SetHost("irc.example.org");
    irc.SetPort("6667");
    irc.SetNick("bot");
    irc.SetEmail("botuser");
    irc.SetRealName("Tavlo Test Bot");
  }
  // The log holds entries such as "Connect irc.example.org 6667", so this is a prefix test: rfind
  // with position 0 can match at the start and nowhere else. A "Close" entry does not count.
  bool ConnectAttempted() const {
    return std::any_of(server.calls.begin(), server.calls.end(),
                       [](const std::string& c) { return c.rfind("Connect", 0) == 0; });
  }

  FakeServices services;
  LifecycleEvents events;
  iRC irc;
  FakeSocket& server;
  FakeSocket& ident;
};

// True only from the completed connect until the connection ends, whichever way it ends.
TEST_F(IrcConnection, IsConnectedFollowsTheServerConnection) {
  // The endings run one after another on the same client, so each round after the first also shows
  // that Connect works again after the previous way of losing the link.
  const std::vector<std::pair<const char*, std::function<void()>>> endings = {
      {"peer close", [&] { server.PeerClose(); }},
      {"socket error", [&] { server.Fail(104, "Connection reset by peer"); }},
      {"server ERROR", [&] { server.Arrive("ERROR :Closing link\r\n"); }},
      {"host Disconnect", [&] { irc.Disconnect(); }},
  };
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(irc.IsConnected());
    irc.Connect();
    EXPECT_FALSE(irc.IsConnected());  // still connecting
    server.CompleteConnect();
    EXPECT_TRUE(irc.IsConnected());
    server.Arrive(":hub 001 bot :Welcome\r\n");
    EXPECT_TRUE(irc.IsConnected());
    end();
    EXPECT_FALSE(irc.IsConnected());
  }
}

TEST_F(IrcConnection, ConnectUsesStoredValuesAndReturnsEmpty) {
  EXPECT_EQ(irc.Connect(), std::nullopt);
  // The close of the old socket comes first even though this client has had no connection yet.
  EXPECT_EQ(server.calls.front(), "Close");
  EXPECT_EQ(server.calls.back(), "Connect irc.example.org 6667");
  EXPECT_EQ(server.State(), State::Connecting);
}

TEST_F(IrcConnection, ArgumentsOverrideOnlyWhenNotBlank) {
  struct Case {
    std::string host, port, expected;
  };
  // A blank argument, whether empty or just spaces, falls back to the stored value. The port is
  // trimmed before use, so " 7001 " connects to 7001.
  const std::vector<Case> cases = {
      {"other.net", "7000", "Connect other.net 7000"},
      {"   ", "   ", "Connect irc.example.org 6667"},
      {" spaced.net ", "", "Connect  spaced.net  6667"},  // a non-blank host is used untrimmed
      {"", " 7001 ", "Connect irc.example.org 7001"},
  };
  for (const auto& c : cases) {
    // Connect is handed named copies, so the comparison of host with c.host can show that the
    // argument comes back unaltered. The stored values are read back too, since an override counts
    // for one call.
    std::string host = c.host, port = c.port;
    irc.Connect(host, port);
    EXPECT_EQ(server.calls.back(), c.expected) << "'" << c.host << "' '" << c.port << "'";
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(irc.Host(), "irc.example.org");
    EXPECT_EQ(irc.Port(), "6667");
  }
}

TEST_F(IrcConnection, BlankValuesStopQuietlyAfterClosingAndStartingIdent) {
  using Setter = std::function<void(iRC&, std::string)>;
  const std::vector<std::pair<const char*, Setter>> blanks = {
      {"Host", [](iRC& i, std::string v) { i.SetHost(v); }}, {"Port", [](iRC& i, std::string v) { i.SetPort(v); }}, {"Nick", [](iRC& i, std::string v) { i.SetNick(v); }},
      {"Email", [](iRC& i, std::string v) { i.SetEmail(v); }}, {"RealName", [](iRC& i, std::string v) { i.SetRealName(v); }}};
  for (const auto& [name, set] : blanks) {
    FakeServices s;
    LifecycleEvents e;
    iRC c(s, &e);
    c.SetHost("h");
    c.SetPort("1");
    c.SetNick("n");
    c.SetEmail("e");
    c.SetRealName("r");
    c.SetAllowIdent(true);
    set(c, "  ");
    // Starting from Connected makes the Closed expectation meaningful: Connect itself has to close
    // the link before it notices the blank value.
    s.Socket(0).SetState(State::Connected);
    // This is the same empty result that a started connect gives, so the return value cannot tell
    // the two apart. The call log, which ends at "Close", is what shows that no connect followed.
    EXPECT_EQ(c.Connect(), std::nullopt) << name;
    EXPECT_EQ(s.Socket(0).State(), State::Closed) << name;
    EXPECT_EQ(s.Socket(0).calls, std::vector<std::string>{"Close"}) << name;
    EXPECT_EQ(s.Socket(1).calls.back(), "Listen") << name;
    EXPECT_TRUE(e.seen.empty()) << name;
  }
}

TEST_F(IrcConnection, BadPortTextsThrowAndConnectNothing) {
  // After one optional plus, the text must be plain decimal digits within the port range. "0x1A0B"
  // would be 6667 in hexadecimal and is still refused, "65536" is one past the largest port, and
  // "++6697" and "+ 6697" show that a single plus is taken off with no space allowed after it.
  for (const char* port : {"66x", "+", "++6697", "+ 6697", "+-1", "-1", "6.5", "99999999999", "0x1A0B", "65536",
                           "70000", "+70000"}) {
    // The blank host falls back to the stored one, which leaves the port as the sole reason to
    // throw.
    EXPECT_THROW(irc.Connect("", port), std::invalid_argument) << port;
  }
  EXPECT_FALSE(ConnectAttempted());
  EXPECT_EQ(server.State(), State::Closed);
}

// "+port" is TLS on that port; the choice is made afresh at every Connect, so
// a plain port after a TLS one connects in plain text again.
TEST_F(IrcConnection, APlusBeforeThePortAsksForTls) {
  struct Case {
    std::string port;
    bool tls;
    std::string expected;
  };
  // The text is trimmed before the plus is looked for, so " +7000 " still asks for TLS. 0 and
  // 65535 are the ends of the accepted range.
  const std::vector<Case> cases = {
      {"+6697", true, "Connect irc.example.org 6697"},
      {" +7000 ", true, "Connect irc.example.org 7000"},
      {"6667", false, "Connect irc.example.org 6667"},
      {"+0", true, "Connect irc.example.org 0"},
      {"+65535", true, "Connect irc.example.org 65535"},
  };
  for (const auto& c : cases) {
    irc.Connect("", c.port);
    EXPECT_EQ(server.Tls(), c.tls) << c.port;
    EXPECT_EQ(server.calls.back(), c.expected) << c.port;
  }
  // The stored Port keeps its text: "+" is part of the saved value.
  irc.SetPort("+6697");
  irc.Connect();
  EXPECT_TRUE(server.Tls());
  EXPECT_EQ(irc.Port(), "+6697");
}

TEST_F(IrcConnection, TlsOnASocketServiceWithoutItFailsTheConnect) {
  server.supportsTls = false;
  // The throw comes before the socket is told to connect, so a client asked for TLS does not slip
  // back to plain text by itself.
  EXPECT_THROW(irc.Connect("", "+6697"), std::system_error);
  EXPECT_FALSE(ConnectAttempted());
  irc.Connect("", "6667");  // plain text is still there
  EXPECT_TRUE(ConnectAttempted());
}

TEST_F(IrcConnection, IdentListenerStartsBeforeTheChecksAndItsFailureReachesTheCaller) {
  irc.SetAllowIdent(true);
  irc.Connect();
  EXPECT_EQ(ident.calls, (std::vector<std::string>{"Close", "SetLocalPort 113", "Listen"}));

  ident.FailNextListen(std::make_error_code(std::errc::permission_denied));
  server.calls.clear();
  EXPECT_THROW(irc.Connect(), std::system_error);
  // The old server link is closed although Connect threw, so a caller that catches the ident
  // failure is left disconnected.
  EXPECT_EQ(server.calls, std::vector<std::string>{"Close"});

  irc.SetAllowIdent(false);
  // Cleared after the setting changes, so the check covers Connect alone: with ident off it does
  // not even close that socket.
  ident.calls.clear();
  irc.Connect();
  EXPECT_TRUE(ident.calls.empty());
}

TEST_F(IrcConnection, ConnectWaitsForTheOldSocketToReadClosed) {
  // The fake takes three pumps to read as closed after Close, and Connect has to pump until it
  // does, which gives the count of 3 below.
  server.LingerAfterClose(3);
  irc.Connect();
  EXPECT_EQ(services.pumpCount, 3);
  EXPECT_EQ(server.calls.back(), "Connect irc.example.org 6667");
}

TEST_F(IrcConnection, RegistrationUsesTheValuesStoredWhenTheConnectionIsUp) {
  irc.Connect();
  irc.SetNick("late");
  // Set after Connect was called, yet it appears in the USER line, so the address is read once the
  // link is up.
  server.SetLocalIP("10.1.2.3");
  server.CompleteConnect();
  EXPECT_EQ(server.SentLines(),
            (std::vector<std::string>{"USER botuser 10.1.2.3 irc.example.org :Tavlo Test Bot", "NICK late"}));
  EXPECT_EQ(events.seen, std::vector<std::string>{"Connected"});
  // Connected comes after both lines were handed to the socket.
  EXPECT_EQ(events.sentAtConnected, server.sent);
}

TEST_F(IrcConnection, SendingWorksOnlyWhileConnected) {
  irc.PrivateChat("alice", "too early");
  irc.SendRaw("JOIN #x");
  EXPECT_EQ(server.sent, "");
  // Forcing the state skips registration, so the sent text holds nothing but the lines from this
  // test.
  server.SetState(State::Connected);
  irc.PrivateChat("alice", "hi there");
  irc.ChannelChat("room", "no # needed");
  // An empty raw line still goes out as a bare line end, seen as the second of the two consecutive
  // "\r\n" in the expected text.
  irc.SendRaw("");
  irc.SendRaw("MODE #x +o alice");
  EXPECT_EQ(server.sent,
            "PRIVMSG alice :hi there\r\nPRIVMSG room :no # needed\r\n\r\nMODE #x +o alice\r\n");
}

TEST_F(IrcConnection, LineBreaksInAMessageNeverStartANewCommand) {
  server.SetState(State::Connected);
  // The text is cut at its line ends and empty pieces are dropped, so it becomes three messages.
  // The injected QUIT ends up as message text behind its own PRIVMSG prefix.
  irc.ChannelChat("#room", "one\r\nQUIT :pwned\n\nthree\r");
  // An empty message is not dropped like an empty piece: it still sends one line.
  irc.PrivateChat("bob", "");
  EXPECT_EQ(server.SentLines(), (std::vector<std::string>{"PRIVMSG #room :one", "PRIVMSG #room :QUIT :pwned",
                                                          "PRIVMSG #room :three", "PRIVMSG bob :"}));
}

TEST_F(IrcConnection, UnsafeTargetsThrowAndSendNothing) {
  server.SetState(State::Connected);
  // The last target is built with an explicit length of 5, because a plain literal would stop at
  // the NUL and test the harmless name "nul".
  for (std::string target : {std::string("bob\r\nQUIT"), std::string("a b"), std::string("x\n"),
                             std::string("nul\0x", 5)}) {
    EXPECT_THROW(irc.PrivateChat(target, "hi"), std::invalid_argument);
    EXPECT_THROW(irc.ChannelChat(target, "hi"), std::invalid_argument);
  }
  EXPECT_EQ(server.sent, "");
}

TEST_F(IrcConnection, DisconnectOnlyClosesTheServerSocket) {
  irc.SetAllowIdent(true);
  irc.Connect();
  server.CompleteConnect();
  ident.calls.clear();
  server.TakeSent();
  events.seen.clear();
  irc.Disconnect();
  EXPECT_EQ(server.State(), State::Closed);
  EXPECT_EQ(server.sent, "");  // no QUIT
  EXPECT_TRUE(ident.calls.empty());
  // A disconnect the host asked for raises no ConnectionClosed; that event is for losses it did
  // not cause.
  EXPECT_TRUE(events.seen.empty());
  irc.Disconnect();  // while closed: nothing visible
  EXPECT_TRUE(events.seen.empty());
}

TEST_F(IrcConnection, SocketErrorsCloseAndReportOnlyTheConnectionLoss) {
  irc.Connect();
  // The link fails before it was ever up, so the loss is reported without a Connected ahead of it.
  // The reason is the socket's text; the error number is not part of the event.
  server.Fail(111, "Connection refused");
  EXPECT_EQ(server.State(), State::Closed);
  EXPECT_EQ(events.seen, std::vector<std::string>{"ConnectionClosed(Connection refused)"});

  events.seen.clear();
  irc.Connect();
  server.CompleteConnect();
  server.Fail(104, "Connection reset by peer");
  EXPECT_EQ(events.seen, (std::vector<std::string>{"Connected", "ConnectionClosed(Connection reset by peer)"}));
  server.TakeSent();
  irc.SendRaw("PING :x");
  EXPECT_EQ(server.sent, "");
}

TEST_F(IrcConnection, ServerCloseLeavesTheSocketAndDropsLaterSends) {
  irc.Connect();
  server.CompleteConnect();
  server.TakeSent();
  events.seen.clear();
  // The peer's close reports the loss without the client calling Close on its socket, as the close
  // count below shows.
  server.PeerClose();
  // A reply that was still on its way fails after the close: still one loss.
  server.Fail(32, "Broken pipe");
  EXPECT_EQ(events.seen, std::vector<std::string>{"ConnectionClosed(connection closed by the server)"});
  EXPECT_EQ(server.closeCount, 2);  // the close at the start of Connect, and the one after the error
  irc.SendRaw("NICK again");
  EXPECT_EQ(server.sent, "");
}

TEST_F(IrcConnection, ValuesSurviveEveryTransition) {
  irc.Connect();
  server.CompleteConnect();
  server.Arrive(":hub 001 bot :Welcome\r\n");
  // The Welcome line adds 23 bytes, 21 characters and the line end. The count runs over the
  // client's lifetime, so neither Disconnect nor a new Connect resets it.
  const auto total = irc.TotalBytes();
  irc.Disconnect();
  irc.Connect();
  EXPECT_EQ(irc.TotalBytes(), total);
  EXPECT_EQ(irc.Nick(), "bot");
  EXPECT_EQ(irc.Host(), "irc.example.org");
}

}  // namespace

namespace {

// A host that reconnects as soon as the server says ERROR keeps its new link:
// no stale ConnectionClosed follows for the old one.
TEST(IrcServerError, ReconnectingFromTheErrorHandlerIsNotReportedAsALoss) {
  struct Reconnecting : tavlo::IrcEvents {
    // Filled in after construction, because the client needs its event sink first and the sink
    // needs the client.
    tavlo::iRC* irc = nullptr;
    std::vector<std::string> seen;
    void Error(std::int16_t number, std::string_view) override {
      seen.push_back("Error " + std::to_string(number));
      // Runs while the client is still in the middle of handling the ERROR line, so the socket
      // already belongs to the new attempt when this handler returns.
      irc->Connect();
    }
    void ConnectionClosed(std::string_view) override { seen.emplace_back("ConnectionClosed"); }
  } host;
  FakeServices services;
  tavlo::iRC irc(services, &host);
  host.irc = &irc;
  irc.SetHost("h");
  irc.SetPort("1");
  irc.SetNick("n");
  irc.SetEmail("e");
  irc.SetRealName("r");
  irc.Connect();
  services.Socket(0).CompleteConnect();
  services.Socket(0).Arrive("ERROR :Closing link\r\n");
  // An ERROR line has no numeric, so the number arrives as 0. The single entry also proves that no
  // ConnectionClosed followed.
  EXPECT_EQ(host.seen, std::vector<std::string>{"Error 0"});
  // If the client closed the socket after the handler returned, it would end the new attempt and
  // this would read Closed.
  EXPECT_EQ(services.Socket(0).State(), State::Connecting);
}

}  // namespace
