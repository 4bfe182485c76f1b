// tavlo-bot --serve-dir in a private ngIRCd, with python3-irc users fetching
// files (and taking the bot's chat offer): 20 MiB and a name with spaces arrive whole (SHA-256), names that
// lead out of the folder are refused, and a transfer cut at a random byte is
// resumed to the same SHA-256.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "irssi_user.hpp"
#include "python_peers.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavlo::testing::BotProcess;
using tavlo::testing::BotRegistered;
using tavlo::testing::Find;
using tavlo::testing::IrssiUser;
using tavlo::testing::NgircdServer;
using tavlo::testing::PythonIrcAvailable;
using tavlo::testing::ReadFile;
using tavlo::testing::Records;
using tavlo::testing::RunPython;
using tavlo::testing::Sha256Hex;
using tavlo::testing::TempDir;
namespace fs = std::filesystem;

const std::string kSource = TAVLO_SOURCE_DIR;

void WriteRandom(const fs::path& path, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << bytes;
}

class FileServerE2e : public ::testing::Test {
 protected:
  void StartBot(std::vector<std::string> more = {}) {
    fs::create_directories(served());
    fs::create_directories(fetched());
    std::vector<std::string> args{"--host", server.Host(), "--port", std::to_string(server.Port()), "--nick",
                                  "filebot", "--download-dir", (dir.Path() / "downloads").string(), "--serve-dir",
                                  served().string(), "--dcc-address", "127.0.0.1"};
    args.insert(args.end(), more.begin(), more.end());
    bot = std::make_unique<BotProcess>(args, dir.Path() / "bot.log");
    ASSERT_TRUE(BotRegistered(*bot));
  }
  int Getter(std::vector<std::string> more) {
    std::vector<std::string> args{kSource + "/tests/peers/file_getter.py", "--port", std::to_string(server.Port()),
                                  "--bot", "filebot", "--work-dir", fetched().string(), "--report",
                                  (dir.Path() / "report.json").string(), "--timeout", "20"};
    args.insert(args.end(), more.begin(), more.end());
    return RunPython(args, dir.Path() / "getter.log", 150s);
  }
  json Report() { return json::parse(ReadFile(dir.Path() / "report.json")); }
  std::string Logs() { return ReadFile(dir.Path() / "getter.log") + "\n--- bot log ---\n" + bot->LogText(); }
  fs::path served() const { return dir.Path() / "served"; }
  fs::path fetched() const { return dir.Path() / "fetched"; }

  TempDir dir;
  NgircdServer server;
  std::unique_ptr<BotProcess> bot;
};

TEST_F(FileServerE2e, APythonIrcUserGetsWholeFilesAndNothingOutsideTheFolder) {
  SKIP_WITHOUT_PEERS();
  fs::create_directories(served());
  WriteRandom(served() / "big.bin", 20 << 20, 1);
  WriteRandom(served() / "name with spaces.txt", 100000, 2);
  WriteRandom(served() / ".hidden", 10, 3);
  WriteRandom(dir.Path() / "outside.txt", 10, 4);
  fs::create_symlink(dir.Path() / "outside.txt", served() / "escape.txt");
  StartBot();

  const int code = Getter({"--chat", "--get", "big.bin", "--get", "name with spaces.txt", "--refused", "../outside.txt",
                           "--refused", ".hidden", "--refused", "escape.txt", "--refused", "/etc/passwd"});
  ASSERT_EQ(code, 0) << Logs();
  const json report = Report();
  for (const char* name : {"big.bin", "name with spaces.txt"}) {
    EXPECT_EQ(report["files"][name]["sha256"], Sha256Hex(served() / name)) << name;
    EXPECT_EQ(report["files"][name]["resumedAt"], 0) << name;
  }
  // The bot's own chat offer: its greeting, then our line back.
  EXPECT_EQ(report["chat"], json::array({"Hello getter, tavlo-bot here: every line comes back.",
                                         "hello over the bot's own offer"}));
  for (const auto& [name, answer] : report["refused"].items())
    EXPECT_EQ(answer, "There is no file of that name; !files lists them.") << name;
  EXPECT_EQ(bot->Stop(), 0);
  const Records log = bot->Read();
  EXPECT_TRUE(Find(log, {{"bot", "ServeDone"}, {"File", "big.bin"}, {"Bytes", 20 << 20}}));
  EXPECT_TRUE(Find(log, {{"bot", "ServeDone"}, {"File", "name with spaces.txt"}}));
}

