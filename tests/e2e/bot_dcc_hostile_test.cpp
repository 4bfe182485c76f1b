// DCC peers that try to wear the bot out or point it at this machine: each
// test plays the IRC server itself and the peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bot_process.hpp"
#include "scripted_irc_server.hpp"
#include "scripted_peer.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::reliability::PeerConnection;
using tavlo::reliability::ScriptedPeer;
using tavlo::testing::BotProcess;
using tavlo::testing::Count;
using tavlo::testing::DccOfferLine;
using tavlo::testing::Find;
using tavlo::testing::Records;
using tavlo::testing::ScriptedIrcServer;
using tavlo::testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kLoopbackNumber = "2130706433";  // 127.0.0.1
const std::string kMallory = "mallory!m@evil.example";

class HostileDcc : public ::testing::Test {
 protected:
  void StartBot(std::vector<std::string> more) {
    std::vector<std::string> args{"--host", "127.0.0.1", "--port", std::to_string(server_.Port()), "--nick",
                                  "tavlo-bot", "--download-dir", Downloads().string()};
    args.insert(args.end(), more.begin(), more.end());
    bot_ = std::make_unique<BotProcess>(args, dir_.Path() / "bot.log");
    ASSERT_TRUE(bot_->WaitForRecord({{"bot", "Registered"}}, 10s))
        << bot_->LogText();
  }
  fs::path Downloads() const { return dir_.Path() / "downloads"; }
  void Offer(const std::string& from, const std::string& offer) { server_.Send(DccOfferLine(from, "tavlo-bot", offer)); }
  bool WaitLog(const nlohmann::json& pattern, std::size_t count = 1, std::chrono::milliseconds timeout = 15s) {
    return bot_->WaitForRecord(pattern, timeout, count);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (fs::exists(Downloads()))
      for (const auto& entry : fs::directory_iterator(Downloads())) names.push_back(entry.path().filename().string());
    return names;
  }

  TempDir dir_;
  ScriptedIrcServer server_;
  std::unique_ptr<BotProcess> bot_;
};

std::string SendOffer(const std::string& name, const ScriptedPeer& peer, std::uint64_t size) {
  return "SEND " + name + " " + kLoopbackNumber + " " + std::to_string(peer.Port()) + " " + std::to_string(size);
}

std::string ChatOffer(const ScriptedPeer& peer) {
  return std::string("CHAT chat ") + kLoopbackNumber + " " + std::to_string(peer.Port());
}

// A sender of `bytes` bytes that then waits for the bot to hang up.
ScriptedPeer::Script Sends(std::size_t bytes) {
  return [bytes](PeerConnection& c) {
    if (!c.Send(std::string(bytes, 'x'), 10s)) return;
    c.ReadUntil("never sent", 15s);
  };
}

// Holds the connection open, sending nothing, until the bot hangs up.
ScriptedPeer::Script Holds() {
  return [](PeerConnection& c) { c.ReadUntil("never sent", 30s); };
}

TEST_F(HostileDcc, ADripFedTransferIsDroppedAndItsFileRemoved) {
  // One byte every 100 ms keeps a 60 s idle timer from ever firing.
  ScriptedPeer dripper({[](PeerConnection& c) {
    for (int i = 0; i < 150; ++i) {
      if (!c.Send("x", 1s)) return;
      std::this_thread::sleep_for(100ms);
    }
  }});
  ASSERT_NO_FATAL_FAILURE(StartBot({"--dcc-min-rate", "100", "--dcc-rate-window", "1"}));
  Offer(kMallory, SendOffer("drip.bin", dripper, 100000));
  ASSERT_TRUE(WaitLog({{"bot", "FileIncomplete"}})) << bot_->LogText();
  const Records log = bot_->Read();
  const auto dropped = Find(log, {{"bot", "FileIncomplete"}});
  EXPECT_NE(log[*dropped]["Reason"].get<std::string>().find("slower than 100 bytes/s"), std::string::npos)
      << log[*dropped];
  EXPECT_GT(log[*dropped]["Bytes"].get<std::uint64_t>(), 0u) << "it did trickle in";
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(bot_->Stop(), 0);
}

TEST_F(HostileDcc, ABusyChatClosesAtItsLongestTime) {
  // A line every 100 ms, each echo read: a chat no idle timer would ever end.
  ScriptedPeer talker({[](PeerConnection& c) {
    const std::string line = "still here\n";
    for (std::size_t i = 1; i <= 100; ++i) {
      if (!c.Send(line, 1s) || !c.ReadAtLeast(i * line.size(), 5s)) return;
      std::this_thread::sleep_for(100ms);
    }
  }});
  ASSERT_NO_FATAL_FAILURE(StartBot({"--dcc-chat-max-seconds", "1"}));
  Offer(kMallory, ChatOffer(talker));
  ASSERT_TRUE(WaitLog({{"event", "DCC.Closed"}})) << bot_->LogText();
  const Records log = bot_->Read();
  const auto closed = Find(log, {{"event", "DCC.Closed"}});
  EXPECT_EQ(log[*closed]["Reason"], "the chat was open for its longest allowed time, 1 s (--dcc-chat-max-seconds)")
      << log[*closed];
  EXPECT_GE(Count(log, {{"bot", "ChatLine"}}), 1u) << "the chat was in use";
  EXPECT_EQ(bot_->Stop(), 0);
}

