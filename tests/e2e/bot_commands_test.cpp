// What the bot answers to channel commands, CTCP requests and the server's welcome.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "programs/tavlo-bot/bot_nick.hpp"
#include "programs/tavlo-bot/commands.hpp"

namespace {

using tavlo::bot::AlternateNick;
using tavlo::bot::ParseNickLength;
using tavlo::bot::CommandReply;
using tavlo::bot::CtcpReply;
using tavlo::bot::CtcpTimeText;
using tavlo::bot::IsSafeWord;
using tavlo::bot::kMaxReplyBytes;
using tavlo::bot::MalformedOfferNotice;
using tavlo::bot::VersionText;

struct ReplyCase {
  std::string message;
  std::optional<std::string> reply;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.message); }

class CommandReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CommandReplyTable, Answers) { EXPECT_EQ(CommandReply(GetParam().message), GetParam().reply); }

INSTANTIATE_TEST_SUITE_P(
    Messages, CommandReplyTable,
    ::testing::Values(ReplyCase{"!ping", "pong"},
                      ReplyCase{"!PING", "pong"},
                      ReplyCase{"  !ping  ", "pong"},
                      ReplyCase{"!ping me please", "pong"},
                      ReplyCase{"!pinger", std::nullopt},
                      ReplyCase{"ping", std::nullopt},
                      ReplyCase{"say !ping", std::nullopt},
                      ReplyCase{"!echo hello world", "hello world"},
                      ReplyCase{"!echo   spaced   out  ", "spaced   out"},
                      ReplyCase{"!Echo caf\xc3\xa9", "caf\xc3\xa9"},
                      ReplyCase{"!echo", std::nullopt},
                      ReplyCase{"!echo    ", std::nullopt},
                      ReplyCase{"!echoes x", std::nullopt},
                      // A marker in the echo would make the bot send a CTCP request of the asker's choosing.
                      ReplyCase{"!echo \x01VERSION\x01", "VERSION"},
                      ReplyCase{"!echo \x01\x01", std::nullopt},
                      ReplyCase{std::string("!echo a\0b", 9), "ab"},
                      // IRC's formatting codes stay; every other control, DEL and the
                      // bidirectional overrides and isolates go.
                      ReplyCase{"!echo \x02" "bold\x02 \x03" "4,1red\x03 \x1Dit\x1D \x1Fun\x1F \x1Es\x1E \x11m\x11 \x16r\x0F",
                                "\x02" "bold\x02 \x03" "4,1red\x03 \x1Dit\x1D \x1Fun\x1F \x1Es\x1E \x11m\x11 \x16r\x0F"},
                      ReplyCase{"!echo a\x1b[2J\x1b]0;title\x07" "b", "a[2J]0;titleb"},
                      ReplyCase{"!echo a\tb\x7f" "c\x08" "d", "abcd"},
                      ReplyCase{"!echo \xe2\x80\xae" "exe.txt", "exe.txt"},
                      ReplyCase{"!echo x\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9y", "xy"},
                      ReplyCase{"!echo \xc2\x9b" "31m red", "31m red"},
                      ReplyCase{"!echo \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d caf\xe9", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d caf\xe9"},
                      ReplyCase{"!echo \x1b", std::nullopt},
                      ReplyCase{"", std::nullopt}));

TEST(CommandReply, EchoIsBoundedWithoutSplittingACharacter) {
  std::string text;
  for (std::size_t i = 0; i < kMaxReplyBytes; ++i) text += "\xc3\xa9";
  const auto reply = CommandReply("!echo " + text);
  ASSERT_TRUE(reply);
  EXPECT_LE(reply->size(), kMaxReplyBytes);
  EXPECT_GE(reply->size(), kMaxReplyBytes - 1);
  EXPECT_EQ(reply->size() % 2, 0u);
}

std::tm SampleTime() {
  std::tm time{};
  time.tm_year = 2025 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 22;
  time.tm_hour = 13;
  time.tm_min = 37;
  time.tm_sec = 5;
  time.tm_wday = 1;
  return time;
}

class CtcpReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CtcpReplyTable, Answers) { EXPECT_EQ(CtcpReply(GetParam().message, SampleTime()), GetParam().reply); }

