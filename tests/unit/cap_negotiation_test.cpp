// Registration with a server password, capability negotiation and SASL,
// played against a scripted server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/sasl.hpp"
#include "fake_socket.hpp"
#include "recording_events.hpp"
#include "tavlo/irc.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::iRC;
using tavlo::testing::FakeServices;
using tavlo::testing::FakeSocket;
using tavlo::testing::RecordingEvents;
using Lines = std::vector<std::string>;

// With the fixture's settings, the user name comes from SetEmail, the third parameter from SetHost
// and the trailing text from SetRealName. Changing any of them there means changing this line too.
const std::string kUser = "USER botuser 127.0.0.1 irc.example.org :Tavlo Test Bot";
// base64 of "botacct\0botacct\0s3cret-pass": the account is the
// authorisation identity too.
const std::string kPlainPayload = "AUTHENTICATE Ym90YWNjdABib3RhY2N0AHMzY3JldC1wYXNz";

// The fixture joins one component to a fake socket and a clock that moves only when a test
// advances it, so every exchange runs without a network or real waiting. Settings made on irc last
// across connections, and several tests rely on that by calling Open() twice.
class Registration : public ::testing::Test {
 protected:
  Registration() : events{"RawData", "ReadData", "Error", "Notice"}, irc(services, &events), server(services.Socket(0)) {
    irc.SetHost("irc.example.org");
    irc.SetPort("6667");
    irc.SetNick("bot");
    irc.SetEmail("botuser");
    irc.SetRealName("Tavlo Test Bot");
  }
  // Leaves the opening lines unread in the socket. A test that is not about them calls Sent() once
  // to drop them before it goes on.
  void Open() {
    irc.Connect();
    server.CompleteConnect();
  }
  // Reading and emptying go together, so each call returns just what was sent since the one
  // before. That is what lets a test expect an empty list when the component should stay silent.
  Lines Sent() {
    Lines lines = server.SentLines();
    server.TakeSent();
    return lines;
  }
  // The server's lines, then what the component sent in answer to them.
  Lines Answer(const Lines& lines) {
    // Lines arrive one at a time, but the answers are collected after the last. A step with
    // several server lines therefore expects all the answers in one list, in the order they were
    // sent.
    for (const std::string& line : lines) server.Arrive(line + "\r\n");
    return Sent();
  }

  // The order of these members matters: irc is built from services and events, and server refers
  // to socket 0 of services, which is looked up after irc has been constructed.
  FakeServices services;
  RecordingEvents events;
  iRC irc;
  FakeSocket& server;
};

TEST_F(Registration, WithNothingSetOnlyUserAndNickGoOut) {
  Open();
  EXPECT_EQ(Sent(), (Lines{kUser, "NICK bot"}));
  // No timer is pending because no negotiation was started that could time out.
  EXPECT_EQ(services.PendingTimers(), 0u);
  // Capability lines that the component never asked for get no answer, neither a CAP REQ nor a CAP
  // END.
  EXPECT_EQ(Answer({":srv CAP * LS :sasl server-time", ":srv CAP * NEW :message-tags"}), Lines{});
  EXPECT_TRUE(irc.AcknowledgedCapabilities().empty());
}

TEST_F(Registration, APasswordGoesBeforeUserAndNickAndIsNotSaved) {
  struct Case {
    std::string password, line;
  };
  // A password with a space, or one that begins with a colon, has to go as a trailing parameter.
  // In "PASS ::colon" the first colon marks that parameter and the second belongs to the password.
  for (const Case& c : std::vector<Case>{{"bot/net:bouncer-pass", "PASS bot/net:bouncer-pass"},
                                         {"two words", "PASS :two words"},
                                         {":colon", "PASS ::colon"}}) {
    irc.SetServerPassword(tavlo::Secret(c.password));
    Open();
    EXPECT_EQ(Sent(), (Lines{c.line, kUser, "NICK bot"})) << c.password;
  }
  EXPECT_TRUE(irc.HasServerPassword());
  // A line break would let the password carry a second command, here QUIT, so it is refused when
  // set and not when sent.
  EXPECT_THROW(irc.SetServerPassword("a\r\nQUIT"), std::invalid_argument);
  // An empty password takes the earlier one away, and the next connection opens without a PASS
  // line.
  irc.SetServerPassword("");
  Open();
  EXPECT_EQ(Sent(), (Lines{kUser, "NICK bot"}));
}

