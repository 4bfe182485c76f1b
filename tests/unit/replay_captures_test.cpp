// tavlo-replay end to end: recorded sessions of real servers must give the
// events in tests/data/captures/*.expected.jsonl however the bytes are cut
// into arrivals, and the tool's options behave as its --help says.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kTool = TAVLO_BINARY_DIR "/programs/tavlo-replay/tavlo-replay";
const std::string kCaptures = TAVLO_SOURCE_DIR "/tests/data/captures/";
constexpr auto kRunTimeout = std::chrono::seconds(60);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the tool with `args`; standard input reads `input` (or nothing).
// `environment` entries ("TZ=...") are added to the tool's environment.
ToolRun RunReplay(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
              const std::vector<std::string>& environment = {}) {
  const std::string folder = ::testing::TempDir();
  const std::string base = folder + "tavlo-replay-" + std::to_string(::getpid());
  const std::string inPath = base + ".in", outPath = base + ".out", errPath = base + ".err";
  WriteFile(inPath, input.value_or(""));

  std::vector<std::string> argv{kTool};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    ::execv(kTool.c_str(), pointers.data());
    ::_exit(127);
  }
  ToolRun run;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "tavlo-replay did not finish in time";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  for (const std::string& path : {inPath, outPath, errPath}) ::unlink(path.c_str());
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first line that differs, so a failure shows one event, not two files.
::testing::AssertionResult SameLines(const std::string& actual, const std::string& expected) {
  const auto a = Lines(actual), e = Lines(expected);
  for (std::size_t i = 0; i < std::max(a.size(), e.size()); ++i) {
    const std::string got = i < a.size() ? a[i] : "(no line)";
    const std::string want = i < e.size() ? e[i] : "(no line)";
    if (got != want)
      return ::testing::AssertionFailure() << "line " << i + 1 << "\n  actual:   " << got << "\n  expected: " << want;
  }
  if (actual != expected) return ::testing::AssertionFailure() << "same lines, different line ends";
  return ::testing::AssertionSuccess();
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat info {};
    if (::stat(kTool.c_str(), &info) != 0) GTEST_SKIP() << "tavlo-replay is not built (TAVLO_BUILD_PROGRAMS=OFF?)";
  }
};

// --- recorded sessions --------------------------------------------------------

