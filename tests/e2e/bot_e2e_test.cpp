// tavlo-bot as a user meets it: the real program in a private ngIRCd, with
// scripted users of python3-irc (an independent IRC library) talking to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "python_peers.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavlo::testing::BotProcess;
using tavlo::testing::BotRegistered;
using tavlo::testing::ChildProcess;
using tavlo::testing::Count;
using tavlo::testing::Find;
using tavlo::testing::NgircdServer;
using tavlo::testing::PythonIrcAvailable;
using tavlo::testing::ReadFile;
using tavlo::testing::Records;
using tavlo::testing::RunPython;
using tavlo::testing::Sha256Hex;
using tavlo::testing::TempDir;
namespace fs = std::filesystem;

const std::string kChannel = "#tavlo-e2e";
const std::string kSource = TAVLO_SOURCE_DIR;

std::vector<std::string> BotArgs(const NgircdServer& server, const TempDir& dir, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--host", server.Host(), "--port", std::to_string(server.Port()),
                                "--channel", kChannel, "--download-dir", (dir.Path() / "downloads").string(),
                                "--state", (dir.Path() / "state.json").string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The bot's own JOIN of the channel, as the server echoes it.
std::size_t OwnJoins(const Records& records, const std::string& nick) {
  std::size_t joins = 0;
  for (const auto& record : records) {
    if (record.value("event", "") != "RawData") continue;
    const std::string line = record.value("RawData", "");
    if (line.starts_with(":" + nick + "!") && line.find(" JOIN ") != std::string::npos &&
        line.find(kChannel) != std::string::npos)
      ++joins;
  }
  return joins;
}

std::optional<std::size_t> FindSentStartingWith(const Records& records, const std::string& prefix, std::size_t from) {
  for (std::size_t i = from; i < records.size(); ++i)
    if (records[i].contains("sent") && records[i]["sent"].get<std::string>().starts_with(prefix)) return i;
  return std::nullopt;
}

struct SenderStyle {
  const char* name;
  int chunk;
  int window;  // 0: wait for each chunk's acknowledgement
  int size;
};

void PrintTo(const SenderStyle& s, std::ostream* os) { *os << s.name; }

class ScriptedUser : public ::testing::TestWithParam<SenderStyle> {};

TEST_P(ScriptedUser, GetsEveryAnswerAndTheWholeFile) {
  SKIP_WITHOUT_PEERS();
  const SenderStyle style = GetParam();
  TempDir dir;
  NgircdServer server;
  BotProcess bot(BotArgs(server, dir, {"--nick", "tavlo-bot"}), dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitFor([](const Records& r) { return OwnJoins(r, "tavlo-bot") == 1; }, 10s)) << bot.LogText();

  const int user = RunPython({kSource + "/scripts/demo_user.py", "--port", std::to_string(server.Port()), "--bot",
                              "tavlo-bot", "--channel", kChannel, "--work-dir", dir.Path().string(), "--report",
                              (dir.Path() / "report.json").string(), "--chunk", std::to_string(style.chunk),
                              "--window", std::to_string(style.window), "--file-size", std::to_string(style.size),
                              "--timeout", "20"},
                             dir.Path() / "user.log", 90s);
  ASSERT_EQ(user, 0) << ReadFile(dir.Path() / "user.log") << "\n--- bot log ---\n" << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0) << "a clean exit on SIGTERM";
  const Records log = bot.Read();

  // Registered, then joined.
  const auto registered = Find(log, {{"bot", "Registered"}, {"Nick", "tavlo-bot"}, {"Server", server.Name()}});
  ASSERT_TRUE(registered);
  EXPECT_TRUE(Find(log, {{"sent", "JOIN " + kChannel}}, *registered));

  // Each question, then its answer.
  const auto ping = Find(log, {{"event", "ChannelChat"}, {"Sender", "demo-user"}, {"Channel", kChannel},
                               {"Message", "!ping"}});
  ASSERT_TRUE(ping);
  EXPECT_TRUE(Find(log, {{"sent", "PRIVMSG " + kChannel + " :pong"}}, *ping));
  const auto echo = Find(log, {{"event", "ChannelChat"}, {"Message", "!echo Tavlo says hi"}});
  ASSERT_TRUE(echo);
  EXPECT_TRUE(Find(log, {{"sent", "PRIVMSG " + kChannel + " :Tavlo says hi"}}, *echo));
  const auto version = Find(log, {{"event", "CTCP"}, {"Sender", "demo-user"}, {"Message", "\x01VERSION\x01"}});
  ASSERT_TRUE(version);
  EXPECT_TRUE(FindSentStartingWith(log, "NOTICE demo-user :\x01VERSION tavlo-bot ", *version));

  // The DCC CHAT line came back.
  const auto chat = Find(log, {{"event", "RequestDCC"}, {"RequestType", "DCC_CHAT"}, {"IP", "127.0.0.1"}});
  ASSERT_TRUE(chat);
  const auto line = Find(log, {{"bot", "ChatLine"}, {"Message", "hello over DCC"}}, *chat);
  ASSERT_TRUE(line);
  EXPECT_TRUE(Find(log, {{"dccSent", "hello over DCC"}}, *line));

  // The DCC SEND arrived whole, under its own name.
  const json report = json::parse(ReadFile(dir.Path() / "report.json"));
  const auto offer = Find(log, {{"event", "RequestDCC"}, {"RequestType", "DCC_RECV"}, {"File", "tavlo-demo.bin"},
                                {"FileSize", style.size}});
  ASSERT_TRUE(offer);
  EXPECT_TRUE(Find(log, {{"bot", "FileReceived"}, {"Bytes", style.size}}, *offer));
  EXPECT_FALSE(Find(log, {{"bot", "FileIncomplete"}}));
  const fs::path received = dir.Path() / "downloads" / "tavlo-demo.bin";
  ASSERT_TRUE(fs::exists(received));
  EXPECT_EQ(fs::file_size(received), static_cast<std::uintmax_t>(style.size));
  EXPECT_EQ(Sha256Hex(received), report.at("sha256").get<std::string>());

  // Left politely, and saved what it was given.
  EXPECT_TRUE(Find(log, {{"sent", "QUIT :tavlo-bot is leaving"}}));
  const json state = json::parse(ReadFile(dir.Path() / "state.json"));
  EXPECT_EQ(state.at("Nick"), "tavlo-bot");
  EXPECT_EQ(state.at("Host"), "127.0.0.1");
  EXPECT_EQ(state.at("Port"), std::to_string(server.Port()));
  EXPECT_EQ(state.at("Channels"), kChannel);
}