INSTANTIATE_TEST_SUITE_P(
    Requests, CtcpReplyTable,
    ::testing::Values(ReplyCase{"\x01VERSION\x01", "\x01VERSION " + VersionText() + "\x01"},
                      ReplyCase{"\x01version\x01", "\x01VERSION " + VersionText() + "\x01"},
                      ReplyCase{"\x01PING 1734874625 123\x01", "\x01PING 1734874625 123\x01"},
                      ReplyCase{"\x01PING\x01", "\x01PING\x01"},
                      // The verb and its argument are words: the blanks around them go.
                      ReplyCase{"\x01 PING  1734874625 \x01", "\x01PING 1734874625\x01"},
                      ReplyCase{"\x01PING \x01", "\x01PING\x01"},
                      ReplyCase{"\x01PING " + std::string(500, '9') + "\x01", "\x01PING " + std::string(64, '9') + "\x01"},
                      ReplyCase{"\x01TIME\x01", "\x01TIME Mon Dec 22 13:37:05 2025\x01"},
                      ReplyCase{"\x01TIME", "\x01TIME Mon Dec 22 13:37:05 2025\x01"},  // no closing marker
                      ReplyCase{"\x01" "CLIENTINFO\x01", "\x01" "CLIENTINFO CLIENTINFO PING TIME VERSION\x01"},
                      ReplyCase{"\x01" "ACTION waves\x01", std::nullopt},
                      ReplyCase{"\x01" "FINGER\x01", std::nullopt},
                      ReplyCase{"\x01\x01", std::nullopt},
                      ReplyCase{"VERSION", std::nullopt}));

TEST(CtcpTimeText, IsCtimeStyle) { EXPECT_EQ(CtcpTimeText(SampleTime()), "Mon Dec 22 13:37:05 2025"); }

struct NickCase {
  std::string wanted;
  unsigned attempt;
  std::string expected;
  std::optional<std::size_t> nickLength{};  // the server's NICKLEN, when known
};

void PrintTo(const NickCase& c, std::ostream* os) { *os << c.wanted << " #" << c.attempt; }

class AlternateNickTable : public ::testing::TestWithParam<NickCase> {};

