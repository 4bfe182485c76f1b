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
#include "scripted_peer.hpp"
#include "tavlo/dcc_acknowledgement.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::reliability::PeerConnection;
using tavlo::reliability::ScriptedPeer;
using tavlo::testing::BotProcess;
using tavlo::testing::Count;
using tavlo::testing::Find;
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

// The same flood under flood control: what the one ACCEPT costs the queue
// leaves everyone else answered at once, not an hour on.
TEST_F(HostileFileUsers, AResumeFloodUnderFloodControlKeepsOthersAnswered) {
  Write("a.bin", 1000);
  ASSERT_NO_FATAL_FAILURE(StartBot({"--flood-control", "--flood-burst", "5", "--flood-interval-ms", "500"}));
  Say("alice!u@alice.example", "!get a.bin");
  const std::string port = OfferedPort("a.bin");
  ASSERT_FALSE(port.empty()) << bot_->LogText();
  std::string flood;
  for (int i = 0; i < 5000; ++i)
    flood += ":alice!u@alice.example PRIVMSG filebot :\x01" "DCC RESUME a.bin " + port + " 7\x01\r\n";
  server_.SendBytes(flood);
  Say("bob!b@bob.example", "!ping");
  EXPECT_TRUE(server_.WaitReceived("PRIVMSG bob :pong", 10s)) << server_.Received().substr(0, 2000);
  EXPECT_EQ(Occurrences(server_.Received(), "DCC ACCEPT"), 1u);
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

// A receiver that acknowledges one byte every 100 ms keeps the stall
// timeout from ever firing; the minimum rate ends the send and the slot goes
// to the next request. (A passive offer: the bot connects to this peer.)
TEST_F(HostileFileUsers, ATrickleOfAcknowledgementsLosesTheSlot) {
  Write("a.bin", 200000);
  ScriptedPeer trickler({[](PeerConnection& c) {
    if (!c.ReadAtLeast(1, 10s)) return;
    for (std::uint64_t acked = 1; acked <= 100; ++acked) {
      const auto count = tavlo::DccAcknowledgement(acked);
      if (!c.Send(std::string_view(reinterpret_cast<const char*>(count.data()), count.size()), 1s)) return;
      c.ReadAtLeast(c.Received().size() + 1, 100ms);  // reads on meanwhile, as a receiver would
    }
  }});
  ASSERT_NO_FATAL_FAILURE(StartBot({"--serve-passive", "--serve-slots", "1", "--serve-min-rate", "1000",
                                    "--serve-rate-window", "1"}));
  Say("slow!u@slow.example", "!get a.bin");
  ASSERT_TRUE(server_.WaitReceived("DCC SEND a.bin 2130706433 0 200000 ", 10s)) << bot_->LogText();
  Say("next!u@next.example", "!get a.bin");  // waits for the slot
  ASSERT_TRUE(bot_->WaitForRecord({{"bot", "ServeQueued"}}, 10s)) << bot_->LogText();
  const std::string received = server_.Received();
  const std::size_t at = received.find("DCC SEND a.bin 2130706433 0 200000 ") + 35;
  const std::string token = received.substr(at, received.find('', at) - at);
  server_.Send(":slow!u@slow.example PRIVMSG filebot :" "DCC SEND a.bin 2130706433 " +
               std::to_string(trickler.Port()) + " 200000 " + token + "");
  ASSERT_TRUE(bot_->WaitForRecord({{"bot", "ServeFailed"}}, 15s)) << bot_->LogText();
  ASSERT_TRUE(bot_->WaitForRecord({{"bot", "ServeOffered"}, {"Nick", "next"}}, 10s)) << bot_->LogText();
  const Records log = bot_->Read();
  const auto failed = Find(log, {{"bot", "ServeFailed"}});
  EXPECT_EQ(log[*failed]["Reason"], "slower than 1000 bytes/s over 1000 ms (--serve-min-rate)") << log[*failed];
  EXPECT_LT(log[*failed]["Acknowledged"].get<std::uint64_t>(), 1000u);
  EXPECT_EQ(bot_->Stop(), 0);
}

}  // namespace