// A sender that streams ahead of the acknowledgements, and one that waits for
// each: the second is the one a receiver that closes after its first
// acknowledgement would fail.
INSTANTIATE_TEST_SUITE_P(Senders, ScriptedUser,
                         ::testing::Values(SenderStyle{"Windowed", 64 * 1024, 1024 * 1024, 3 * 1024 * 1024 + 12345},
                                           SenderStyle{"LockStep", 1024, 0, 256 * 1024 + 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BotReconnect, RejoinsWhenTheServerComesBack) {
  SKIP_WITHOUT_PEERS();
  TempDir dir;
  NgircdServer server;
  BotProcess bot(BotArgs(server, dir, {"--nick", "tavlo-bot"}), dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitFor([](const Records& r) { return OwnJoins(r, "tavlo-bot") == 1; }, 10s)) << bot.LogText();

  server.Stop();
  ASSERT_TRUE(bot.WaitForRecord({{"event", "ConnectionClosed"}}, 10s))
      << bot.LogText();
  // While the server is away every attempt fails, and the waits grow.
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Reconnecting"}}, 20s, 3))
      << bot.LogText();
  std::vector<std::int64_t> delays;
  for (const auto& record : bot.Read())
    if (record.value("bot", "") == "Reconnecting") delays.push_back(record.at("DelayMs").get<std::int64_t>());
  ASSERT_GE(delays.size(), 3u);
  EXPECT_EQ(std::vector<std::int64_t>(delays.begin(), delays.begin() + 3), (std::vector<std::int64_t>{1000, 2000, 4000}));

  server.Start();
  ASSERT_TRUE(bot.WaitFor([](const Records& r) { return OwnJoins(r, "tavlo-bot") == 2; }, 30s)) << bot.LogText();
  EXPECT_TRUE(bot.Running());
  EXPECT_EQ(bot.Stop(), 0);
}

TEST(BotNick, TakesAnotherNickWhileItsOwnIsInUse) {
  SKIP_WITHOUT_PEERS();
  TempDir dir;
  NgircdServer server;
  // Someone holds the nick and its first stand-in, so the bot has to try twice.
  ChildProcess holder({"/usr/bin/python3", kSource + "/tests/peers/bot_peer.py", "hold-nick", "--port",
                       std::to_string(server.Port()), "--nick", "tavlo-bot", "--nick", "tavlo-bo_"},
                      (dir.Path() / "holder.log").string());
  const auto holding = [&] { return ReadFile(dir.Path() / "holder.log").find("holding") != std::string::npos; };
  for (int i = 0; i < 500 && !holding(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(holding()) << ReadFile(dir.Path() / "holder.log");

  BotProcess bot(BotArgs(server, dir, {"--nick", "tavlo-bot"}), dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitFor([](const Records& r) { return OwnJoins(r, "tavlo-b_2") == 1; }, 10s)) << bot.LogText();
  const Records log = bot.Read();
  const auto first = Find(log, {{"event", "Error"}, {"Number", 433}});
  ASSERT_TRUE(first);
  const auto retry = Find(log, {{"sent", "NICK tavlo-bo_"}}, *first);
  ASSERT_TRUE(retry);
  const auto second = Find(log, {{"event", "Error"}, {"Number", 433}}, *retry);
  ASSERT_TRUE(second);
  EXPECT_TRUE(Find(log, {{"sent", "NICK tavlo-b_2"}}, *second));
  EXPECT_TRUE(Find(log, {{"bot", "Registered"}, {"Nick", "tavlo-b_2"}}));

  EXPECT_EQ(bot.Stop(), 0);
  EXPECT_EQ(json::parse(ReadFile(dir.Path() / "state.json")).at("Nick"), "tavlo-bot")
      << "the saved nick is the one asked for, not the stand-in";
}

TEST(BotUnsafeInput, PeersChooseNeitherThePathNorTheSizeNorTheCommands) {
  SKIP_WITHOUT_PEERS();
  TempDir dir;
  NgircdServer server;
  const fs::path downloads = dir.Path() / "inner" / "downloads";
  BotProcess bot({"--host", server.Host(), "--port", std::to_string(server.Port()), "--nick", "tavlo-bot",
                  "--download-dir", downloads.string(), "--max-file-size", "1000000"},
                 dir.Path() / "bot.log");
  ASSERT_TRUE(BotRegistered(bot));

  const int peer = RunPython({kSource + "/tests/peers/bot_peer.py", "hostile", "--port", std::to_string(server.Port()),
                              "--bot", "tavlo-bot"},
                             dir.Path() / "peer.log", 90s);
  EXPECT_EQ(peer, 0) << ReadFile(dir.Path() / "peer.log") << "\n--- bot log ---\n" << bot.LogText();
  EXPECT_TRUE(bot.Running());
  EXPECT_EQ(bot.Stop(), 0);

  // Two files, both inside the download folder, the second numbered, each as
  // long as its offer said.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(downloads)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hidden name", "hidden name-1"}));
  EXPECT_EQ(ReadFile(downloads / "hidden name"), std::string(1000, 'A'));
  EXPECT_EQ(ReadFile(downloads / "hidden name-1"), std::string(10, 'B'));
  EXPECT_FALSE(fs::exists(dir.Path() / "outside"));
  EXPECT_FALSE(fs::exists(dir.Path() / "inner" / "outside"));

  const Records log = bot.Read();
  EXPECT_TRUE(Find(log, {{"bot", "ChatLineTooLong"}}));
  EXPECT_EQ(Count(log, {{"bot", "DccRefused"}}), 2u) << "a system port, and a file over --max-file-size";
  EXPECT_TRUE(Find(log, {{"sent", "PRIVMSG mallory :ACTION hax"}}));
}

}  // namespace