TEST_F(FileServerE2e, ATransferCutAtARandomByteIsResumed) {
  SKIP_WITHOUT_PEERS();
  fs::create_directories(served());
  const std::size_t size = 5 << 20;
  WriteRandom(served() / "resume me.bin", size, 5);
  StartBot();
  std::random_device seed;
  const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, size - 1)(seed);

  const int code = Getter({"--get", "resume me.bin", "--interrupt-at", std::to_string(cut)});
  ASSERT_EQ(code, 0) << "cut at " << cut << "\n" << Logs();
  const json report = Report();
  EXPECT_EQ(report["files"]["resume me.bin"]["sha256"], Sha256Hex(served() / "resume me.bin")) << "cut at " << cut;
  EXPECT_EQ(report["files"]["resume me.bin"]["resumedAt"], cut);
  EXPECT_EQ(bot->Stop(), 0);
  const Records log = bot->Read();
  EXPECT_TRUE(Find(log, {{"bot", "ServeResumed"}, {"From", cut}})) << bot->LogText();
  EXPECT_TRUE(Find(log, {{"bot", "ServeDone"}, {"File", "resume me.bin"}}));
}

TEST_F(FileServerE2e, PassiveOffersAreAnsweredAndResumedInTheTokenForm) {
  SKIP_WITHOUT_PEERS();
  fs::create_directories(served());
  const std::size_t size = 2 << 20;
  WriteRandom(served() / "behind nat.bin", size, 6);
  StartBot({"--serve-passive"});
  std::random_device seed;
  const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, size - 1)(seed);

  const int code = Getter({"--get", "behind nat.bin", "--interrupt-at", std::to_string(cut)});
  ASSERT_EQ(code, 0) << "cut at " << cut << "\n" << Logs();
  const json report = Report();
  EXPECT_TRUE(report.value("passive", false));
  EXPECT_EQ(report["files"]["behind nat.bin"]["sha256"], Sha256Hex(served() / "behind nat.bin")) << "cut at " << cut;
  EXPECT_EQ(bot->Stop(), 0);
  const Records log = bot->Read();
  EXPECT_TRUE(Find(log, {{"bot", "ServePassiveAnswer"}, {"Address", "127.0.0.1"}}));
  EXPECT_TRUE(Find(log, {{"bot", "ServeResumed"}, {"From", cut}}));
  // The answer is no file to receive.
  EXPECT_TRUE(!fs::exists(dir.Path() / "downloads") || fs::is_empty(dir.Path() / "downloads"));
}


// The user of the issue: irssi types "!get", takes the offer, and gets the
// file whole; with part of it already there, irssi resumes and the result
// is the same file. Then it takes the bot's chat offer and says a line.
TEST_F(FileServerE2e, AnIrssiUserGetsAFileResumesAPartOneAndChats) {
  if (!NgircdServer::Available() || !IrssiUser::Available()) GTEST_SKIP() << "needs ngircd, irssi and tmux";
  fs::create_directories(served());
  WriteRandom(served() / "irssi file.bin", 20 << 20, 8);
  WriteRandom(served() / "part.bin", 3 << 20, 9);
  StartBot();
  // What an earlier, interrupted transfer left, cut at a random byte.
  std::random_device seed;
  const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, (3 << 20) - 1)(seed);
  {
    const std::string whole = ReadFile(served() / "part.bin");
    std::ofstream(fetched() / "part.bin", std::ios::binary) << whole.substr(0, cut);
  }

  IrssiUser irssi(dir.Path() / "irssi", server.Port(), "irssiuser", fetched());
  ASSERT_TRUE(irssi.WaitRegistered(15s)) << irssi.Screen();
  const auto done = [&](const char* file) {
    return bot->WaitForRecord({{"bot", "ServeDone"}, {"File", file}}, 60s);
  };
  irssi.Type("/msg filebot !get irssi file.bin");
  ASSERT_TRUE(done("irssi file.bin")) << irssi.Screen() << bot->LogText();
  irssi.Type("/msg filebot !get part.bin");
  ASSERT_TRUE(done("part.bin")) << "cut at " << cut << "\n" << irssi.Screen() << bot->LogText();

  // irssi closes its file once the last byte is in; the log comes first.
  const auto whole = [&](const char* name) {
    for (int i = 0; i < 100 && fs::file_size(fetched() / name) < fs::file_size(served() / name); ++i)
      std::this_thread::sleep_for(50ms);
    return Sha256Hex(fetched() / name) == Sha256Hex(served() / name);
  };
  EXPECT_TRUE(whole("irssi file.bin"));
  EXPECT_TRUE(whole("part.bin")) << "cut at " << cut;
  EXPECT_TRUE(Find(bot->Read(), {{"bot", "ServeResumed"}, {"From", cut}})) << bot->LogText();

  // irssi as the partner of the bot's chat offer.
  irssi.Type("/msg filebot !chat");
  ASSERT_TRUE(bot->WaitForRecord({{"bot", "ChatOfferConnected"}}, 20s))
      << irssi.Screen() << bot->LogText();
  irssi.Type("/msg =filebot hello from irssi");
  EXPECT_TRUE(bot->WaitForRecord({{"bot", "ChatOfferLine"}, {"Message", "hello from irssi"}}, 20s))
      << irssi.Screen() << bot->LogText();
  EXPECT_EQ(bot->Stop(), 0);
}