struct CaptureCase {
  const char* server;
  std::vector<std::string> chunking;  // extra arguments
  const char* name;
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class ReplayCapture : public ReplayTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(ReplayCapture, GivesTheExpectedEvents) {
  const std::string raw = kCaptures + GetParam().server + ".raw";
  const std::string expected = ReadFile(kCaptures + GetParam().server + ".expected.jsonl");
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> args{"--nick", "me", "--utc-offset", "0"};
  args.insert(args.end(), GetParam().chunking.begin(), GetParam().chunking.end());
  args.push_back(raw);
  const ToolRun run = RunReplay(args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(SameLines(run.out, expected));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ReplayCapture,
    ::testing::Values(CaptureCase{"ngircd", {}, "ngircd_AsRead"}, CaptureCase{"ngircd", {"--chunk", "1"}, "ngircd_Chunk1"},
                      CaptureCase{"ngircd", {"--chunk", "7"}, "ngircd_Chunk7"},
                      CaptureCase{"inspircd", {}, "inspircd_AsRead"},
                      CaptureCase{"inspircd", {"--chunk", "1"}, "inspircd_Chunk1"},
                      CaptureCase{"inspircd", {"--chunk", "7"}, "inspircd_Chunk7"}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

// The same sessions with IRCv3 tags in front of every line: the same events,
// each with the line's tags, and RawData with the whole line.
TEST_F(ReplayTest, TaggedSessionsGiveTheSameEventsWithTheirTags) {
  const std::string tags = "@time=2026-12-23T22:31:43.976Z;msgid=a\\sb;+draft/x ";
  const std::string tagsJson = R"(,"Tags":{"time":"2026-12-23T22:31:43.976Z","msgid":"a b","+draft/x":""}})";
  const std::string rawPrefix = R"({"event":"RawData","RawData":")";
  const std::string closedByServer = R"({"event":"ConnectionClosed","Reason":"connection closed by the server"})";
  for (const char* server : {"ngircd", "inspircd"}) {
    std::string tagged;
    const std::string raw = ReadFile(kCaptures + server + ".raw");
    for (std::size_t start = 0; start < raw.size();) {
      std::size_t end = raw.find("\r\n", start);
      end = end == std::string::npos ? raw.size() : end + 2;
      tagged += tags + raw.substr(start, end - start);
      start = end;
    }
    std::string expected;
    for (std::string line : Lines(ReadFile(kCaptures + server + ".expected.jsonl"))) {
      if (line.rfind("{\"event\"", 0) == 0 && line != closedByServer) {
        if (line.rfind(rawPrefix, 0) == 0) line.insert(rawPrefix.size(), "@time=2026-12-23T22:31:43.976Z;msgid=a\\\\sb;+draft/x ");
        line.replace(line.size() - 1, 1, tagsJson);
      }
      expected += line + "\n";
    }
    for (const char* chunk : {"0", "7"}) {
      std::vector<std::string> args{"--nick", "me", "--utc-offset", "0"};
      if (std::string(chunk) != "0") args.insert(args.end(), {"--chunk", chunk});
      const ToolRun run = RunReplay(args, tagged);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(SameLines(run.out, expected)) << server << " chunk " << chunk;
    }
  }
}

TEST_F(ReplayTest, StandardInputGivesTheSameAsTheFile) {
  const std::string raw = ReadFile(kCaptures + "inspircd.raw");
  const std::string expected = ReadFile(kCaptures + "inspircd.expected.jsonl");
  for (const auto& args : {std::vector<std::string>{"--utc-offset", "0"},
                           std::vector<std::string>{"--utc-offset", "0", "-"}}) {
    const ToolRun run = RunReplay(args, raw);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(SameLines(run.out, expected));
  }
}

// --- golden files ---------------------------------------------------------------

// The captures' expected events are golden files: --update writes them again
// byte for byte, and --check holds the session against them.
TEST_F(ReplayTest, UpdateWritesTheRecordsCheckFindsThemTheSame) {
  const std::string golden = ::testing::TempDir() + "tavlo-replay-golden-" + std::to_string(::getpid()) + ".jsonl";
  for (const char* server : {"ngircd", "inspircd"}) {
    const std::string raw = kCaptures + server + ".raw";
    const ToolRun update = RunReplay({"--nick", "me", "--utc-offset", "0", "--update", golden, raw});
    EXPECT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(update.out, "");
    EXPECT_EQ(ReadFile(golden), ReadFile(kCaptures + server + ".expected.jsonl")) << server;
    const ToolRun check = RunReplay({"--nick", "me", "--utc-offset", "0", "--chunk", "7", "--check", golden, raw});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
  }
  std::remove(golden.c_str());
}

TEST_F(ReplayTest, CheckShowsAChangedLineAsAUnifiedDiffAndExitsOne) {
  const std::string golden = ::testing::TempDir() + "tavlo-replay-changed-" + std::to_string(::getpid()) + ".jsonl";
  const std::string input = ":alice!a@h PRIVMSG #room :hello\r\nPING :hub\r\n";
  ASSERT_EQ(RunReplay({"--update", golden}, input).exitCode, 0);
  // The session changes one line: its two records differ, the rest is context.
  const ToolRun run = RunReplay({"--check", golden}, ":alice!a@h PRIVMSG #room :hullo\r\nPING :hub\r\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "--- " + golden + "\n+++ this run\n@@ -1,5 +1,5 @@\n"
            "-{\"event\":\"RawData\",\"RawData\":\":alice!a@h PRIVMSG #room :hello\"}\n"
            "-{\"event\":\"ChannelChat\",\"Sender\":\"alice\",\"Mask\":\"a@h\",\"Channel\":\"#room\",\"Message\":\"hello\"}\n"
            "+{\"event\":\"RawData\",\"RawData\":\":alice!a@h PRIVMSG #room :hullo\"}\n"
            "+{\"event\":\"ChannelChat\",\"Sender\":\"alice\",\"Mask\":\"a@h\",\"Channel\":\"#room\",\"Message\":\"hullo\"}\n"
            " {\"event\":\"RawData\",\"RawData\":\"PING :hub\"}\n"
            " {\"sent\":\"PONG :hub\"}\n"
            " {\"event\":\"ConnectionClosed\",\"Reason\":\"connection closed by the server\"}\n");
  // The file is left as it was.
  EXPECT_EQ(RunReplay({"--check", golden}, input).exitCode, 0);
  std::remove(golden.c_str());
}

// --- options --------------------------------------------------------------------

struct BadUse {
  std::vector<std::string> args;
  const char* mentions;  // the message names what was wrong
};
void PrintTo(const BadUse& c, std::ostream* os) {
  for (const auto& arg : c.args) *os << arg << ' ';
}

class ReplayBadUse : public ReplayTest, public ::testing::WithParamInterface<BadUse> {};

TEST_P(ReplayBadUse, ExitsWithTwoAndOneLineOnStandardError) {
  const ToolRun run = RunReplay(GetParam().args, "PING :x\r\n");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_EQ(run.err.rfind("tavlo-replay: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(GetParam().mentions), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, ReplayBadUse,
    ::testing::Values(BadUse{{"--bogus"}, "--bogus"}, BadUse{{"--chunk", "0"}, "--chunk"},
                      BadUse{{"--chunk", "7x"}, "--chunk"}, BadUse{{"--chunk"}, "--chunk"},
                      BadUse{{"--utc-offset", "1441"}, "--utc-offset"},
                      BadUse{{"--utc-offset", "east"}, "--utc-offset"}, BadUse{{"--nick"}, "--nick"},
                      BadUse{{"a.raw", "b.raw"}, "b.raw"},
                      BadUse{{"/nonexistent/session.raw"}, "/nonexistent/session.raw"},
                      BadUse{{"--check", "/nonexistent/golden.jsonl"}, "/nonexistent/golden.jsonl"},
                      BadUse{{"--check", "a.jsonl", "--update", "b.jsonl"}, "--update"},
                      BadUse{{TAVLO_SOURCE_DIR "/tests/data"}, "tests/data"}));

TEST_F(ReplayTest, HelpDescribesTheOptions) {
  const ToolRun run = RunReplay({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option : {"--nick", "--utc-offset", "--chunk"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST_F(ReplayTest, BytesThatAreNotUtf8AreWrittenAsTheirCodePoints) {
  const ToolRun run = RunReplay({}, ":hub NOTICE me :caf\xe9 or caf\xc3\xa9\r\n");
  EXPECT_EQ(run.exitCode, 0);
  const auto lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "{\"event\":\"RawData\",\"RawData\":\":hub NOTICE me :caf\\u00e9 or caf\xc3\xa9\"}");
}

TEST_F(ReplayTest, NickDecidesWhichJoinIsOurOwn) {
  const std::string input = ":Tavlo!t@host JOIN :#room\r\n";
  const ToolRun ours = RunReplay({"--nick", "tavlo"}, input);
  const ToolRun theirs = RunReplay({}, input);
  EXPECT_EQ(ours.out,
            "{\"event\":\"RawData\",\"RawData\":\":Tavlo!t@host JOIN :#room\"}\n"
            "{\"sent\":\"MODE #room\"}\n"
            "{\"event\":\"Joined\",\"Channel\":\"#room\"}\n"
            "{\"event\":\"ConnectionClosed\",\"Reason\":\"connection closed by the server\"}\n");
  EXPECT_NE(theirs.out.find("{\"event\":\"Join\",\"Nick\":\"Tavlo\",\"Mask\":\"t@host\",\"Channel\":\"#room\"}"),
            std::string::npos)
      << theirs.out;
  EXPECT_EQ(theirs.out.find("\"sent\""), std::string::npos) << theirs.out;
}

// --messages: each line as the component's one scan read it, ahead of its events.
TEST_F(ReplayTest, MessagesComeBeforeEachLinesEvents) {
  const ToolRun run = RunReplay({"--messages"},
                                "@time=2026-12-25T10:00:00Z :nick!user@host PRIVMSG #chan :text\r\n"
                                "PING :srv\r\n"
                                ":srv 005 me  CHANTYPES=# :are supported\r\n");
  EXPECT_EQ(run.exitCode, 0);
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[0],
            R"({"message":{"tags":{"time":"2026-12-25T10:00:00Z"},"source":"nick!user@host","command":"PRIVMSG","params":["#chan","text"]}})");
  EXPECT_EQ(lines[1].rfind(R"({"event":"RawData")", 0), 0u);
  EXPECT_EQ(lines[3], R"({"message":{"command":"PING","params":["srv"]}})");
  EXPECT_EQ(lines[4], R"({"event":"RawData","RawData":"PING :srv"})");
  EXPECT_EQ(lines[6], R"({"message":{"source":"srv","command":"005","params":["me","CHANTYPES=#","are supported"]}})");
  // Without the option there is no message record.
  EXPECT_EQ(RunReplay({}, "PING :srv\r\n").out.find("\"message\""), std::string::npos);
}

// The events beyond the core ones, each after its line's own.
TEST_F(ReplayTest, WritesTheEventsALineRaisesAfterItsSpecifiedOne) {
  const ToolRun run = RunReplay({"--nick", "me"},
                                ":bob!b@h NICK :robert\r\n"
                                ":alice!a@h KICK #room bob :bye now\r\n"
                                ":me!u@h JOIN #room\r\n"
                                ":bob!b@h PRIVMSG me :\x01" "DCC ACCEPT \"a b.txt\" 5000 1024\x01\r\n");
  EXPECT_EQ(run.exitCode, 0);
  const auto lines = Lines(run.out);
  for (const std::string want : {
           R"({"event":"NickChange","Nick":"bob","Mask":"b@h","NewNick":"robert"})",
           R"({"event":"Kick","Sender":"alice","Mask":"a@h","Channel":"#room","Nick":"bob","Reason":"bye now"})",
           R"({"event":"Joined","Channel":"#room"})",
           R"({"event":"DccAccept","Sender":"bob","Mask":"b@h","File":"a b.txt","RemotePort":5000,"Position":1024})",
       })
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << run.out;
}

TEST_F(ReplayTest, TimesFollowTheOffsetOrTheMachineZone) {
  const std::string input = ":hub 329 me #room 963000000\r\n";
  const auto creation = [](const ToolRun& run) {
    const std::string key = "\"ChanStatus\":\"";
    const auto at = run.out.find(key);
    return at == std::string::npos ? std::string("(none)") : run.out.substr(at + key.size(), 24);
  };
  EXPECT_EQ(creation(RunReplay({"--utc-offset", "0"}, input)), "Fri Jul 07 2000 20:00:00");
  EXPECT_EQ(creation(RunReplay({"--utc-offset", "60"}, input)), "Fri Jul 07 2000 21:00:00");
  EXPECT_EQ(creation(RunReplay({"--utc-offset=-300"}, input)), "Fri Jul 07 2000 15:00:00");
  // POSIX TZ counts hours west: UTC-3 is three hours east.
  EXPECT_EQ(creation(RunReplay({}, input, {"TZ=XYZ-3"})), "Fri Jul 07 2000 23:00:00");
}

TEST_F(ReplayTest, TheServerClosesAtTheEndUnlessTheComponentDidFirst) {
  const ToolRun open = RunReplay({}, "PING :hub\r\n");
  EXPECT_EQ(open.out,
            "{\"event\":\"RawData\",\"RawData\":\"PING :hub\"}\n"
            "{\"sent\":\"PONG :hub\"}\n"
            "{\"event\":\"ConnectionClosed\",\"Reason\":\"connection closed by the server\"}\n");
  const ToolRun closed = RunReplay({}, "ERROR :Closing link\r\n");
  EXPECT_EQ(Lines(closed.out).size(), 3u) << closed.out;  // RawData, Error, one ConnectionClosed
  EXPECT_EQ(closed.out.find("connection closed by the server"), std::string::npos) << closed.out;
}

}  // namespace