// One scripted negotiation. The setup runs before the connection opens, and has to ask for a
// capability or SASL, since otherwise the CAP LS that the test expects would not be sent. The
// acknowledged list is the state after the last step, and events holds what follows the
// Connected() record.
struct Conversation {
  std::string name;
  std::function<void(iRC&)> setup;
  // Alternating: what the server sends, then what the component answers.
  std::vector<std::pair<Lines, Lines>> exchange;
  Lines acknowledged;
  std::vector<std::string> events;
};

// Lets the test put Connected() in front of each case's events, so the table need not repeat it.
// The first list is taken by value, so the caller's own stays unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// GoogleTest finds this function through the namespace of Conversation, so it must stay beside the
// struct. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Conversation& c, std::ostream* os) { *os << c.name; }

class Negotiation : public Registration, public ::testing::WithParamInterface<Conversation> {};

TEST_P(Negotiation, GoesAsTheServerAnswers) {
  const Conversation& c = GetParam();
  c.setup(irc);
  Open();
  // CAP LS comes first because a server that knows it holds registration back until CAP END. After
  // USER and NICK it could come too late.
  Lines opening = {"CAP LS 302", kUser, "NICK bot"};
  EXPECT_EQ(Sent(), opening);
  // The steps run in order on one connection, so each depends on the state left by those before
  // it. The label on a failure is the first server line of the step, so no step may have an empty
  // server list.
  for (const auto& [from, to] : c.exchange) EXPECT_EQ(Answer(from), to) << from.front();
  EXPECT_EQ(irc.AcknowledgedCapabilities(), c.acknowledged);
  // The whole list is compared, so a second SaslResult for the same attempt fails the case as
  // surely as a missing one.
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"Connected()"} + c.events));
}


// The order here is not the order of the request: CAP REQ lists the wanted names as the server
// offered them, which is why the first case expects message-tags before server-time.
const auto kTags = [](iRC& irc) { irc.SetCapabilities({"server-time", "message-tags"}); };
// These credentials are the ones encoded in kPlainPayload, so the two must change together.
const auto kPlain = [](iRC& irc) { irc.SetSaslPlain("botacct", "s3cret-pass"); };

