// How tavlo-bot leaves: lines waiting for the flood budget go before its
// QUIT, its log says "sent" only for what went, SIGHUP is a polite stop, and
// a --state file it could not use is refused before anything starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bot_process.hpp"
#include "scripted_irc_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavlo::testing::BotProcess;
using tavlo::testing::Find;
using tavlo::testing::ReadFile;
using tavlo::testing::Records;
using tavlo::testing::ScriptedIrcServer;
using tavlo::testing::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> BotArgs(const ScriptedIrcServer& server, const TempDir& dir, std::vector<std::string> more) {
  std::vector<std::string> args{"--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--nick", "tavlo-bot",
                                "--state", (dir.Path() / "state.json").string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Waits until the bot has done everything its welcome made it do: a PING the
// server sends now is answered after that, and ahead of any waiting line.
void SettleAfterWelcome(ScriptedIrcServer& server) {
  server.Send("PING :settled");
  ASSERT_TRUE(server.WaitReceived("PONG :settled", 10s)) << server.Received();
}

std::vector<std::string> SentRecords(const Records& records) {
  std::vector<std::string> sent;
  for (const auto& record : records)
    if (record.contains("sent")) sent.push_back(record["sent"].get<std::string>());
  return sent;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(BotExit, SendsEveryWaitingLineBeforeItsQuitAndLogsEachWhenItGoes) {
  TempDir dir;
  ScriptedIrcServer server;
  // One line per hour after the first: the joins wait in the queue.
  BotProcess bot(BotArgs(server, dir, {"--channel", "#a", "--channel", "#b", "--channel", "#c", "--flood-burst", "1",
                                       "--flood-interval-ms", "3600000"}),
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Registered"}}, 10s)) << bot.LogText();
  SettleAfterWelcome(server);

  // While they wait, the log does not claim them sent.
  const std::string before = server.Received();
  const auto sentBefore = SentRecords(bot.Read());
  for (const std::string channel : {"#a", "#b", "#c"}) {
    const std::string join = "JOIN " + std::string(channel);
    EXPECT_EQ(Contains(sentBefore, join), before.find(join + "\r\n") != std::string::npos)
        << join << "\n--- server got ---\n" << before << "--- bot log ---\n" << bot.LogText();
  }
  ASSERT_EQ(before.find("JOIN #c"), std::string::npos) << "the queue must hold lines for this test";

  EXPECT_EQ(bot.Stop(), 0);
  const std::string after = server.Received();
  const std::size_t a = after.find("JOIN #a\r\n"), b = after.find("JOIN #b\r\n"), c = after.find("JOIN #c\r\n");
  const std::size_t quit = after.find("QUIT :");
  ASSERT_NE(quit, std::string::npos) << after;
  ASSERT_NE(a, std::string::npos) << after;
  ASSERT_NE(b, std::string::npos) << after;
  ASSERT_NE(c, std::string::npos) << after;
  EXPECT_TRUE(a < b && b < c && c < quit) << "in order, and before the QUIT:\n" << after;

  const Records log = bot.Read();
  const auto queued = Find(log, {{"bot", "SendingQueuedLines"}});
  ASSERT_TRUE(queued) << bot.LogText();
  const auto lastJoin = Find(log, {{"sent", "JOIN #c"}}, *queued);
  ASSERT_TRUE(lastJoin) << bot.LogText();
  EXPECT_TRUE(Find(log, {{"sent", "QUIT :tavlo-bot is leaving"}}, *lastJoin));
}

TEST(BotExit, SighupLeavesLikeSigterm) {
  TempDir dir;
  ScriptedIrcServer server;
  BotProcess bot(BotArgs(server, dir, {"--channel", "#a"}), dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Registered"}}, 10s)) << bot.LogText();
  SettleAfterWelcome(server);

  EXPECT_EQ(bot.Stop(10s, SIGHUP), 0) << bot.LogText();
  EXPECT_NE(server.Received().find("QUIT :tavlo-bot is leaving\r\n"), std::string::npos) << server.Received();
  EXPECT_TRUE(Find(bot.Read(), {{"bot", "Stopping"}, {"Reason", "SIGHUP"}})) << bot.LogText();
  const json state = json::parse(ReadFile(dir.Path() / "state.json"));
  EXPECT_EQ(state.at("Channels"), "#a");
  EXPECT_EQ(state.at("Port"), std::to_string(server.Port()));
}

// Each case names a --state that cannot be used; the bot must say so at once
// (no server is needed to find out) and leave the path as it was.
struct StateCase {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;
  std::string mentions;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class UnusableState : public ::testing::TestWithParam<StateCase> {};

TEST_P(UnusableState, IsRefusedBeforeConnecting) {
  TempDir dir;
  const fs::path state = GetParam().make(dir.Path());
  const auto linkBefore = fs::symlink_status(state).type();
  // Port 1 on loopback: were the bot to get as far as connecting, it would
  // keep retrying and the wait below would time out.
  BotProcess bot({"--host", "127.0.0.1", "--port", "1", "--state", state.string()}, dir.Path() / "bot.log");
  EXPECT_EQ(bot.Wait(10s), 1) << bot.LogText();
  const std::string output = bot.LogText();
  EXPECT_NE(output.find(GetParam().mentions), std::string::npos) << output;
  EXPECT_EQ(output.find("Connecting"), std::string::npos) << output;
  EXPECT_EQ(fs::symlink_status(state).type(), linkBefore) << "the path is left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableState,
    ::testing::Values(
        StateCase{"DanglingLink",
                  [](const fs::path& dir) {
                    fs::create_symlink(dir / "nowhere" / "state.json", dir / "link.json");
                    return dir / "link.json";
                  },
                  "symbolic link to nothing"},
        StateCase{"Device", [](const fs::path&) { return fs::path("/dev/zero"); }, "not a regular file"},
        StateCase{"LinkToDevice",
                  [](const fs::path& dir) {
                    fs::create_symlink("/dev/zero", dir / "zero.json");
                    return dir / "zero.json";
                  },
                  "not a regular file"},
        StateCase{"Fifo",
                  [](const fs::path& dir) {
                    ::mkfifo((dir / "fifo.json").c_str(), 0600);
                    return dir / "fifo.json";
                  },
                  "not a regular file"},
        StateCase{"TooLarge",
                  [](const fs::path& dir) {
                    std::ofstream(dir / "big.json") << "{\"Nick\":\"" << std::string(2 << 20, 'n') << "\"}";
                    return dir / "big.json";
                  },
                  "too large"},
        StateCase{"MissingFolder", [](const fs::path& dir) { return dir / "no-such-folder" / "state.json"; },
                  "does not exist"},
        StateCase{"FolderIsAFile",
                  [](const fs::path& dir) {
                    std::ofstream(dir / "plain");
                    return dir / "plain" / "state.json";
                  },
                  "does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// A --config that is not a regular file of at most 1 MiB ends the bot at
// once with a message, as an unusable --state does: not read for ever
// (/dev/urandom), not waited on (a FIFO without a writer), not taken whole.
class UnusableConfig : public ::testing::TestWithParam<StateCase> {};

TEST_P(UnusableConfig, IsRefusedBeforeAnythingStarts) {
  TempDir dir;
  const fs::path config = GetParam().make(dir.Path());
  BotProcess bot({"--host", "127.0.0.1", "--port", "1", "--config", config.string()}, dir.Path() / "bot.log");
  EXPECT_EQ(bot.Wait(10s), 1) << bot.LogText();
  const std::string output = bot.LogText();
  EXPECT_NE(output.find("--config \"" + config.string() + "\": " + GetParam().mentions), std::string::npos) << output;
  EXPECT_EQ(output.find("Connecting"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableConfig,
    ::testing::Values(
        StateCase{"EndlessDevice", [](const fs::path&) { return fs::path("/dev/urandom"); }, "not a regular file"},
        StateCase{"LinkToDevice",
                  [](const fs::path& dir) {
                    fs::create_symlink("/dev/zero", dir / "zero.toml");
                    return dir / "zero.toml";
                  },
                  "not a regular file"},
        StateCase{"Fifo",
                  [](const fs::path& dir) {
                    ::mkfifo((dir / "fifo.toml").c_str(), 0600);
                    return dir / "fifo.toml";
                  },
                  "not a regular file"},
        StateCase{"Folder", [](const fs::path& dir) { return dir; }, "not a regular file"},
        StateCase{"OneByteTooLarge",
                  [](const fs::path& dir) {
                    std::ofstream(dir / "big.toml") << std::string((1 << 20) - 1, '#') << "\n#";
                    return dir / "big.toml";
                  },
                  "too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BotState, ALinkToAStateFileIsKeptAndItsTargetSaved) {
  TempDir dir;
  fs::create_directories(dir.Path() / "real");
  const fs::path target = dir.Path() / "real" / "state.json";
  std::ofstream(target) << R"({"Nick":"saved-nick"})";
  fs::create_symlink(target, dir.Path() / "link.json");
  ScriptedIrcServer server;
  BotProcess bot({"--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--state",
                  (dir.Path() / "link.json").string()},
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Registered"}}, 10s)) << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0) << bot.LogText();
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.json"));
  const json state = json::parse(ReadFile(target));
  EXPECT_EQ(state.at("Nick"), "saved-nick");
  EXPECT_EQ(state.at("Port"), std::to_string(server.Port()));
}

}  // namespace