bool WeechatAvailable() { return ::access("/usr/bin/weechat-headless", X_OK) == 0; }

// weechat 3.8, headless: once welcomed it asks for a file of which it holds
// a part already (cut at a random byte), resumes it by itself, and the result
// is the whole file.
TEST_F(FileServerE2e, AWeechatUserResumesAFileCutAtARandomByte) {
  if (!NgircdServer::Available() || !WeechatAvailable()) GTEST_SKIP() << "needs ngircd and weechat-headless";
  fs::create_directories(served());
  const std::size_t size = 20 << 20;
  WriteRandom(served() / "wee file.bin", size, 10);
  StartBot();
  std::random_device seed;
  const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, size - 1)(seed);
  // weechat keeps an unfinished download under a ".part" name, and resumes that.
  std::ofstream(fetched() / "wee file.bin.part", std::ios::binary)
      << ReadFile(served() / "wee file.bin").substr(0, cut);

  const fs::path home = dir.Path() / "weechat";
  fs::create_directories(home);
  // Each -r command is one setting; the server's command runs once it is welcomed.
  const std::string commands =
      "/set xfer.file.auto_accept_files on;/set xfer.file.auto_resume on;/set xfer.file.use_nick_in_filename off;"
      "/set xfer.file.convert_spaces off;/set xfer.file.download_path " + fetched().string() +
      ";/server add test 127.0.0.1/" + std::to_string(server.Port()) +
      " -notls -nicks=weeuser;/set irc.server.test.command \"/msg filebot !get wee file.bin\";/connect test";
  tavlo::testing::ChildProcess weechat({"weechat-headless", "--dir", home.string(), "-r", commands},
                                       (dir.Path() / "weechat.out").string());
  ASSERT_TRUE(bot->WaitForRecord({{"bot", "ServeDone"}, {"File", "wee file.bin"}}, 60s))
      << "cut at " << cut << "\n" << bot->LogText();
  for (int i = 0; i < 100 && !fs::exists(fetched() / "wee file.bin"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sha256Hex(fetched() / "wee file.bin"), Sha256Hex(served() / "wee file.bin")) << "cut at " << cut;
  EXPECT_TRUE(Find(bot->Read(), {{"bot", "ServeResumed"}, {"From", cut}})) << bot->LogText();
  weechat.Terminate();
  EXPECT_EQ(bot->Stop(), 0);
}


// The other way: a sender that hangs up part way offers the file again, the
// bot asks to resume from its kept ".part" and the result is the whole file;
// a sender that never answers the RESUME gets the file taken from the start
// once --resume-wait is over.
struct ResumeCase {
  const char* name;
  bool accepts;
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class DownloadResume : public FileServerE2e, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(DownloadResume, TheFileArrivesWhole) {
  SKIP_WITHOUT_PEERS();
  const ResumeCase c = GetParam();
  const std::size_t size = 3 << 20;
  WriteRandom(dir.Path() / "sent file.bin", size, 11);
  StartBot({"--resume-wait", "1"});
  std::random_device seed;
  const std::size_t cut = std::uniform_int_distribution<std::size_t>(1, size - 1)(seed);

  std::vector<std::string> args{kSource + "/tests/peers/resuming_sender.py", "--port", std::to_string(server.Port()),
                                "--bot", "filebot", "--file", (dir.Path() / "sent file.bin").string(), "--cut",
                                std::to_string(cut)};
  if (!c.accepts) args.push_back("--no-accept");
  const int code = RunPython(args, dir.Path() / "sender.log", 90s);
  ASSERT_EQ(code, 0) << "cut at " << cut << "\n" << ReadFile(dir.Path() / "sender.log") << bot->LogText();
  ASSERT_TRUE(bot->WaitForRecord({{"bot", "FileReceived"}}, 20s))
      << bot->LogText();
  EXPECT_EQ(Sha256Hex(dir.Path() / "downloads" / "sent file.bin"), Sha256Hex(dir.Path() / "sent file.bin"))
      << "cut at " << cut;
  EXPECT_FALSE(fs::exists(dir.Path() / "downloads" / "sent file.bin.part"));
  const Records log = bot->Read();
  EXPECT_TRUE(Find(log, {{"bot", "ResumeAsked"}, {"From", cut}}));
  EXPECT_TRUE(Find(log, {{"bot", c.accepts ? "ResumeAccepted" : "ResumeNotAccepted"}, {"From", cut}}));
  EXPECT_EQ(bot->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Senders, DownloadResume,
                         ::testing::Values(ResumeCase{"accepts", true}, ResumeCase{"neverAnswers", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