// In the first case the "*" after LS says that more lines follow, so the component waits for the
// second line, then asks for both names in one CAP REQ, without the "=x" value. A SaslResult
// starts with the server's numeric, or 0 when the component ended the attempt itself. It comes
// once per attempt: after 908 the 904 that follows adds no second one. The case names become test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Negotiation,
    ::testing::Values(
        Conversation{"BothOfferedOverTwoLsLines", kTags,
                     {{{":srv CAP * LS * :account-tag message-tags", ":srv CAP * LS :sasl server-time=x"},
                       {"CAP REQ :message-tags server-time"}},
                      {{":srv CAP bot ACK :message-tags server-time"}, {"CAP END"}}},
                     {"message-tags", "server-time"},
                     {}},
        Conversation{"OnlyOneOffered", kTags,
                     {{{":srv CAP unknown-nick LS :server-time batch"}, {"CAP REQ :server-time"}},
                      {{"@time=2026-12-23T22:31:43.976Z :srv CAP bot ACK :server-time"}, {"CAP END"}}},
                     {"server-time"},
                     {}},
        Conversation{"NoneOffered", kTags, {{{":srv CAP * LS :batch"}, {"CAP END"}}}, {}, {}},
        Conversation{"Refused", kTags,
                     {{{":srv CAP * LS :server-time message-tags"}, {"CAP REQ :server-time message-tags"}},
                      {{":srv CAP * NAK :server-time message-tags"}, {"CAP END"}}},
                     {},
                     {}},
        Conversation{"ServerWithoutCap", kTags,
                     {{{":srv 421 * CAP :Unknown command"}, {}}, {{":srv 001 bot :Welcome"}, {}}},
                     {},
                     {"Registered(bot|srv)"}},
        Conversation{"ServerThatRegistersAtOnce", kPlain,
                     {{{":srv 001 bot :Welcome"}, {}}, {{":srv CAP bot LS :sasl"}, {}}},
                     {},
                     {"SaslResult(0||the server registered us without SASL)", "Registered(bot|srv)"}},
        Conversation{"SaslPlainLogsIn", kPlain,
                     {{{":srv CAP * LS :multi-prefix sasl=EXTERNAL,PLAIN"}, {"CAP REQ :sasl"}},
                      {{"@time=2026-12-23T22:31:43.976Z :srv CAP bot ACK :sasl"}, {"AUTHENTICATE PLAIN"}},
                      {{"@time=2026-12-23T22:31:43.977Z AUTHENTICATE :+"}, {kPlainPayload}},
                      {{":srv 900 bot bot!bot@127.0.0.1 botacct :You are now logged in as botacct",
                        ":srv 903 bot :SASL authentication successful"},
                       {"CAP END"}}},
                     {"sasl"},
                     {"SaslResult(903|botacct|SASL authentication successful)"}},
        Conversation{"SaslPlainWrongPassword", kPlain,
                     {{{":srv CAP * LS :sasl"}, {"CAP REQ :sasl"}},
                      {{":srv CAP bot ACK :sasl", "AUTHENTICATE +"}, {"AUTHENTICATE PLAIN", kPlainPayload}},
                      {{":srv 904 bot :SASL authentication failed"}, {"CAP END"}},
                      {{":srv 904 bot :SASL authentication failed"}, {}}},
                     {"sasl"},
                     {"SaslResult(904||SASL authentication failed)"}},
        // A server without a list of mechanisms refuses ours when tried.
        Conversation{"MechanismNotTakenIsOneFailure", kPlain,
                     {{{":srv CAP * LS :sasl"}, {"CAP REQ :sasl"}},
                      {{":srv CAP bot ACK :sasl"}, {"AUTHENTICATE PLAIN"}},
                      {{":srv 908 bot EXTERNAL :are available SASL mechanisms",
                        ":srv 904 bot :SASL authentication failed"},
                       {"CAP END"}}},
                     {"sasl"},
                     {"SaslResult(908||are available SASL mechanisms)"}},
        // A CAP 302 list without ours: SASL is not tried at all.
        Conversation{"MechanismNotListedEndsAtOnce", kPlain,
                     {{{":srv CAP * LS :sasl=EXTERNAL"}, {"CAP END"}}, {{":srv 001 bot :Welcome"}, {}}},
                     {},
                     {"SaslResult(0||the server does not offer SASL PLAIN)", "Registered(bot|srv)"}},
        Conversation{"MechanismNotListedStillAsksForTheRest",
                     [](iRC& irc) {
                       // Capabilities and SASL are set separately and both count. Here the missing
                       // mechanism drops sasl from the request, but server-time is still asked
                       // for.
                       kTags(irc);
                       irc.SetSaslExternal();
                     },
                     {{{":srv CAP * LS * :sasl=PLAIN,SCRAM-SHA-256", ":srv CAP * LS :server-time"},
                       {"CAP REQ :server-time"}},
                      {{":srv CAP bot ACK :server-time"}, {"CAP END"}}},
                     {"server-time"},
                     {"SaslResult(0||the server does not offer SASL EXTERNAL)"}},
        Conversation{"MechanismListedInAnyCaseAmongOthers", [](iRC& irc) { irc.SetSaslExternal(); },
                     {{{":srv CAP * LS :sasl=plain,external"}, {"CAP REQ :sasl"}},
                      {{":srv CAP bot ACK :sasl"}, {"AUTHENTICATE EXTERNAL"}}},
                     {"sasl"},
                     {}},
        Conversation{"SaslNotOffered",
                     [](iRC& irc) {
                       // With sasl absent from the offer, the failure is reported and the
                       // negotiation still runs to its end for server-time.
                       kTags(irc);
                       kPlain(irc);
                     },
                     {{{":srv CAP * LS :server-time"}, {"CAP REQ :server-time"}},
                      {{":srv CAP bot ACK :server-time"}, {"CAP END"}}},
                     {"server-time"},
                     {"SaslResult(0||the server does not offer SASL)"}},
        Conversation{"SaslRefused", kPlain,
                     {{{":srv CAP * LS :sasl"}, {"CAP REQ :sasl"}}, {{":srv CAP bot NAK :sasl"}, {"CAP END"}}},
                     {},
                     {"SaslResult(0||the server refused the sasl capability)"}},
        Conversation{"APromptAgainAbortsPlain", kPlain,
                     {{{":srv CAP * LS :sasl"}, {"CAP REQ :sasl"}},
                      {{":srv CAP bot ACK :sasl", "AUTHENTICATE +"}, {"AUTHENTICATE PLAIN", kPlainPayload}},
                      {{"AUTHENTICATE +", "AUTHENTICATE +", "AUTHENTICATE +"}, {"AUTHENTICATE *", "CAP END"}},
                      {{":srv 906 bot :SASL authentication aborted", "AUTHENTICATE +"}, {}}},
                     {"sasl"},
                     {"SaslResult(0||the server asked for the credentials again)"}},
        Conversation{"APromptAgainAbortsExternal", [](iRC& irc) { irc.SetSaslExternal(); },
                     {{{":srv CAP * LS :sasl"}, {"CAP REQ :sasl"}},
                      {{":srv CAP bot ACK :sasl", ":srv AUTHENTICATE +"}, {"AUTHENTICATE EXTERNAL", "AUTHENTICATE +"}},
                      {{":srv AUTHENTICATE +"}, {"AUTHENTICATE *", "CAP END"}}},
                     {"sasl"},
                     {"SaslResult(0||the server asked for the credentials again)"}},
        Conversation{"SaslExternal", [](iRC& irc) { irc.SetSaslExternal(); },
                     {{{":srv CAP * LS :sasl"}, {"CAP REQ :sasl"}},
                      {{":srv CAP bot ACK :sasl"}, {"AUTHENTICATE EXTERNAL"}},
                      {{":srv AUTHENTICATE +"}, {"AUTHENTICATE +"}},
                      {{":srv 900 bot bot!bot@h botacct :You are now logged in as botacct",
                        ":srv 903 bot :SASL authentication successful"},
                       {"CAP END"}}},
                     {"sasl"},
                     {"SaslResult(903|botacct|SASL authentication successful)"}},
        Conversation{"LaterNewAndDel", [](iRC& irc) { irc.SetCapabilities({"away-notify", "server-time"}); },
                     {{{":srv CAP * LS :server-time"}, {"CAP REQ :server-time"}},
                      {{":srv CAP bot ACK :server-time"}, {"CAP END"}},
                      {{":srv 001 bot :Welcome", ":srv CAP bot NEW :away-notify sasl other"}, {"CAP REQ :away-notify"}},
                      {{":srv CAP bot ACK :away-notify"}, {}},
                      {{":srv CAP bot DEL :server-time"}, {}}},
                     {"away-notify"},
                     {"Registered(bot|srv)"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Registration, ALongPayloadGoesInPiecesOf400) {
  struct Case {
    std::size_t payload;
    std::vector<std::size_t> pieces;  // sizes of what follows "AUTHENTICATE "
  };
  // A piece of exactly 400 tells the server that more follows, so a payload that ends on that
  // boundary needs a closing "+". That is the piece of size 1: 400 gives {400, 1}, while 401 gives
  // {400, 1} because one real character is left over. An empty payload is sent as "+" alone.
  for (const Case& c : std::vector<Case>{{399, {399}}, {400, {400, 1}}, {401, {400, 1}}, {800, {400, 400, 1}}, {0, {1}}}) {
    const std::string base64(c.payload, 'Q');
    std::vector<std::size_t> sizes;
    // 13 is the length of "AUTHENTICATE " with its space.
    for (const std::string& line : tavlo::client::AuthenticateLines(base64)) sizes.push_back(line.size() - 13);
    EXPECT_EQ(sizes, c.pieces) << c.payload;
  }
  // Through the component: a password whose payload is exactly 400 bytes
  // ends with "+".
  irc.SetSaslPlain("acct", std::string(300 - 10, 'p'));
  Open();
  Sent();
  const Lines sent = Answer({":srv CAP * LS :sasl", ":srv CAP * ACK :sasl", ":srv AUTHENTICATE +"});
  // The four lines are CAP REQ, AUTHENTICATE PLAIN, the full piece and the closing "+".
  ASSERT_EQ(sent.size(), 4u);
  // The account stands twice, each time followed by a zero byte, which makes 10 bytes. With the
  // 290 of the password that is 300, and base64 turns every 3 bytes into 4 characters: 400.
  EXPECT_EQ(sent[2].size(), 13u + 400u);
  EXPECT_EQ(sent[3], "AUTHENTICATE +");
}

// A server that answers the credentials with prompt after prompt gets them
// once; what the component sends stays a few lines however long it goes on.
TEST_F(Registration, AFloodOfPromptsGetsTheCredentialsOnce) {
  irc.SetSaslPlain("botacct", "s3cret-pass");
  Open();
  Sent();
  std::string flood = ":srv CAP * LS :sasl\r\n:srv CAP * ACK :sasl\r\n";
  for (int i = 0; i < 50000; ++i) flood += "AUTHENTICATE +\r\n";
  // The whole flood arrives in one delivery, so the component must split it into lines and keep
  // its state from one line to the next within a single read.
  server.Arrive(flood);
  // The first prompt gets the credentials and the second gets the abort and CAP END. The other
  // 49,998 get nothing.
  EXPECT_EQ(Sent(), (Lines{"CAP REQ :sasl", "AUTHENTICATE PLAIN", kPlainPayload, "AUTHENTICATE *", "CAP END"}));
  // The next connection is a new attempt, with its own one sending.
  Open();
  Sent();
  // The abort on the last connection must not carry over: the first prompt here gets the
  // credentials again.
  EXPECT_EQ(Answer({":srv CAP * LS :sasl", ":srv CAP * ACK :sasl", "AUTHENTICATE +"}),
            (Lines{"CAP REQ :sasl", "AUTHENTICATE PLAIN", kPlainPayload}));
}

TEST_F(Registration, Base64MatchesKnownValues) {
  // The lengths cover both kinds of padding: one byte left over gives "==", two give "=". The last
  // pair has bytes above 0x7F, which come out wrong if a signed char is widened without a cast.
  for (const auto& [plain, encoded] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}})
    EXPECT_EQ(tavlo::client::Base64(plain), encoded);
}

