// No input makes the bot's log much larger than the input: a scripted server
// on 127.0.0.1 floods it with bare CRs, and a scripted DCC sender hands it a
// file one byte per arrival; each time the log is compared with what was sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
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
using tavlo::testing::ScriptedIrcServer;
using tavlo::testing::TempDir;
namespace fs = std::filesystem;

// Measures how far the bot's log grows while a known amount of data arrives, once for each log
// format. Both tests take the log's size, send, let the bot catch up, take the size again and
// bound the difference. RoundTrip is the barrier: the second size is read only after the bot has
// answered a PING sent after the data. In the DCC test two atomic flags hold the sender's thread
// back until the first size is known.
constexpr const char* kNick = "tavlo-bot";

// Every line before this PING has been taken in once the bot answers it.
bool RoundTrip(ScriptedIrcServer& server, const std::string& token) {
  server.Send("PING :" + token);
  // The line breaks around the PONG make the whole line match, and each call within a test uses
  // its own token, so an earlier answer cannot be taken for this one.
  return server.WaitReceived("\nPONG :" + token + "\r\n", 60s);
}

// Waits until `done` holds, or the timeout passes; returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Asks once more, so a condition that came true just at the deadline still counts.
  return done();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Zero for a log not created yet, where file_size would throw.
std::uintmax_t LogSize(const fs::path& log) { return fs::exists(log) ? fs::file_size(log) : 0; }

class LogFlood : public ::testing::TestWithParam<const char*> {
 protected:
  std::vector<std::string> Args(std::uint16_t port) const {
    return {"--host", "127.0.0.1", "--port", std::to_string(port), "--nick", kNick,
            "--download-dir", (dir_.Path() / "downloads").string()};
  }
  fs::path LogFile() const { return dir_.Path() / "bot.log"; }
  TempDir dir_;
};

TEST_P(LogFlood, TenMebibytesOfBareCarriageReturns) {
  ScriptedIrcServer server;
  BotProcess bot(Args(server.Port()), LogFile(), GetParam());
  ASSERT_TRUE(RoundTrip(server, "welcomed")) << bot.LogText();
  const auto before = LogSize(LogFile());

  // 160 chunks of 65,536 bytes make 10,485,760 bytes, so the log must grow by less than 104,857;
  // one logged byte for each CR would be a hundred times that.
  const std::string chunk(64 * 1024, '\r');
  std::uint64_t sent = 0;
  for (int i = 0; i < 160; ++i) {
    server.SendBytes(chunk);
    sent += chunk.size();
  }
  ASSERT_TRUE(RoundTrip(server, "flooded")) << "the bot still answers\n" << Joined(server.Problems());
  ASSERT_TRUE(server.Problems().empty()) << Joined(server.Problems());
  const auto grown = LogSize(LogFile()) - before;
  EXPECT_LT(grown, sent / 100) << "the log grew by " << grown << " bytes for " << sent << " bytes received";
  std::cout << "[ figures ] " << GetParam() << " log: " << sent << " bare CRs grew it by " << grown
            << " bytes; the bot's CPU time so far " << bot.CpuTime().count() << " ms\n";
  // The size limit alone would also hold for a log that dropped the blank lines silently.
  EXPECT_NE(bot.LogText().find("BlankLines"), std::string::npos) << "the blank lines are counted";
  EXPECT_EQ(bot.Stop(), 0);
}

// A lock-step sender: one byte, then a wait for its acknowledgement.
TEST_P(LogFlood, ADccSendOneByteAtATime) {
  ScriptedIrcServer server;
  BotProcess bot(Args(server.Port()), LogFile(), GetParam());
  ASSERT_TRUE(RoundTrip(server, "welcomed")) << bot.LogText();

  constexpr std::uint32_t kSize = 20000;
  // The sender starts once the log's size before the transfer is known.
  std::atomic<bool> connected{false}, go{false};
  ScriptedPeer sender({[&](PeerConnection& transfer) {
    connected.store(true);
    if (!WaitUntil([&] { return go.load(); }, 10s)) return;
    std::size_t read = 0;
    for (std::uint32_t sent = 1; sent <= kSize; ++sent) {
      if (!transfer.Send("x", 10s)) return transfer.Note("could not send byte " + std::to_string(sent));
      std::uint32_t acknowledged = 0;
      do {
        // An acknowledgement is four bytes in network order and holds the total received so far.
        // Received() is indexed from the start of the connection, so read is the offset of the
        // next one; after the third byte, totals below 3 are skipped until 3 arrives.
        if (!transfer.ReadAtLeast(read + 4, 10s))
          return transfer.Note("no acknowledgement of byte " + std::to_string(sent));
        std::memcpy(&acknowledged, transfer.Received().data() + read, 4);
        acknowledged = ntohl(acknowledged);
        read += 4;
      } while (acknowledged < sent);
    }
  }});
  server.Send(std::string(":peer!p@127.0.0.1 PRIVMSG ") + kNick + " :\x01" "DCC SEND bytes.bin " +
              std::to_string(INADDR_LOOPBACK) + " " + std::to_string(sender.Port()) + " " + std::to_string(kSize) +
              "\x01");
  ASSERT_TRUE(WaitUntil([&] { return connected.load(); }, 10s)) << bot.LogText();
  const auto before = LogSize(LogFile());
  go.store(true);
  ASSERT_TRUE(WaitUntil([&] { return sender.Finished() == 1; }, 120s)) << bot.LogText();
  ASSERT_TRUE(sender.Problems().empty()) << Joined(sender.Problems()) << bot.LogText();
  ASSERT_TRUE(RoundTrip(server, "received")) << bot.LogText();
  const auto grown = LogSize(LogFile()) - before;
  // Less than one logged byte per byte of the file, so a record for each of the 20,000 arrivals
  // would break the limit.
  EXPECT_LT(grown, kSize) << "the log grew by " << grown << " bytes for " << kSize << " bytes received";
  std::cout << "[ figures ] " << GetParam() << " log: a " << kSize << "-byte DCC SEND in 1-byte arrivals grew it by "
            << grown << " bytes\n";
  EXPECT_NE(bot.LogText().find("FileReceived"), std::string::npos) << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, LogFlood, ::testing::Values("text", "json"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
