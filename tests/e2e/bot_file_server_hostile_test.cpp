// tavlo-bot --serve-dir against users who try to wear it out: each test
// plays the IRC server itself (and the DCC peers) on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bot_process.hpp"
#include "scripted_irc_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::BotProcess;
using tavlo::testing::Count;
using tavlo::testing::Records;
using tavlo::testing::ScriptedIrcServer;
using tavlo::testing::TempDir;
namespace fs = std::filesystem;

std::size_t Occurrences(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

class HostileFileUsers : public ::testing::Test {
 protected:
  HostileFileUsers() { fs::create_directories(Served()); }
  void StartBot(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--host", "127.0.0.1", "--port", std::to_string(server_.Port()), "--nick",
                                  "filebot", "--download-dir", (dir_.Path() / "downloads").string(), "--serve-dir",
                                  Served().string(), "--dcc-address", "127.0.0.1"};
    args.insert(args.end(), more.begin(), more.end());
    bot_ = std::make_unique<BotProcess>(args, dir_.Path() / "bot.log");
    ASSERT_TRUE(bot_->WaitForRecord({{"bot", "Registered"}}, 10s)) << bot_->LogText();
  }
  fs::path Served() const { return dir_.Path() / "served"; }
  void Write(const std::string& name, std::size_t size) {
    std::ofstream(Served() / name, std::ios::binary) << std::string(size, 'x');
  }
  void Say(const std::string& from, const std::string& text) {
    server_.Send(":" + from + " PRIVMSG filebot :" + text);
  }
  // The port of the bot's first DCC SEND offer the server has seen.
  std::string OfferedPort(const std::string& name) {
    const std::string offer = "DCC SEND " + name + " 2130706433 ";
    if (!server_.WaitReceived(offer, 10s)) return {};
    const std::string received = server_.Received();
    const std::size_t at = received.find(offer) + offer.size();
    return received.substr(at, received.find(' ', at) - at);
  }
  // The bot answers a PING once it has read everything before it.
  bool Caught(const std::string& token, std::chrono::milliseconds timeout = 20s) {
    server_.Send("PING :" + token);
    return server_.WaitReceived("PONG :" + token, timeout);
  }

  TempDir dir_;
  ScriptedIrcServer server_;
  std::unique_ptr<BotProcess> bot_;
};

// 5,000 DCC RESUME for one waiting offer: one DCC ACCEPT.
TEST_F(HostileFileUsers, AResumeFloodGetsOneAccept) {
  Write("a.bin", 1000);
  ASSERT_NO_FATAL_FAILURE(StartBot());
  Say("alice!u@alice.example", "!get a.bin");
  const std::string port = OfferedPort("a.bin");
  ASSERT_FALSE(port.empty()) << bot_->LogText();
  std::string flood;
  for (int i = 0; i < 5000; ++i)
    flood += ":alice!u@alice.example PRIVMSG filebot :\x01" "DCC RESUME a.bin " + port + " " +
             std::to_string(i % 1000) + "\x01\r\n";
  server_.SendBytes(flood);
  ASSERT_TRUE(Caught("after-the-flood")) << bot_->LogText();
  EXPECT_EQ(Occurrences(server_.Received(), "DCC ACCEPT"), 1u) << server_.Received().substr(0, 2000);
  EXPECT_EQ(bot_->Stop(), 0);
}

// Offers are replies: thirty users asking at once get no more offers than
// the reply budget's burst (10), not thirty PRIVMSGs at once.
TEST_F(HostileFileUsers, OffersComeOutOfTheReplyBudget) {
  Write("a.bin", 1000);
  ASSERT_NO_FATAL_FAILURE(StartBot({"--serve-slots", "100", "--serve-per-user", "1", "--serve-queue", "0"}));
  std::string burst;
  for (int i = 0; i < 30; ++i)
    burst += ":user" + std::to_string(i) + "!u@host" + std::to_string(i) + ".example PRIVMSG filebot :!get a.bin\r\n";
  server_.SendBytes(burst);
  ASSERT_TRUE(Caught("after-the-requests")) << bot_->LogText();
  const std::size_t offers = Occurrences(server_.Received(), "DCC SEND a.bin");
  EXPECT_GE(offers, 10u);
  EXPECT_LE(offers, 12u) << "a token a second may come back while the lines are read";
  const Records log = bot_->Read();
  EXPECT_EQ(Count(log, {{"bot", "ServeOffered"}}), offers) << "no socket is opened for an offer that is not sent";
  EXPECT_GE(Count(log, {{"bot", "ServeOfferDropped"}}), 18u);
  EXPECT_EQ(bot_->Stop(), 0);
}

// Thousands of !files from as many nicks over a folder of 10,000 files: the
// bot stays responsive (it answers the PING that follows) because the
// requests it does not answer cost no scan, and the one it does is kept.
TEST_F(HostileFileUsers, AFloodOfListingsLeavesTheBotResponsive) {
  for (int i = 0; i < 10000; ++i) Write("file-" + std::to_string(i), 1);
  ASSERT_NO_FATAL_FAILURE(StartBot());
  std::string flood;
  for (int i = 0; i < 3000; ++i)
    flood += ":user" + std::to_string(i) + "!u@host" + std::to_string(i) + ".example PRIVMSG filebot :!files\r\n";
  server_.SendBytes(flood);
  EXPECT_TRUE(Caught("after-the-listings", 30s)) << "the bot was deaf to the server";
  EXPECT_GE(Occurrences(server_.Received(), "10000 files, page 1 of 1000"), 1u);
  EXPECT_EQ(bot_->Stop(), 0);
}

}  // namespace