TEST_F(Registration, AServerThatDoesNotAnswerStillRegistersAfterTheTimeout) {
  irc.SetSaslPlain("botacct", "s3cret-pass");
  irc.SetCapabilityTimeout(3000ms);
  Open();
  Sent();
  // One millisecond short of the limit nothing may happen, and the next one ends the wait. The
  // pair of checks pins the timeout to exactly 3000 ms.
  services.AdvanceTime(2999ms);
  EXPECT_EQ(Sent(), Lines{});
  services.AdvanceTime(1ms);
  EXPECT_EQ(Sent(), Lines{"CAP END"});
  // The timeout is reported as a SASL failure with 0, since no numeric came from the server.
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"Connected()", "SaslResult(0||the server did not answer in time)"}));
  // Each answer gives the next step its own full wait.
  Open();
  Sent();
  // The LS answer comes at 2000 ms and starts a new wait of 3000. At 4999 ms after the opening the
  // component is therefore still waiting for the ACK, and at 5000 it gives up. A single limit for
  // the whole negotiation would have ended it at 3000.
  services.AdvanceTime(2000ms);
  EXPECT_EQ(Answer({":srv CAP * LS :sasl"}), Lines{"CAP REQ :sasl"});
  services.AdvanceTime(2999ms);
  EXPECT_EQ(Sent(), Lines{});
  services.AdvanceTime(1ms);
  EXPECT_EQ(Sent(), Lines{"CAP END"});
  // After the end nothing more is sent, whatever comes late.
  EXPECT_EQ(Answer({":srv CAP * ACK :sasl", ":srv AUTHENTICATE +"}), Lines{});
}

