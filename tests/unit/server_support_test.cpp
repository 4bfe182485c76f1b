// The server's 005 tokens as the host reads them, and the CASEMAPPING the
// component then folds its own nick with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/isupport.hpp"
#include "connected_irc_fixture.hpp"
#include "tavlo/irc.hpp"

namespace {

using tavlo::ServerSupportMap;
using tavlo::client::CaseMapping;
using tavlo::client::IsupportMap;
using tavlo::testing::ConnectedIrcTest;
using tavlo::testing::Events;

// Adds nothing to the fixture; it only gives these tests a suite name while they use its irc,
// server, events and Feed.
class ServerSupport : public ConnectedIrcTest {};

struct TokenCase {
  // The strings are fed in order as separate 005 lines on one connection, so a later one can
  // replace or remove what an earlier one set.
  std::vector<std::string> replies;  // what follows ":srv 005 me "
  ServerSupportMap expected;
};

TEST_F(ServerSupport, RepliesBuildTheMapAsTheyArrive) {
  // In the two-reply row, "A=1 B=2" followed by "-A B=3 C" removes A, replaces B and adds C with
  // an empty value. A bare key and one ending in "=" both come out as an empty string. An escape
  // is decoded only when two hex digits follow \x: \x20 turns into a space and \x5C into a
  // backslash, while \x2 and \xZZ stay as written.
  const std::vector<TokenCase> cases = {
      {{"NICKLEN=30 CASEMAPPING=rfc1459 :are supported by this server"},
       {{"CASEMAPPING", "rfc1459"}, {"NICKLEN", "30"}}},
      {{"SAFELIST EXCEPTS= :are supported"}, {{"EXCEPTS", ""}, {"SAFELIST", ""}}},
      {{"NETWORK=Tavlo\\x20Test\\x5Cnet SHORT=\\x2 NOTHEX=\\xZZ\\ :ok"},
       {{"NETWORK", "Tavlo Test\\net"}, {"NOTHEX", "\\xZZ\\"}, {"SHORT", "\\x2"}}},
      {{"A=1 B=2 :x", "-A B=3 C :y"}, {{"B", "3"}, {"C", ""}}},
      {{"-NOTHERE A=x=y :z"}, {{"A", "x=y"}}},
      {{"PREFIX=(ov)@+ CHANMODES=b,k,l,imnpst :text :with colons"},
       {{"CHANMODES", "b,k,l,imnpst"}, {"PREFIX", "(ov)@+"}}},
      {{"NICKLEN=9"}, {{"NICKLEN", "9"}}},  // no human text: every word is a token
      {{":are supported by this server"}, {}},
      {{"=x -=y w@rd=1 ok=1 :t"}, {{"ok", "1"}}},  // keys are letters and digits
  };
  for (const TokenCase& c : cases) {
    // Connecting again empties the map, so a row does not inherit the tokens of the row before it.
    ASSERT_EQ(irc.Connect("irc.example.org", "6667"), std::nullopt);
    server.SetState(tavlo::platform::SocketState::Connected);
    for (const std::string& reply : c.replies) Feed(":srv 005 me " + reply);
    EXPECT_EQ(irc.ServerSupport(), c.expected) << c.replies.front();
  }
}

TEST_F(ServerSupport, ValuesAreReadableFromTheRepliesOwnEvents) {
  // Stays empty unless a ReadData event arrives, so the comparison below also fails if the reply
  // raises no event.
  std::optional<std::string> seen;
  events.onEvent = [&](const std::string& record) {
    // The lookup runs inside the handler, which shows that the token is stored before the event
    // goes out and not after it.
    if (record.rfind("ReadData", 0) == 0) seen = irc.ServerSupportValue("NICKLEN");
  };
  // The reply still reaches the host as before.
  EXPECT_EQ(Feed(":srv 005 me NICKLEN=30 :are supported"), (Events{"ReadData(srv|005|me|NICKLEN=30 :are supported)"}));
  EXPECT_EQ(seen, "30");
  EXPECT_EQ(irc.ServerSupportValue("nicklen"), std::nullopt);  // keys are as the server spells them
}

TEST_F(ServerSupport, ANewConnectionStartsWithAnEmptyMapAndRfc1459) {
  Feed(":srv 005 me CASEMAPPING=ascii NICKLEN=30 :are supported");
  // Under ascii the brackets and braces differ. This has to hold first, or the opposite answer
  // after reconnecting would prove nothing.
  EXPECT_FALSE(irc.SameNick("[me]", "{me}"));
  // No 005 follows this call, so both the empty map and the rfc1459 folding come from connecting
  // alone.
  irc.Connect("irc.example.org", "6667");
  EXPECT_TRUE(irc.ServerSupport().empty());
  EXPECT_TRUE(irc.SameNick("[me]", "{me}"));
}

TEST(IsupportLimit, TokensPastTheLimitAreDroppedAndRemovalMakesRoom) {
  IsupportMap map;
  // The limit counts key bytes plus value bytes and leaves out the "=": ABCDE=12345 is 5 + 5 = 10
  // and fits exactly, and F=1 would bring the total to 12.
  map.SetLimit(10);
  map.ApplyReply("ABCDE=12345 F=1 :x");  // exactly 10 bytes, then one too many
  EXPECT_EQ(map.Entries(), (ServerSupportMap{{"ABCDE", "12345"}}));
  EXPECT_EQ(map.HeldBytes(), 10u);
  // Counted on top of the old entry this would be 19 bytes and be refused. Counted in its place it
  // leaves 9, and the bare F fills the tenth.
  map.ApplyToken("ABCDE=1234");  // a replacement counts only its new size
  map.ApplyToken("F");
  EXPECT_EQ(map.Entries(), (ServerSupportMap{{"ABCDE", "1234"}, {"F", ""}}));
  // Removal gives back 9 bytes and leaves the 1 of F, so G with its eight digits reaches 10 again.
  map.ApplyToken("-ABCDE");
  map.ApplyToken("G=12345678");
  EXPECT_EQ(map.Entries(), (ServerSupportMap{{"F", ""}, {"G", "12345678"}}));
  EXPECT_EQ(map.HeldBytes(), 10u);
}

TEST_F(ServerSupport, AServerThatNeverStopsAdvertisingIsHeldToTheLimit) {
  EXPECT_EQ(irc.ServerSupportLimit(), IsupportMap::kDefaultLimit);
  irc.SetServerSupportLimit(4096);
  // From an empty map, K0 to K9 take 42 bytes each and K10 to K94 take 43, which makes 420 + 3655
  // = 4075. Another 43 would pass 4096, so the later tokens are dropped. That is why the bounds
  // below are 4000 and 4096.
  for (int i = 0; i < 20000; ++i) Feed(":srv 005 me K" + std::to_string(i) + "=" + std::string(40, 'v') + " :x");
  std::size_t held = 0;
  for (const auto& [key, value] : irc.ServerSupport()) held += key.size() + value.size();
  EXPECT_LE(held, 4096u);
  EXPECT_GT(held, 4000u);
  // Reaching the limit costs tokens, not the connection.
  EXPECT_EQ(server.State(), tavlo::platform::SocketState::Connected);
}

TEST(IsupportNumbers, OnlyPlainPositiveNumbersCount) {
  IsupportMap map;
  // The accepted range ends at 65535. Zero, a sign, trailing letters, an empty value and the
  // absent key Z all read as no number.
  map.ApplyReply("A=30 B=0 C=-1 D=+5 E=12x F= G=65536 H=65535 :x");
  EXPECT_EQ(map.Number("A"), 30u);
  for (const char* key : {"B", "C", "D", "E", "F", "G", "Z"}) EXPECT_EQ(map.Number(key), std::nullopt) << key;
  EXPECT_EQ(map.Number("H"), 65535u);
}

struct MappingCase {
  const char* casemapping;  // nullptr: the server names none
  const char* a;
  const char* b;
  bool same;
};

TEST_F(ServerSupport, SameNickFoldsAsTheServerSays) {
  // "@" and "`" are 0x20 apart, as the two cases of a letter are, but lie just outside the letters
  // and must stay distinct. The \xC3 rows show that bytes above ASCII are not folded. The
  // mapping's own name is matched without regard to case, and rfc7613 does not fall back to the
  // rfc1459 folding.
  const std::vector<MappingCase> cases = {
      {nullptr, "Tavlo[1]", "tavlo{1}", true},       {nullptr, "a\\b~", "A|B^", true},
      {"rfc1459", "[a]\\~", "{A}|^", true},          {"strict-rfc1459", "[a]\\", "{A}|", true},
      {"strict-rfc1459", "a~", "a^", false},         {"ascii", "[a]", "{a}", false},
      {"ascii", "Bot", "bOT", true},                 {"rfc7613", "[a]", "{a}", false},
      {"RFC1459", "[a]", "{a}", true},               {"ascii", "b\xC3\x84t", "b\xC3\xA4t", false},
      {"rfc1459", "ab", "abc", false},               {"rfc1459", "@", "`", false},
      // As tavlo-bot compares its nick and its channels on a server naming no mapping.
      {nullptr, "Tavlo-Bot", "tavlo-bot", true},     {nullptr, "bot[1]\\~", "BOT{1}|^", true},
      {nullptr, "#Room", "#room", true},             {nullptr, "bot", "bot_", false},
      {nullptr, "b\xc3\x84", "b\xc3\xa4", false},
  };
  for (const MappingCase& c : cases) {
    // Drops the mapping of the previous row; without this the rows that name none would be tested
    // under a leftover one.
    irc.Connect("irc.example.org", "6667");
    server.SetState(tavlo::platform::SocketState::Connected);
    if (c.casemapping) Feed(std::string(":srv 005 me CASEMAPPING=") + c.casemapping + " :are supported");
    EXPECT_EQ(irc.SameNick(c.a, c.b), c.same) << (c.casemapping ? c.casemapping : "none") << " " << c.a << " " << c.b;
  }
}

// The component's own nick is "[me]" on a server that folds by rfc1459 and
// one that folds by ascii: only the first takes "{ME}" for us.
TEST_F(ServerSupport, TheOwnNickIsRecognisedUnderTheServersMapping) {
  irc.SetNick("[me]");
  Feed(":srv 005 [me] CASEMAPPING=rfc1459 :are supported");
  // Our own join raises no Join event. The component sends a MODE query for the channel instead,
  // so the two checks together show that the nick was taken for ours.
  EXPECT_EQ(Feed(":{ME}!u@h JOIN #room"), Events{});
  EXPECT_EQ(server.SentLines(), std::vector<std::string>{"MODE #room"});
  Feed(":{ME}!u@h NICK :[you]");
  EXPECT_EQ(irc.Nick(), "[you]");
  // The target is reported as [you], the component's own spelling, and not as the {YOU} on the
  // line.
  EXPECT_EQ(Feed(":srv MODE {YOU} :+i"), Events{"ModeStatus(srv||[you]||+i|ModeForServer)"});

  // Clears the MODE #room query, so the last check sees only what is sent from here on.
  server.sent.clear();
  Feed(":srv 005 [you] CASEMAPPING=ascii :are supported");
  // The second 005 changes the mapping in mid-connection, and {you} is now a stranger: the host
  // gets a Join, and no MODE goes out.
  EXPECT_EQ(Feed(":{you}!u@h JOIN #room"), Events{"Join({you}|u@h|#room)"});
  Feed(":{you}!u@h NICK :other");
  EXPECT_EQ(irc.Nick(), "[you]");
  // Letters still fold under ascii, so [YOU] is us.
  EXPECT_EQ(Feed(":[YOU]!u@h JOIN #x"), Events{});
  EXPECT_EQ(server.SentLines(), std::vector<std::string>{"MODE #x"});
}

}  // namespace
