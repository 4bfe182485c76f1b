// No input makes the bot's log much larger than the input: a scripted server
// on 127.0.0.1 floods it with bare CRs, and a scripted DCC sender hands it a
// file one byte per arrival; each time the log is compared with what was sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bot_process.hpp"
#include "line_peer.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::BotProcess;
using tavlo::testing::LineListener;
using tavlo::testing::LinePeer;
using tavlo::testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kNick = "tavlo-bot";

// The scripted server: takes the bot's registration and welcomes it.
LinePeer Welcome(LineListener& server) {
  auto bot = server.Accept(10s);
  if (!bot) throw std::runtime_error("the bot did not connect");
  if (!bot->WaitForLine([](std::string_view line) { return line.starts_with("USER "); }, 10s, false))
    throw std::runtime_error("the bot did not register");
  bot->SendLine(std::string(":irc.flood 001 ") + kNick + " :Welcome");
  return std::move(*bot);
}

// Every line before this PING has been taken in once the bot answers it.
bool RoundTrip(LinePeer& bot, const std::string& token) {
  bot.SendLine("PING :" + token);
  return bot.WaitForLine([&](std::string_view line) { return line == "PONG :" + token; }, 60s, false).has_value();
}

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
  LineListener server;
  BotProcess bot(Args(server.Port()), LogFile(), GetParam());
  LinePeer connection = Welcome(server);
  ASSERT_TRUE(RoundTrip(connection, "welcomed")) << bot.LogText();
  const auto before = LogSize(LogFile());

  const std::string chunk(64 * 1024, '\r');
  std::uint64_t sent = 0;
  for (int i = 0; i < 160; ++i) {
    ASSERT_TRUE(connection.Send(chunk));
    sent += chunk.size();
  }
  ASSERT_TRUE(RoundTrip(connection, "flooded")) << "the bot still answers";
  const auto grown = LogSize(LogFile()) - before;
  EXPECT_LT(grown, sent / 100) << "the log grew by " << grown << " bytes for " << sent << " bytes received";
  std::cout << "[ figures ] " << GetParam() << " log: " << sent << " bare CRs grew it by " << grown
            << " bytes; the bot's CPU time so far " << bot.CpuTime().count() << " ms\n";
  EXPECT_NE(bot.LogText().find("BlankLines"), std::string::npos) << "the blank lines are counted";
  EXPECT_EQ(bot.Stop(), 0);
}

// A lock-step sender: one byte, then a wait for its acknowledgement.
TEST_P(LogFlood, ADccSendOneByteAtATime) {
  LineListener server;
  BotProcess bot(Args(server.Port()), LogFile(), GetParam());
  LinePeer connection = Welcome(server);
  ASSERT_TRUE(RoundTrip(connection, "welcomed")) << bot.LogText();

  constexpr std::uint32_t kSize = 20000;
  LineListener sender;
  connection.SendLine(std::string(":peer!p@127.0.0.1 PRIVMSG ") + kNick + " :\x01" "DCC SEND bytes.bin " +
                      std::to_string(INADDR_LOOPBACK) + " " + std::to_string(sender.Port()) + " " +
                      std::to_string(kSize) + "\x01");
  auto transfer = sender.Accept(10s);
  ASSERT_TRUE(transfer) << bot.LogText();
  const auto before = LogSize(LogFile());
  for (std::uint32_t sent = 1; sent <= kSize; ++sent) {
    ASSERT_TRUE(transfer->Send("x"));
    std::uint32_t acknowledged = 0;
    do {
      const std::string ack = transfer->ReadBytes(4, 10s);
      ASSERT_EQ(ack.size(), 4u) << "no acknowledgement of byte " << sent << "\n" << bot.LogText();
      acknowledged = ntohl(*reinterpret_cast<const std::uint32_t*>(ack.data()));
    } while (acknowledged < sent);
  }
  ASSERT_TRUE(RoundTrip(connection, "received")) << bot.LogText();
  const auto grown = LogSize(LogFile()) - before;
  EXPECT_LT(grown, kSize) << "the log grew by " << grown << " bytes for " << kSize << " bytes received";
  std::cout << "[ figures ] " << GetParam() << " log: a " << kSize << "-byte DCC SEND in 1-byte arrivals grew it by "
            << grown << " bytes\n";
  EXPECT_NE(bot.LogText().find("FileReceived"), std::string::npos) << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, LogFlood, ::testing::Values("text", "json"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