TEST_F(Registration, TheTimeoutDefaultsToFiveSeconds) {
  irc.SetCapabilities({"server-time"});
  // Read before connecting and without setting it, so this is the default itself. The steps below
  // show that the timer really uses it.
  EXPECT_EQ(irc.CapabilityTimeout(), 5000ms);
  Open();
  Sent();
  services.AdvanceTime(4999ms);
  EXPECT_EQ(Sent(), Lines{});
  services.AdvanceTime(1ms);
  EXPECT_EQ(Sent(), Lines{"CAP END"});
}

TEST_F(Registration, AHostThatDisconnectsOnFailureSendsNothingMore) {
  irc.SetSaslPlain("botacct", "wrong");
  // The host disconnects from inside the event, while the component is still handling the 904.
  // What would normally follow the result is CAP END, so the component has to notice after the
  // callback that the connection is gone.
  events.onEvent = [this](const std::string& record) {
    if (record.rfind("SaslResult", 0) == 0) irc.Disconnect();
  };
  Open();
  Sent();
  // CAP REQ, AUTHENTICATE PLAIN and the credentials: the three lines before the server's verdict.
  EXPECT_EQ(Answer({":srv CAP * LS :sasl", ":srv CAP * ACK :sasl", ":srv AUTHENTICATE +"}).size(), 3u);
  EXPECT_EQ(Answer({":srv 904 bot :SASL authentication failed"}), Lines{});
  EXPECT_EQ(server.State(), tavlo::platform::SocketState::Closed);
  // The sasl capability had been acknowledged, but acknowledgements belong to a connection and go
  // with it.
  EXPECT_TRUE(irc.AcknowledgedCapabilities().empty());
}