// The slot a chat held for its longest time is not taken again at once by
// the same sender (by a new nick neither); another sender gets it.
TEST_F(HostileDcc, AChatThatRanItsLongestTimeIsFollowedByACoolDown) {
  ScriptedPeer first({Holds()}), second({Holds()}), other({Holds()});
  ASSERT_NO_FATAL_FAILURE(StartBot({"--dcc-chat-max-seconds", "1", "--dcc-chat-cooldown-seconds", "60"}));
  Offer(kMallory, ChatOffer(first));
  ASSERT_TRUE(WaitLog({{"event", "DCC.Closed"}})) << bot_->LogText();
  Offer("mallory2!x@evil.example", ChatOffer(second));
  ASSERT_TRUE(WaitLog({{"bot", "DccRefused"}})) << bot_->LogText();
  Offer("alice!a@elsewhere.example", ChatOffer(other));
  ASSERT_TRUE(WaitLog({{"event", "DCC.Connected"}}, 2)) << bot_->LogText();
  const Records log = bot_->Read();
  const auto refused = Find(log, {{"bot", "DccRefused"}});
  EXPECT_NE(log[*refused]["Reason"].get<std::string>().find("(--dcc-chat-cooldown-seconds)"), std::string::npos)
      << log[*refused];
  EXPECT_EQ(Count(log, {{"bot", "AcceptingChat"}}), 2u);
  EXPECT_EQ(bot_->Stop(), 0);
  EXPECT_EQ(second.Finished(), 0) << "the refused offer was never connected to";
}

TEST_F(HostileDcc, OneSenderHoldsAtMostTwoSessions) {
  ScriptedPeer first({Holds()}), second({Holds()}), third({Holds()}), other({Holds()});
  ASSERT_NO_FATAL_FAILURE(StartBot({}));
  Offer(kMallory, ChatOffer(first));
  Offer("mallory2!x@evil.example", ChatOffer(second));  // a new nick is the same sender
  ASSERT_TRUE(WaitLog({{"event", "DCC.Connected"}}, 2)) << bot_->LogText();
  Offer(kMallory, ChatOffer(third));
  ASSERT_TRUE(WaitLog({{"bot", "DccRefused"}})) << bot_->LogText();
  Offer("alice!a@elsewhere.example", ChatOffer(other));
  ASSERT_TRUE(WaitLog({{"event", "DCC.Connected"}}, 3)) << bot_->LogText();

  const Records log = bot_->Read();
  const auto refused = Find(log, {{"bot", "DccRefused"}});
  EXPECT_NE(log[*refused]["Reason"].get<std::string>().find("this sender already has 2"), std::string::npos);
  EXPECT_EQ(Count(log, {{"bot", "DccRefused"}}), 1u);
  EXPECT_EQ(Count(log, {{"bot", "AcceptingChat"}}), 3u);
  EXPECT_EQ(bot_->Stop(), 0);
  EXPECT_EQ(third.Finished(), 0) << "the refused offer was never connected to";
}

TEST_F(HostileDcc, DownloadsStopAtTheSendersShareAndTheRunsTotal) {
  ScriptedPeer m1({Sends(1000)}), m2({Sends(1000)}), m3({Sends(5000)}), alice({Sends(1000)}), bob({Sends(1000)});
  ASSERT_NO_FATAL_FAILURE(StartBot({"--max-download-per-sender", "1600", "--max-download-total", "2600"}));

  Offer(kMallory, SendOffer("one.bin", m1, 1000));
  ASSERT_TRUE(WaitLog({{"bot", "FileReceived"}}, 1)) << bot_->LogText();
  Offer(kMallory, SendOffer("two.bin", m2, 1000));  // 2000 > 1600
  ASSERT_TRUE(WaitLog({{"bot", "DccRefused"}}, 1)) << bot_->LogText();
  // No size: what is left of the share (600 bytes) bounds it.
  Offer(kMallory, SendOffer("unsized.bin", m3, 0));
  ASSERT_TRUE(WaitLog({{"bot", "FileIncomplete"}}, 1)) << bot_->LogText();
  Offer("alice!a@elsewhere.example", SendOffer("three.bin", alice, 1000));
  ASSERT_TRUE(WaitLog({{"bot", "FileReceived"}}, 2)) << bot_->LogText();
  Offer("bob!b@third.example", SendOffer("four.bin", bob, 1000));  // 1000 + 600 + 1000 + 1000 > 2600
  ASSERT_TRUE(WaitLog({{"bot", "DccRefused"}}, 2)) << bot_->LogText();

  const Records log = bot_->Read();
  std::vector<std::string> reasons;
  for (const auto& record : log)
    if (record.value("bot", "") == "DccRefused") reasons.push_back(record["Reason"].get<std::string>());
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_NE(reasons[0].find("this sender's downloads would go beyond 1600"), std::string::npos) << reasons[0];
  EXPECT_NE(reasons[1].find("this run would go beyond 2600"), std::string::npos) << reasons[1];
  const auto cut = Find(log, {{"bot", "FileIncomplete"}});
  EXPECT_EQ(log[*cut]["Bytes"], 600) << log[*cut];
  auto files = Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"one.bin", "three.bin"}));
  EXPECT_EQ(m2.Finished(), 0);
  EXPECT_EQ(bob.Finished(), 0);
  EXPECT_EQ(bot_->Stop(), 0);
}