TEST_P(AlternateNickTable, ReplacesTheSuffixWithinTheLength) {
  EXPECT_EQ(AlternateNick(GetParam().wanted, GetParam().attempt, GetParam().nickLength), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Attempts, AlternateNickTable,
                         ::testing::Values(NickCase{"bot", 1, "bot_"},
                                           NickCase{"bot", 2, "bot_2"},
                                           NickCase{"bot", 3, "bot_3"},
                                           NickCase{"tavlo-bot", 1, "tavlo-bo_"},   // 9 characters at most
                                           NickCase{"tavlo-bot", 2, "tavlo-b_2"},
                                           NickCase{"tavlo-bot", 10, "tavlo-_10"},
                                           NickCase{"averylongnick", 1, "averylongnic_"},  // a longer nick was accepted
                                           NickCase{"bot", 9999, "bot_9999"},
                                           NickCase{"bot", 10000, "bot_"},              // wraps, never grows
                                           NickCase{"tavlo-bot", 1, "tavlo-bot_", 30},  // NICKLEN=30 leaves room
                                           NickCase{"tavlo-bot", 10, "tavlo-bot_10", 30},
                                           NickCase{"averyveryverylongbotname", 2, "averyveryverylongbotname_2", 30},
                                           NickCase{"averyveryverylongbotname", 2, "averyveryverylong_2", 19},
                                           NickCase{"tavlo-bot", 1, "tavlo-b_", 8},     // the server's limit wins
                                           NickCase{"bot", 9999, "_9999", 3}));         // the suffix is never cut

TEST(NickLengthFromServer, OnlyAPlainNumberIsALength) {
  EXPECT_EQ(ParseNickLength("30"), 30u);
  EXPECT_EQ(ParseNickLength("65535"), 65535u);
  for (const char* value : {"", "0", "-1", "+9", "9x", "65536", "999999999999", " 9"})
    EXPECT_EQ(ParseNickLength(value), std::nullopt) << value;
}

// The nick part's stage follows the nick the bot holds: a stand-in after a
// 433, its own again once the regain policy wins it back, and each new
// connection asks for its own first, the stand-ins numbered from 1 again.
TEST(BotNickStage, FollowsTheNickTheBotHolds) {
  using Stage = tavlo::bot::BotNick::Stage;
  tavlo::bot::BotNick nick;
  nick.Want("bot");
  EXPECT_EQ(nick.Connecting(), "bot");
  EXPECT_EQ(nick.CurrentStage(), Stage::Wanted);
  EXPECT_EQ(nick.Taken(), "bot_");
  EXPECT_EQ(nick.Taken(), "bot_2");
  EXPECT_EQ(nick.CurrentStage(), Stage::StandIn);
  nick.Regained();
  EXPECT_EQ(nick.CurrentStage(), Stage::Wanted);
  EXPECT_EQ(nick.Connecting(), "bot");
  EXPECT_EQ(nick.CurrentStage(), Stage::Wanted);
  EXPECT_EQ(nick.Taken(), "bot_");
}

TEST(IsSafeWord, RefusesWhatWouldChangeTheLine) {
  EXPECT_TRUE(IsSafeWord("alice"));
  EXPECT_TRUE(IsSafeWord("#room"));
  for (const std::string& word :
       std::vector<std::string>{"", "a b", "a\r", "a\n", std::string("a\0", 2), ":alice", "a,b"})
    EXPECT_FALSE(IsSafeWord(word)) << word;
}

// An offer the component could not read comes as CTCP: its sender is told why.
TEST(MalformedOfferNotice, SaysWhyTheOfferWasNotTaken) {
  struct Row {
    std::string request;
    std::optional<std::string> mentions;  // nothing: not an offer, no notice
  };
  const std::vector<Row> rows = {
      {"\x01" "DCC SEND my file.txt 2130706433 5000 10\x01", "blanks but no double quotes"},
      {"\x01" "dcc send my holiday photo.jpg 2130706433 5000 10\x01", "blanks but no double quotes"},
      {"\x01" "DCC SEND file.txt 2130706433\x01", "lacks the file name, address, port or size"},
      {"\x01" "DCC SEND file.txt 2130706433 99999 10\x01", "not a number the bot can use"},
      {"\x01" "DCC SEND \"a b.txt\" nowhere 5000 10 7 8\x01", "not a number the bot can use"},
      {"\x01" "DCC CHAT chat 2130706433\x01", "DCC CHAT not accepted: it lacks the address or port"},
      {"\x01" "DCC CHAT chat 2130706433 port\x01", "address or port is not one"},
      {"\x01" "DCC SEND\x01", "DCC SEND not accepted"},
      {"\x01" "DCC RESUME file 5000 10\x01", std::nullopt},
      {"\x01" "VERSION\x01", std::nullopt},
      {"DCC SEND no markers 1 2 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto notice = MalformedOfferNotice(row.request);
    ASSERT_EQ(notice.has_value(), row.mentions.has_value()) << ::testing::PrintToString(row.request);
    if (!notice) continue;
    EXPECT_NE(notice->find(*row.mentions), std::string::npos) << *notice;
    EXPECT_EQ(notice->find_first_of(std::string_view("\x01\r\n\0", 4)), std::string::npos) << "fit for a NOTICE";
  }
}

}  // namespace