TEST_F(Registration, NegotiationNeverWaitsBehindFloodControl) {
  // One line at once and then one a minute. The test never advances the clock, so a negotiation
  // line put in the queue would be missing from the lists below.
  irc.SetFloodControl(tavlo::FloodPolicy{1, std::chrono::milliseconds(60000)});
  irc.SetSaslPlain("botacct", "s3cret-pass");
  Open();
  EXPECT_EQ(Sent(), (Lines{"CAP LS 302", kUser, "NICK bot"}));
  EXPECT_EQ(Answer({":srv CAP * LS :sasl", ":srv CAP * ACK :sasl", ":srv AUTHENTICATE +", ":srv 903 bot :ok"}),
            (Lines{"CAP REQ :sasl", "AUTHENTICATE PLAIN", kPlainPayload, "CAP END"}));
}

// A server that offers and withdraws a wanted capability over and over gets
// one CAP REQ while the last is unanswered, and after registration the REQs
// wait their turn in flood control like every other line of the host.
TEST_F(Registration, OfferChurnAfterRegistrationIsOneRequestAtATimeAndPaced) {
  irc.SetCapabilities({"away-notify"});
  Open();
  Sent();
  // The wanted capability is not in the first offer, so registration ends without a CAP REQ, and
  // any request after this comes from a later NEW.
  EXPECT_EQ(Answer({":srv CAP * LS :multi-prefix", ":srv 001 bot :Welcome"}), Lines{"CAP END"});
  std::string churn;
  for (int i = 0; i < 20000; ++i) churn += ":srv CAP bot NEW :away-notify\r\n:srv CAP bot DEL :away-notify\r\n";
  // The first NEW brings the request. It stays unanswered for the rest of the churn, so the other
  // 19,999 offers bring no more, even though each DEL withdraws the capability in between.
  server.Arrive(churn);
  EXPECT_EQ(Sent(), Lines{"CAP REQ :away-notify"});
  // Answered, it may be asked for again when offered again.
  EXPECT_EQ(Answer({":srv CAP bot NAK :away-notify", ":srv CAP bot NEW :away-notify", ":srv CAP bot NEW :away-notify"}),
            Lines{"CAP REQ :away-notify"});

  irc.SetFloodControl(tavlo::FloodPolicy{1, std::chrono::milliseconds(2000)});
  // The last request on the old connection was never answered. A new connection starts without it,
  // or no request could go out below.
  Open();
  Sent();
  EXPECT_EQ(Answer({":srv CAP * LS :multi-prefix", ":srv 001 bot :Welcome"}), Lines{"CAP END"});
  // This uses up the one line that may go at once. That it goes out immediately also shows that
  // the registration lines did not count against the limit.
  irc.SendRaw("PRIVMSG #room :hello");
  EXPECT_EQ(Sent(), Lines{"PRIVMSG #room :hello"});
  EXPECT_EQ(Answer({":srv CAP bot NEW :away-notify"}), Lines{});
  // The request is held in the queue and not dropped, and while it waits there it already counts
  // as unanswered.
  EXPECT_EQ(irc.QueuedLines(), 1u);
  server.Arrive(churn);
  // Another 20,000 offers leave the queue at one line, so a server cannot make it grow this way.
  EXPECT_EQ(irc.QueuedLines(), 1u);
  services.AdvanceTime(2000ms);
  EXPECT_EQ(Sent(), Lines{"CAP REQ :away-notify"});
  EXPECT_EQ(Answer({":srv CAP bot ACK :away-notify"}), Lines{});
  EXPECT_EQ(irc.AcknowledgedCapabilities(), Lines{"away-notify"});
}