// A kept part belongs to its sender's host: the same nick from another host
// gets a fresh file, never the rest of someone else's; the same host under
// another nick resumes it.
TEST_F(HostileDcc, AKeptPartIsResumedOnlyByItsSendersHost) {
  ScriptedPeer cut({[](PeerConnection& c) { c.Send(std::string(400, 'a'), 10s); }});
  ScriptedPeer impostor({Sends(1000)});
  ScriptedPeer again({Holds()});
  ASSERT_NO_FATAL_FAILURE(StartBot({}));
  Offer("alice!u@alice.example", SendOffer("f.bin", cut, 1000));
  ASSERT_TRUE(WaitLog({{"bot", "FileIncomplete"}})) << bot_->LogText();
  ASSERT_TRUE(fs::exists(Downloads() / "f.bin.part"));

  Offer("alice!m@evil.example", SendOffer("f.bin", impostor, 1000));
  ASSERT_TRUE(WaitLog({{"bot", "FileReceived"}})) << bot_->LogText();
  EXPECT_EQ(Count(bot_->Read(), {{"bot", "ResumeAsked"}}), 0u) << bot_->LogText();
  EXPECT_EQ(tavlo::testing::ReadFile(Downloads() / "f.bin"), std::string(1000, 'x'));
  EXPECT_EQ(fs::file_size(Downloads() / "f.bin.part"), 400u) << "alice's part is still hers";

  Offer("alice_!u@alice.example", SendOffer("f.bin", again, 1000));
  ASSERT_TRUE(WaitLog({{"bot", "ResumeAsked"}})) << bot_->LogText();
  const Records log = bot_->Read();
  EXPECT_TRUE(Find(log, {{"bot", "ResumeAsked"}, {"Sender", "alice_"}, {"From", 400}})) << bot_->LogText();
  EXPECT_TRUE(server_.WaitReceived("DCC RESUME f.bin " + std::to_string(again.Port()) + " 400", 10s));
  EXPECT_EQ(bot_->Stop(), 0);
}

TEST_F(HostileDcc, AnOfferThatWouldFillTheDiskIsRefused) {
  ScriptedPeer peer({Sends(10)});
  // More than any disk has free.
  ASSERT_NO_FATAL_FAILURE(StartBot({"--min-free-disk", "1000000000000000000"}));
  Offer(kMallory, SendOffer("small.bin", peer, 10));
  ASSERT_TRUE(WaitLog({{"bot", "DccRefused"}})) << bot_->LogText();
  const Records log = bot_->Read();
  EXPECT_NE(log[*Find(log, {{"bot", "DccRefused"}})]["Reason"].get<std::string>().find("disk"), std::string::npos);
  EXPECT_EQ(peer.Finished(), 0);
  EXPECT_EQ(bot_->Stop(), 0);
}

TEST_F(HostileDcc, OffersToTheUnspecifiedAddressReachNoListener) {
  // Connecting to "any address" reaches this machine's own listeners: this
  // one stands for a local service a stranger would like the bot to reach.
  ScriptedPeer local({Holds(), Holds(), Holds(), Holds()});
  ASSERT_NO_FATAL_FAILURE(StartBot({}));
  const std::string port = std::to_string(local.Port());
  for (const std::string address : {"::", "0:0:0:0:0:0:0:0", "::ffff:0.0.0.0", "0"})  // "0": 0.0.0.0
    Offer(kMallory, "CHAT chat " + address + " " + port);
  ASSERT_TRUE(WaitLog({{"bot", "DccRefused"}}, 4)) << bot_->LogText();
  const Records log = bot_->Read();
  EXPECT_EQ(Count(log, {{"bot", "AcceptingChat"}}), 0u) << bot_->LogText();
  EXPECT_EQ(bot_->Stop(), 0);
  EXPECT_EQ(local.Finished(), 0) << "nothing connected to the local listener";
}

}  // namespace
