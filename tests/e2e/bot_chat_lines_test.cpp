// DCC CHAT lines as peers end them: CR LF, LF or CR alone, and a CR LF split
// between two arrivals, all read as the same lines. The test plays the IRC
// server and the peer on 127.0.0.1.
#include <gtest/gtest.h>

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
using tavlo::testing::DccOfferLine;
using tavlo::testing::Records;
using tavlo::testing::ScriptedIrcServer;
using tavlo::testing::TempDir;

struct LineEnds {
  const char* name;
  std::vector<std::string> arrivals;  // each sent on its own, a pause between
};

void PrintTo(const LineEnds& row, std::ostream* os) { *os << row.name; }

std::vector<std::string> Texts(const Records& log, const char* key, const char* value, const char* field) {
  std::vector<std::string> texts;
  for (const auto& record : log)
    if (record.contains(key) && record[key] == value) texts.push_back(record[field].get<std::string>());
  return texts;
}

class ChatLineEnds : public ::testing::TestWithParam<LineEnds> {};

TEST_P(ChatLineEnds, ReadAsTheSameLines) {
  const std::vector<std::string> arrivals = GetParam().arrivals;
  ScriptedPeer peer({[arrivals](PeerConnection& c) {
    for (const std::string& piece : arrivals) {
      if (!c.Send(piece, 5s)) return;
      std::this_thread::sleep_for(50ms);
    }
    c.ReadUntil("three\n", 10s);
  }});
  TempDir dir;
  ScriptedIrcServer server;
  BotProcess bot({"--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--nick", "tavlo-bot",
                  "--download-dir", (dir.Path() / "downloads").string()},
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Registered"}}, 10s)) << bot.LogText();
  server.Send(DccOfferLine("alice!a@client.example", "tavlo-bot",
                           "CHAT chat 2130706433 " + std::to_string(peer.Port())));
  ASSERT_TRUE(bot.WaitForRecord({{"dccSent", "three"}}, 15s)) << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);

  const Records log = bot.Read();
  const std::vector<std::string> lines{"one", "two", "three"};
  EXPECT_EQ(Texts(log, "bot", "ChatLine", "Message"), lines) << bot.LogText();
  EXPECT_EQ(Texts(log, "bot", "ChatLine", "Message").size(), 3u) << "no empty line between a CR and its LF";
  std::vector<std::string> echoed;
  for (const auto& record : log)
    if (record.contains("dccSent")) echoed.push_back(record["dccSent"].get<std::string>());
  EXPECT_EQ(echoed, lines);
  EXPECT_TRUE(peer.Problems().empty()) << ::testing::PrintToString(peer.Problems());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ChatLineEnds,
    ::testing::Values(LineEnds{"CrLf", {"one\r\ntwo\r\nthree\r\n"}}, LineEnds{"Lf", {"one\ntwo\nthree\n"}},
                      LineEnds{"CrAlone", {"one\rtwo\rthree\r"}},
                      LineEnds{"CrLfSplitBetweenArrivals", {"one\r", "\ntwo\r", "\nthree\r\n"}},
                      LineEnds{"EachLineItsOwnEnd", {"one\r\n", "two\n", "three\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