TEST_F(Registration, BadSettingsAreRefused) {
  // The last name is built with its length, because a plain literal would end at the zero byte and
  // test just "a".
  for (const std::string& name : std::vector<std::string>{"", "two words", "a\r\nQUIT", std::string("a\0b", 3)})
    EXPECT_THROW(irc.SetCapabilities({"server-time", name}), std::invalid_argument);
  // Each refused list also held the valid "server-time". Its absence shows that a list is taken
  // whole or not at all.
  EXPECT_TRUE(irc.Capabilities().empty());
  EXPECT_THROW(irc.SetSaslPlain("acct", "pw\nQUIT"), std::invalid_argument);
  EXPECT_THROW(irc.SetSaslPlain("acct\r", "pw"), std::invalid_argument);
  // A refused pair leaves SASL off and does not keep the half that was valid.
  EXPECT_EQ(irc.Sasl(), tavlo::SaslMechanism::None);
  // Spaces are fine in a SASL password, since it travels inside base64 and cannot break the line
  // apart.
  irc.SetSaslPlain("acct", "pw with spaces");
  EXPECT_EQ(irc.Sasl(), tavlo::SaslMechanism::Plain);
}

TEST_F(Registration, NothingOfItIsSavedWithTheProperties) {
  // Collects everything written as "key=value;" text. The writers ignore the default passed to
  // them, so a property is recorded even when its value equals that default.
  struct Bag : tavlo::platform::PropertyBag {
    std::string written;
    std::string ReadText(std::string_view, std::string_view fallback) override { return std::string(fallback); }
    std::int16_t ReadInt16(std::string_view, std::int16_t fallback) override { return fallback; }
    bool ReadBool(std::string_view, bool fallback) override { return fallback; }
    void WriteInt16(std::string_view key, std::int16_t value, std::int16_t) override {
      written.append(key).append("=").append(std::to_string(value)).append(";");
    }
    void WriteText(std::string_view key, std::string_view value, std::string_view) override {
      written.append(key).append("=").append(value).append(";");
    }
    void WriteBool(std::string_view key, bool value, bool) override {
      written.append(key).append(value ? "=1;" : "=0;");
    }
  } bag;
  irc.SetServerPassword("server-secret");
  irc.SetSaslPlain("botacct", "sasl-secret");
  irc.SetCapabilities({"server-time"});
  irc.WriteProperties(bag);
  // Both passwords contain "secret", so one search covers the two of them, whatever key they might
  // be stored under.
  EXPECT_EQ(bag.written.find("secret"), std::string::npos) << bag.written;
  EXPECT_EQ(bag.written.find("server-time"), std::string::npos) << bag.written;
}

}  // namespace
