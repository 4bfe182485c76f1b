// tavlo-bot in a private ngIRCd with scripted users on 127.0.0.1: kicked, it
// joins again (and gives up when it is banned); under a stand-in nick it takes
// its own back; a malformed offer gets a NOTICE; the text log reads as an
// operator's log.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bot_process.hpp"
#include "raw_irc_client.hpp"
#include "ngircd_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::BotProcess;
using tavlo::testing::Count;
using tavlo::testing::Find;
using tavlo::testing::RawIrcClient;
using tavlo::testing::NgircdServer;
using tavlo::testing::Records;
using tavlo::testing::TempDir;

const std::string kChannel = "#tavlo-chan";

#define SKIP_WITHOUT_NGIRCD() \
  if (!NgircdServer::Available()) GTEST_SKIP() << "needs ngircd (bash scripts/install-deps.sh)"

std::vector<std::string> BotArgs(const NgircdServer& server, std::vector<std::string> more) {
  std::vector<std::string> args{"--host", server.Host(), "--port", std::to_string(server.Port()), "--channel",
                                kChannel};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Registers `user` as `nick` and takes it into the channel.
void JoinAsUser(RawIrcClient& user, const std::string& nick) {
  if (!user.Register(nick, 10s)) throw std::runtime_error(nick + " was not welcomed");
  user.Send("JOIN " + kChannel);
  if (!user.WaitForLine([&](std::string_view line) { return line.starts_with(":" + nick + "!") && line.find(" JOIN ") != std::string_view::npos; }, 10s))
    throw std::runtime_error(nick + " could not join");
}

// Waits until `user` sees `nick` join the channel.
bool SeesJoin(RawIrcClient& user, const std::string& nick) {
  return user
      .WaitForLine([&](std::string_view line) { return line.starts_with(":" + nick + "!") && line.find(" JOIN ") != std::string_view::npos; },
                   15s)
      .has_value();
}

TEST(BotKick, JoinsAgainAndGivesUpWhenBanned) {
  SKIP_WITHOUT_NGIRCD();
  TempDir dir;
  NgircdServer server;
  RawIrcClient op(server.Port());
  JoinAsUser(op, "op");  // the first in the channel is its operator
  BotProcess bot(BotArgs(server, {"--nick", "tavlo-bot", "--rejoin-delay-ms", "200", "--rejoin-attempts", "2"}),
                 dir.Path() / "bot.log");
  ASSERT_TRUE(SeesJoin(op, "tavlo-bot")) << bot.LogText();

  op.Send("KICK " + kChannel + " tavlo-bot :out you go");
  ASSERT_TRUE(SeesJoin(op, "tavlo-bot")) << "rejoined\n" << bot.LogText();

  op.Send("MODE " + kChannel + " +b tavlo-bot!*@*");
  op.Send("KICK " + kChannel + " tavlo-bot :and stay out");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "RejoinGivenUp"}}, 15s))
      << bot.LogText();
  const Records log = bot.Read();
  const auto kicked = Find(log, {{"bot", "Kicked"}, {"Channel", kChannel}, {"By", "op"}, {"Reason", "out you go"}});
  ASSERT_TRUE(kicked) << bot.LogText();
  const auto first = Find(log, {{"bot", "Rejoining"}, {"Channel", kChannel}, {"DelayMs", 200}, {"Attempt", 1}}, *kicked);
  ASSERT_TRUE(first);
  const auto second = Find(log, {{"bot", "Rejoining"}, {"DelayMs", 400}, {"Attempt", 2}}, *first);
  ASSERT_TRUE(second) << "a second kick soon after the rejoin counts on";
  const auto refused = Find(log, {{"bot", "RejoinRefused"}, {"Channel", kChannel}, {"Reply", "474"}}, *second);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(Find(log, {{"bot", "RejoinGivenUp"}, {"Channel", kChannel}, {"Attempts", 2}}, *refused));
  EXPECT_EQ(Count(log, {{"sent", "JOIN " + kChannel}}), 3u) << "the first join and two tries";
  EXPECT_EQ(bot.Stop(), 0);
}

struct RegainCase {
  const char* name;
  bool holderInChannel;
  const char* holderLeaves;  // what the holder sends
  std::vector<std::string> botArgs;
  const char* why;
};

void PrintTo(const RegainCase& c, std::ostream* os) { *os << c.name; }

class BotNickRegain : public ::testing::TestWithParam<RegainCase> {};

TEST_P(BotNickRegain, TakesItsNickBackWhenItFreesUp) {
  SKIP_WITHOUT_NGIRCD();
  const RegainCase& row = GetParam();
  TempDir dir;
  NgircdServer server;
  RawIrcClient holder(server.Port());
  ASSERT_TRUE(holder.Register("tavlo-bot", 10s));
  if (row.holderInChannel) {
    holder.Send("JOIN " + kChannel);
    ASSERT_TRUE(SeesJoin(holder, "tavlo-bot"));
  }
  std::vector<std::string> args{"--nick", "tavlo-bot"};
  args.insert(args.end(), row.botArgs.begin(), row.botArgs.end());
  BotProcess bot(BotArgs(server, args), dir.Path() / "bot.log");
  if (row.holderInChannel) {
    ASSERT_TRUE(SeesJoin(holder, "tavlo-bo_")) << bot.LogText();
  } else {
    ASSERT_TRUE(bot.WaitForRecord({{"bot", "Registered"}}, 10s));
  }

  holder.Send(row.holderLeaves);
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "NickRegained"}}, 15s))
      << bot.LogText();
  const Records log = bot.Read();
  const auto trying = Find(log, {{"bot", "RegainingNick"}, {"Nick", "tavlo-bot"}, {"Why", row.why}});
  ASSERT_TRUE(trying) << bot.LogText();
  EXPECT_TRUE(Find(log, {{"sent", "NICK tavlo-bot"}}, *trying));
  EXPECT_TRUE(Find(log, {{"bot", "NickRegained"}, {"Nick", "tavlo-bot"}}, *trying));
  EXPECT_EQ(bot.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, BotNickRegain,
    ::testing::Values(RegainCase{"HolderQuits", true, "QUIT :bye", {}, "the holder quit"},
                      RegainCase{"HolderRenames", true, "NICK elsewhere", {}, "the holder changed nick"},
                      RegainCase{"Periodic", false, "QUIT :bye", {"--regain-nick-interval-s", "1"}, "a periodic try"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BotOffers, AMalformedOfferGetsANoticeSayingWhy) {
  SKIP_WITHOUT_NGIRCD();
  TempDir dir;
  NgircdServer server;
  BotProcess bot(BotArgs(server, {"--nick", "tavlo-bot", "--download-dir", (dir.Path() / "dl").string()}),
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"sent", "JOIN " + kChannel}}, 10s));
  RawIrcClient user(server.Port());
  JoinAsUser(user, "mallory");
  user.Send("PRIVMSG tavlo-bot :\x01" "DCC SEND my file.txt 2130706433 5000 10\x01");
  const auto notice = user.WaitForLine(
      [](std::string_view line) { return line.starts_with(":tavlo-bot!") && line.find(" NOTICE mallory :") != std::string_view::npos; },
      10s);
  ASSERT_TRUE(notice) << bot.LogText();
  EXPECT_NE(notice->find("DCC SEND not accepted: the file name has blanks but no double quotes around it"),
            std::string::npos)
      << *notice;
  EXPECT_TRUE(Find(bot.Read(), {{"bot", "DccRefused"}, {"Sender", "mallory"}}));
  EXPECT_EQ(bot.Stop(), 0);
}

// name key=value key="quoted \"value\"" ...
bool IsOperatorLine(const std::string& line) {
  static const std::regex kLine(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [A-Za-z][A-Za-z.]*( [A-Za-z]+=("([^"\\]|\\.)*"|[^ "]+))*$)");
  return std::regex_match(line, kLine);
}

TEST(BotTextLog, ReadsLikeAnOperatorsLog) {
  SKIP_WITHOUT_NGIRCD();
  TempDir dir;
  NgircdServer server;
  BotProcess bot(BotArgs(server, {"--nick", "tavlo-bot"}), dir.Path() / "bot.log", "text");
  RawIrcClient user(server.Port());
  JoinAsUser(user, "alice");
  ASSERT_TRUE(SeesJoin(user, "tavlo-bot")) << bot.LogText();
  user.Send("PRIVMSG " + kChannel + " :!ping");
  ASSERT_TRUE(user.WaitForLine([](std::string_view line) { return line.ends_with(" :pong"); }, 10s)) << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);

  std::istringstream text(bot.LogText());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_TRUE(IsOperatorLine(line)) << line;
    EXPECT_EQ(line.find(" RawData "), std::string::npos) << "only with --verbose: " << line;
    EXPECT_EQ(line.find(" Error Number=0 "), std::string::npos) << "our own QUIT is no error: " << line;
  }
  const std::string all = bot.LogText();
  EXPECT_NE(all.find(R"( Sent Line="PRIVMSG )" + kChannel + R"( :pong")"), std::string::npos) << all;
  EXPECT_NE(all.find(" Left Message="), std::string::npos) << all;
}

// Its nick held by someone else, the bot takes a stand-in: the 433 that says
// so is routine, named for what it is, and shown before the NICK it caused.
TEST(BotTextLog, ANickClashItHandledIsNoError) {
  SKIP_WITHOUT_NGIRCD();
  TempDir dir;
  NgircdServer server;
  RawIrcClient holder(server.Port());
  JoinAsUser(holder, "clashbot");
  BotProcess bot(BotArgs(server, {"--nick", "clashbot", "--regain-nick-interval-s", "0"}), dir.Path() / "bot.log",
                 "text");
  ASSERT_TRUE(holder.WaitForLine([](std::string_view line) { return line.find(" JOIN ") != std::string_view::npos &&
                                                                       !line.starts_with(":clashbot!"); },
                                 15s))
      << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);
  const std::string text = bot.LogText();
  const std::size_t clash = text.find(" NickInUse Reply=433 ");
  ASSERT_NE(clash, std::string::npos) << text;
  EXPECT_LT(clash, text.find("Sent Line=\"NICK clashbot", clash)) << text;
  EXPECT_EQ(text.find(" Error Number=433 "), std::string::npos) << text;
  EXPECT_EQ(text.find(" Error Number=0 "), std::string::npos) << text;
}

}  // namespace
