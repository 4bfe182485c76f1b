// The command line, the saved state, and which of them wins.
#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/property_bag.hpp"
#include "tavlo/tls_settings.hpp"
#include "programs/tavlo-bot/config_file.hpp"
#include "programs/tavlo-bot/event_log.hpp"
#include "programs/tavlo-bot/option_rules.hpp"
#include "programs/tavlo-bot/options.hpp"
#include "programs/tavlo-bot/state_file.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::FloodPolicy;
using tavlo::bot::CommandLine;
using tavlo::bot::ConfigureTls;
using tavlo::bot::IsPortText;
using tavlo::bot::ParseCommandLine;
using tavlo::bot::ResolveSettings;
using tavlo::bot::SaveSettings;
using tavlo::bot::Settings;
using tavlo::platform::MemoryPropertyBag;

CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tavlo-bot");
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  if (std::holds_alternative<int>(parsed)) {
    ADD_FAILURE() << "the command line was refused";
    return {};
  }
  return std::get<CommandLine>(parsed);
}

// The exit code when the command line is refused, nothing when it is taken.
std::optional<int> Refusal(std::vector<std::string> args) {
  args.insert(args.begin(), "tavlo-bot");
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  return std::nullopt;
}

class Resolve : public ::testing::Test {
 protected:
  std::variant<Settings, std::string> Run(const CommandLine& line) { return ResolveSettings(irc_, saved_, line); }

  tavlo::platform::AsioEventLoop loop_;
  tavlo::iRC irc_{loop_};
  MemoryPropertyBag saved_;
};

TEST_F(Resolve, TheCommandLineOverridesTheSavedState) {
  saved_.WriteText("Host", "saved.example", "");
  saved_.WriteText("Port", "6697", "6667");
  saved_.WriteText("Nick", "savedbot", "");
  saved_.WriteText("RealName", "Saved Name", "");
  saved_.WriteText("Channels", "#saved,#old", "");

  const auto settings = Run(Parse({"--host", "irc.example", "--nick", "newbot", "--ident"}));
  ASSERT_TRUE(std::holds_alternative<Settings>(settings)) << std::get<std::string>(settings);
  EXPECT_EQ(irc_.Host(), "irc.example");
  EXPECT_EQ(irc_.Port(), "6697");
  EXPECT_EQ(irc_.Nick(), "newbot");
  EXPECT_EQ(irc_.RealName(), "Saved Name");
  EXPECT_TRUE(irc_.AllowIdent());
  EXPECT_EQ(std::get<Settings>(settings).channels, (std::vector<std::string>{"#saved", "#old"}));

  const auto replaced = Run(Parse({"--channel", "#a", "--channel", "#b", "--no-ident"}));
  ASSERT_TRUE(std::holds_alternative<Settings>(replaced));
  EXPECT_EQ(std::get<Settings>(replaced).channels, (std::vector<std::string>{"#a", "#b"}));
  EXPECT_FALSE(irc_.AllowIdent());
}

TEST_F(Resolve, BlanksGetDefaults) {
  const auto settings = Run(Parse({"--host", "127.0.0.1"}));
  ASSERT_TRUE(std::holds_alternative<Settings>(settings));
  EXPECT_EQ(irc_.Port(), "6667");
  EXPECT_EQ(irc_.Nick(), "tavlo-bot");
  EXPECT_FALSE(irc_.Email().empty());
  EXPECT_FALSE(irc_.RealName().empty());
}

struct BadCase {
  std::vector<std::string> args;
  std::string mentions;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class ResolveRefuses : public Resolve, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ResolveRefuses, SettingsThatCannotWork) {
  const auto settings = Run(Parse(GetParam().args));
  ASSERT_TRUE(std::holds_alternative<std::string>(settings));
  EXPECT_NE(std::get<std::string>(settings).find(GetParam().mentions), std::string::npos)
      << std::get<std::string>(settings);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ResolveRefuses,
    ::testing::Values(BadCase{{}, "--host"},
                      BadCase{{"--host", "h", "--port", "irc"}, "port"},
                      BadCase{{"--host", "h", "--port", "70000"}, "port"},
                      BadCase{{"--host", "h", "--port", "0"}, "port"},
                      BadCase{{"--host", "h", "--nick", "two words"}, "nick"},
                      BadCase{{"--host", "h", "--email", "a b"}, "email"},
                      BadCase{{"--host", "h", "--realname", "a\r\nQUIT"}, "real name"},
                      BadCase{{"--host", "h", "--channel", "room"}, "room"},
                      BadCase{{"--host", "h", "--channel", "#a,#b"}, "#a,#b"},
                      BadCase{{"--host", "h", "--channel", "#a b"}, "#a b"}));

// A state file is the bot's own, but may be edited: its texts have the
// bounds of the options.
TEST_F(Resolve, RefusesOverlongTextsFromTheSavedState) {
  const std::pair<const char*, std::size_t> rows[] = {{"Host", tavlo::bot::kMaxHostBytes},
                                                      {"Nick", tavlo::bot::kMaxNickBytes},
                                                      {"Email", tavlo::bot::kMaxUserBytes},
                                                      {"RealName", tavlo::bot::kMaxRealNameBytes},
                                                      {"Channels", tavlo::bot::kMaxChannelBytes}};
  for (const auto& [key, bound] : rows) {
    // A channel name starts with its prefix.
    const auto text = [key = std::string_view(key)](std::size_t size) {
      return key == "Channels" ? "#a,#" + std::string(size - 1, 'x') : std::string(size, 'x');
    };
    saved_ = MemoryPropertyBag{};
    saved_.WriteText("Host", "irc.example", "");
    saved_.WriteText(key, text(bound), "");
    EXPECT_TRUE(std::holds_alternative<Settings>(Run(Parse({})))) << key << " at its bound";
    saved_.WriteText(key, text(bound + 1), "");
    const auto refused = Run(Parse({}));
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << key;
    EXPECT_NE(std::get<std::string>(refused).find("longer than"), std::string::npos) << std::get<std::string>(refused);
  }
}

TEST_F(Resolve, SavesTheWantedNickNotTheStandIn) {
  const auto settings = Run(Parse({"--host", "h", "--nick", "bot", "--channel", "#x"}));
  ASSERT_TRUE(std::holds_alternative<Settings>(settings));
  irc_.SetNick("bot_2");  // taken on "433"
  MemoryPropertyBag out;
  SaveSettings(irc_, "bot", std::get<Settings>(settings), out);
  EXPECT_EQ(out.ReadText("Nick", ""), "bot");
  EXPECT_EQ(out.ReadText("Host", ""), "h");
  EXPECT_EQ(out.ReadText("Channels", ""), "#x");
  EXPECT_EQ(irc_.Nick(), "bot_2") << "saving must not change the live nick";
}

// The STS policies live in the --state file as one text; a file an older
// bot wrote has none, and entries that cannot be read are passed by.
TEST_F(Resolve, KeepsStsPoliciesInTheStateFile) {
  saved_.WriteText("Host", "irc.example", "");
  ASSERT_TRUE(std::holds_alternative<Settings>(Run(Parse({}))));
  EXPECT_TRUE(irc_.StsPolicies().empty()) << "a file without the key";
  EXPECT_TRUE(Parse({}).bot.sts) << "on by default";
  EXPECT_FALSE(Parse({"--no-sts"}).bot.sts);

  const auto now = std::chrono::system_clock::now();
  const auto unix = [](std::chrono::system_clock::time_point at) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
  };
  const std::string good = "irc.example 6697 " + unix(now + std::chrono::hours(1)) + " 3600";
  saved_.WriteText("StsPolicies",
                   good + ",lapsed.example 6697 " + unix(now - std::chrono::seconds(5)) + " 60" +
                       ",bad.example 0 " + unix(now + std::chrono::hours(1)) + " 60,no.example 6697 soon 60" +
                       ",big.example 6697 99999999999999999999 60,short.example 6697,,  ,",
                   "");
  ASSERT_TRUE(std::holds_alternative<Settings>(Run(Parse({}))));
  const std::vector<tavlo::StsHostPolicy> loaded = irc_.StsPolicies();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].host, "irc.example");
  EXPECT_EQ(loaded[0].port, 6697);
  EXPECT_EQ(loaded[0].duration, std::chrono::hours(1));

  MemoryPropertyBag out;
  SaveSettings(irc_, irc_.Nick(), Settings{}, out);
  EXPECT_EQ(out.ReadText("StsPolicies", ""), good);
  EXPECT_EQ(tavlo::bot::FormatStsPolicies(tavlo::bot::ParseStsPolicies(good)), good);
}

TEST(ParseCommandLine, ReadsEveryOption) {
  const CommandLine line = Parse({"--host", "h", "--port", "7000", "--email", "e", "--realname", "R N",
                                  "--state", "s.json", "--download-dir", "dl", "--log-format", "json",
                                  "--quit-after", "2.5", "--max-file-size", "1000", "--no-dcc"});
  EXPECT_EQ(line.host, "h");
  EXPECT_EQ(line.port, "7000");
  EXPECT_EQ(line.email, "e");
  EXPECT_EQ(line.realName, "R N");
  EXPECT_EQ(line.stateFile, "s.json");
  EXPECT_EQ(line.bot.downloadDir, "dl");
  EXPECT_EQ(line.log.format, tavlo::bot::LogFormat::Json);
  EXPECT_EQ(line.quitAfterSeconds, 2.5);
  EXPECT_EQ(line.bot.dcc.maxFileBytes, 1000u);
  EXPECT_FALSE(line.bot.dcc.accept);
  EXPECT_FALSE(line.nick) << "unset options keep the saved state";
  EXPECT_FALSE(line.ident);
}

TEST(PortText, DigitsWithAnOptionalPlusForTls) {
  struct Row {
    const char* text;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"6667", true},    {"+6697", true},   {"1", true},       {"+65535", true}, {"06697", true},
      {"0", false},      {"+0", false},     {"65536", false},  {"+65536", false},
      {"", false},       {"+", false},      {"++6697", false}, {"+-6697", false}, {"-6697", false},
      {"6697+", false},  {"+ 6697", false}, {" 6697", false},  {"6697 ", false}, {"0x1a0b", false},
      {"99999999999999999999", false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsPortText(row.text), row.valid) << '"' << row.text << '"';
}

TEST_F(Resolve, ATlsPortIsKeptAsWrittenForTheComponent) {
  const auto settings = Run(Parse({"--host", "irc.example", "--port", "+6697"}));
  ASSERT_TRUE(std::holds_alternative<Settings>(settings)) << std::get<std::string>(settings);
  EXPECT_EQ(irc_.Port(), "+6697");
  MemoryPropertyBag out;
  SaveSettings(irc_, irc_.Nick(), std::get<Settings>(settings), out);
  EXPECT_EQ(out.ReadText("Port", ""), "+6697") << "the next run connects with TLS again";
}

TEST(ParseCommandLine, FloodControlOptions) {
  const FloodPolicy stock;
  struct Row {
    std::vector<std::string> args;
    std::optional<FloodPolicy> policy;
  };
  const std::vector<Row> rows = {
      {{}, std::nullopt},
      {{"--flood-control"}, stock},
      {{"--flood-burst", "3"}, FloodPolicy{3, stock.interval}},
      {{"--flood-interval-ms", "250"}, FloodPolicy{stock.burst, 250ms}},
      {{"--flood-control", "--flood-burst", "1", "--flood-interval-ms", "3600000"}, FloodPolicy{1, 3600s}},
  };
  for (const Row& row : rows) {
    const CommandLine line = Parse(row.args);
    ASSERT_EQ(line.bot.flood.has_value(), row.policy.has_value()) << ::testing::PrintToString(row.args);
    if (!row.policy) continue;
    EXPECT_EQ(line.bot.flood->burst, row.policy->burst) << ::testing::PrintToString(row.args);
    EXPECT_EQ(line.bot.flood->interval, row.policy->interval) << ::testing::PrintToString(row.args);
  }
}

class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavlo-bot-options-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& name, const std::string& text) const {
    const auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(TempFiles, TlsOptions) {
  const std::string ca = File("ca.pem", "not a certificate, but a file that exists");
  const CommandLine trusting = Parse({"--tls-ca", ca, "--tls-ca", ca});
  EXPECT_EQ(trusting.tlsCaFiles, (std::vector<std::filesystem::path>{ca, ca}));
  EXPECT_FALSE(trusting.tlsInsecure);
  EXPECT_TRUE(Parse({"--tls-insecure"}).tlsInsecure);
  EXPECT_FALSE(Parse({}).tlsInsecure) << "verification stays on unless asked";
  std::string colons = "AB";
  for (int i = 1; i < 32; ++i) colons += ":C" + std::to_string(i % 10);
  const std::string bare(64, 'a');
  EXPECT_EQ(Parse({"--tls-fingerprint", bare, "--tls-fingerprint", colons}).tlsFingerprints,
            (std::vector<std::string>{bare, colons}));
}

TEST_F(TempFiles, CommandLinesThatAreRefused) {
  const std::string ca = File("ca.pem", "x");
  const std::vector<std::vector<std::string>> rows = {
      {"--flood-burst", "0"},
      {"--flood-burst", "many"},
      {"--flood-interval-ms", "0"},
      {"--flood-interval-ms", "-250"},
      {"--flood-interval-ms", "3600001"},
      {"--flood-control=yes-please"},
      {"--tls-ca", (dir_ / "missing.pem").string()},
      {"--tls-ca"},
      {"--tls-ca", ca, "--tls-insecure"},  // trusting a CA and checking nothing cannot both hold
      {"--tls-fingerprint", std::string(64, 'a'), "--tls-insecure"},
      {"--tls-fingerprint", std::string(63, 'a')},
      {"--sasl-mechanism", "DIGEST-MD5"},
      {"--tls-fingerprint", std::string(64, 'g')},
      {"--tls-fingerprint", "sha256:" + std::string(64, 'a')},
      {"--serve-allow", "ops"},
      {"--serve-allow", ""},
      // --dcc-listen takes a numeric address only: a name would be resolved at each offer.
      {"--dcc-listen", "localhost"},
      {"--dcc-listen", "127.1"},
      {"--dcc-listen", "0x7f000001"},
      {"--dcc-listen", "fe80::1%lo"},
      {"--dcc-listen", ""},
      {"--dcc-listen", "10.0.0.1 "},
  };
  for (const auto& args : rows) EXPECT_EQ(Refusal(args), 2) << ::testing::PrintToString(args);
}

// The log as JSON lines, for what ConfigureTls says.
struct CapturedLog {
  std::ostringstream out;
  std::unique_ptr<tavlo::bot::EventLog> log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, out);
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(TempFiles, ConfigureTlsWarnsAboutWhatWeakensOrDoesNothing) {
  struct Row {
    std::vector<std::string> args;
    const char* port;
    bool verification;
    std::vector<std::string> warningsMention;  // one entry per warning, in order
  };
  const std::vector<Row> rows = {
      {{}, "+6697", true, {}},
      {{}, "6667", true, {}},
      {{"--tls-insecure"}, "+6697", false, {"--tls-insecure"}},
      // A plain port may still lead to TLS while STS is on (the default).
      {{"--tls-insecure"}, "6667", false, {"--tls-insecure"}},
      {{"--tls-insecure", "--no-sts"}, "6667", false, {"--tls-insecure", "plain port"}},
  };
  for (const Row& row : rows) {
    tavlo::platform::TlsSettings tls;
    CapturedLog captured;
    EXPECT_EQ(ConfigureTls(tls, Parse(row.args), row.port, *captured.log), std::nullopt);
    EXPECT_EQ(tls.Verification(), row.verification) << ::testing::PrintToString(row.args);
    const auto lines = captured.Lines();
    ASSERT_EQ(lines.size(), row.warningsMention.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(R"({"bot":"Warning")", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find(row.warningsMention[i]), std::string::npos) << lines[i];
    }
  }
}

TEST_F(TempFiles, ConfigureTlsNamesACaFileItCannotUse) {
  const std::string ca = File("ca.pem", "-----BEGIN NOTHING-----\n");
  tavlo::platform::TlsSettings tls;
  CapturedLog captured;
  const auto problem = ConfigureTls(tls, Parse({"--tls-ca", ca}), "+6697", *captured.log);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->rfind("--tls-ca: ", 0), 0u) << *problem;
  EXPECT_NE(problem->find(ca), std::string::npos) << *problem;
  EXPECT_TRUE(tls.Verification());
}

TEST(ParseCommandLine, RefusesAnUnknownLogFormat) {
  std::vector<const char*> argv{"tavlo-bot", "--log-format", "xml"};
  testing::internal::CaptureStderr();
  const auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<int>(parsed));
  EXPECT_NE(std::get<int>(parsed), 0);
}

// A config file brings back what --state alone cannot: the TLS CA, flood
// control, the download folder, and every other option.
TEST_F(TempFiles, ConfigFileGivesEveryOption) {
  const std::string ca = File("ca.pem", "x");
  const std::string config = File("bot.toml", "# a comment line\n"
                                              "host = \"irc.example\"\nport = \"+6697\"\nnick = \"bot\"\n"
                                              "email = \"e\"\nrealname = \"R N\"\n"
                                              "channel = [\"#a\", \"#b\"]   ; two channels\n"
                                              "ident = true\nstate = \"s.json\"\ndownload-dir = \"dl\"\n"
                                              "max-file-size = 1000\nno-dcc = true\nlog-format = \"json\"\n"
                                              "verbose = true\nlog-max-ratio = 8\nlog-allowance = 65536\n"
                                              "quit-after = 2.5\nflood-burst = 3\nflood-interval-ms = 250\n"
                                              "tls-ca = [\"" + ca + "\"]\n"
                                              "rejoin-delay-ms = 100\nrejoin-attempts = 7\nregain-nick-interval-s = 9\n");
  const CommandLine line = Parse({"--config", config});
  EXPECT_EQ(line.configFile, config);
  EXPECT_EQ(line.host, "irc.example");
  EXPECT_EQ(line.port, "+6697");
  EXPECT_EQ(line.nick, "bot");
  EXPECT_EQ(line.email, "e");
  EXPECT_EQ(line.realName, "R N");
  EXPECT_EQ(line.channels, (std::vector<std::string>{"#a", "#b"})) << "a '#' inside a value is no comment";
  EXPECT_EQ(line.ident, true);
  EXPECT_EQ(line.stateFile, "s.json");
  EXPECT_EQ(line.bot.downloadDir, "dl");
  EXPECT_EQ(line.bot.dcc.maxFileBytes, 1000u);
  EXPECT_FALSE(line.bot.dcc.accept);
  EXPECT_EQ(line.log.format, tavlo::bot::LogFormat::Json);
  EXPECT_TRUE(line.log.verbose);
  EXPECT_EQ(line.log.budget.bytesPerInputByte, 8u);
  EXPECT_EQ(line.log.budget.allowanceBytes, 65536u);
  EXPECT_EQ(line.quitAfterSeconds, 2.5);
  ASSERT_TRUE(line.bot.flood);
  EXPECT_EQ(line.bot.flood->burst, 3u);
  EXPECT_EQ(line.bot.flood->interval, 250ms);
  EXPECT_EQ(line.tlsCaFiles, (std::vector<std::filesystem::path>{ca}));
  EXPECT_EQ(line.bot.rejoinDelay, 100ms);
  EXPECT_EQ(line.bot.rejoinAttempts, 7u);
  EXPECT_EQ(line.bot.regainNickInterval, 9s);

  const CommandLine overridden = Parse({"--config", config, "--host", "other", "--no-ident"});
  EXPECT_EQ(overridden.host, "other") << "the command line wins over the file";
  EXPECT_EQ(overridden.ident, false);
  EXPECT_EQ(overridden.port, "+6697");
}

TEST_F(TempFiles, TheExampleConfigFileIsValid) {
  const CommandLine line = Parse({"--config", std::string(TAVLO_SOURCE_DIR) + "/docs/tavlo-bot.toml"});
  EXPECT_EQ(line.host, "irc.example.net");
  EXPECT_EQ(line.channels, (std::vector<std::string>{"#mychannel", "#other"}));
  EXPECT_TRUE(line.bot.flood);
  EXPECT_EQ(line.bot.throttleFloor, std::chrono::seconds(60));
  EXPECT_TRUE(line.bot.botMode);
  ASSERT_TRUE(line.bot.ctcpLimit);
  EXPECT_EQ(line.bot.ctcpLimit->perSender, 5u);
  EXPECT_EQ(line.bot.commands.interval, std::chrono::milliseconds(2000));
}

TEST(ParseCommandLine, NetworkAndAbuseOptions) {
  const CommandLine line = Parse({"--host", "irc.example", "--nick", "bot", "--reconnect-throttle-s", "5",
                                  "--no-bot-mode", "--ctcp-per-sender", "2", "--ctcp-total", "7", "--ctcp-window-s",
                                  "30", "--command-burst", "4", "--command-interval-ms", "500", "--ignore",
                                  "*!*@spam.example", "--ignore", "troll!*@*"});
  EXPECT_EQ(line.bot.throttleFloor, std::chrono::seconds(5));
  EXPECT_FALSE(line.bot.botMode);
  ASSERT_TRUE(line.bot.ctcpLimit);
  EXPECT_EQ(line.bot.ctcpLimit->perSender, 2u);
  EXPECT_EQ(line.bot.ctcpLimit->total, 7u);
  EXPECT_EQ(line.bot.ctcpLimit->window, std::chrono::seconds(30));
  EXPECT_EQ(line.bot.commands.burst, 4.0);
  EXPECT_EQ(line.bot.commands.interval, std::chrono::milliseconds(500));
  EXPECT_EQ(line.bot.ignore, (std::vector<std::string>{"*!*@spam.example", "troll!*@*"}));
  EXPECT_FALSE(Parse({"--host", "irc.example", "--nick", "bot", "--no-ctcp-limit"}).bot.ctcpLimit);
}

TEST_F(TempFiles, ConfigFilesThatAreRefused) {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"a misspelt option", File("typo.toml", "hots = \"irc.example\"\n")},
      {"a value out of range", File("range.toml", "flood-burst = 0\n")},
      {"a CA file that is not there", File("ca.toml", "tls-ca = [\"" + (dir_ / "missing.pem").string() + "\"]\n")},
      {"no such file", (dir_ / "missing.toml").string()},
  };
  for (const auto& [what, file] : rows) EXPECT_EQ(Refusal({"--config", file}), 2) << what;
}

// What a refused command line printed, with its exit code; nothing when it
// was taken.
struct Refused {
  int code;
  std::string message;
};

std::optional<Refused> RefusalWithMessage(std::vector<std::string> args) {
  args.insert(args.begin(), "tavlo-bot");
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  if (const int* code = std::get_if<int>(&parsed)) return Refused{*code, out + err};
  return std::nullopt;
}

// Each value is given once as "--name=value" and once as "name = value" in a
// config file: both must be taken, or both refused with a usage error that
// names the option.
TEST_F(TempFiles, NumberAndTextValuesThatAreRefused) {
  struct Row {
    const char* option;
    std::string value;
    bool refused;
  };
  const std::string longName(tavlo::bot::kMaxRealNameBytes, 'r');
  const std::vector<Row> rows = {
      // Unsigned: "-1" wraps round to the largest number, which read as "no limit".
      {"max-file-size", "-1", true},
      {"max-file-size", "-0", true},
      {"max-file-size", "0", false},
      {"max-download-total", "-1", true},
      {"max-download-per-sender", "-1", true},
      {"min-free-disk", "-1", true},
      {"dcc-min-rate", "-1", true},
      {"serve-rate", "-1", true},
      {"serve-rate", "64", false},
      {"serve-min-rate", "-1", true},
      {"serve-rate-window", "nan", true},
      {"serve-rate-window", "0", true},
      {"serve-rate-window", "0.5", false},
      {"log-allowance", "-1", true},
      {"rejoin-attempts", "-1", true},
      // Every comparison with nan is false, so a range check lets it through.
      {"dcc-rate-window", "nan", true},
      {"dcc-rate-window", "NaN", true},
      {"dcc-rate-window", "inf", true},
      {"dcc-rate-window", "0.5", false},
      {"dcc-chat-max-seconds", "nan", true},
      {"dcc-chat-max-seconds", "infinity", true},
      {"resume-wait", "nan", true},
      {"serve-offer-timeout", "nan", true},
      {"quit-after", "nan", true},
      {"quit-after", "inf", true},
      {"quit-after", "1e400", true},
      {"quit-after", "2.5", false},
      {"flood-interval-ms", "nan", true},
      {"keep-partial", "-1", true},
      // Texts: each has its bound.
      {"realname", longName, false},
      {"realname", longName + "r", true},
      {"host", std::string(tavlo::bot::kMaxHostBytes + 1, 'h'), true},
      {"nick", std::string(tavlo::bot::kMaxNickBytes + 1, 'n'), true},
      {"email", std::string(tavlo::bot::kMaxUserBytes + 1, 'e'), true},
      {"channel", "#" + std::string(tavlo::bot::kMaxChannelBytes, 'c'), true},
      {"cap", std::string(tavlo::bot::kMaxWordBytes + 1, 'c'), true},
      {"sasl-user", std::string(tavlo::bot::kMaxWordBytes + 1, 'u'), true},
      {"state", std::string(tavlo::bot::kMaxPathBytes + 1, 's'), true},
      {"download-dir", std::string(tavlo::bot::kMaxPathBytes + 1, 'd'), true},
  };
  const auto configValue = [](const Row& row) {
    const bool number = !row.value.empty() && row.value.find_first_not_of("-+.0123456789e") == std::string::npos;
    const bool word = row.value.find_first_of("0123456789") == std::string::npos && row.value.size() < 10;
    return number || word ? row.value : "\"" + row.value + "\"";
  };
  for (const Row& row : rows) {
    const std::string shown = std::string(row.option) + " = " + row.value.substr(0, 20);
    const std::string config = File("values.toml", std::string(row.option) + " = " + configValue(row) + "\n");
    const std::vector<std::vector<std::string>> ways = {{"--" + std::string(row.option) + "=" + row.value},
                                                        {"--config", config}};
    for (const auto& args : ways) {
      const char* way = args.front() == "--config" ? "a config file" : "the command line";
      const auto refused = RefusalWithMessage(args);
      EXPECT_EQ(refused.has_value(), row.refused) << shown << " in " << way;
      if (!refused || !row.refused) continue;
      EXPECT_EQ(refused->code, 2) << shown << " in " << way;
      EXPECT_NE(refused->message.find(row.option), std::string::npos)
          << shown << " in " << way << ": " << refused->message;
    }
  }
}

// The command line holds what no config file may (a config file is read up
// to 1 MiB): a real name of 10 MB.
TEST(ParseCommandLine, RefusesAHugeRealName) {
  const auto refused = RefusalWithMessage({"--realname", std::string(10'000'000, 'x')});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 2);
  EXPECT_NE(refused->message.find("255 bytes"), std::string::npos) << refused->message.substr(0, 200);
}

// Received files are written into --download-dir, and --serve-dir is offered
// to anyone: neither may be the root or a system folder, however it is named.
TEST_F(TempFiles, SystemFoldersAreRefusedForDownloadsAndServing) {
  std::filesystem::create_directory(dir_ / "mine");
  std::filesystem::create_symlink("/etc", dir_ / "looks-like-mine");
  std::filesystem::create_symlink("/", dir_ / "top");
  struct Row {
    std::string folder;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"/", true},
      {"//", true},
      {"/etc", true},
      {"/etc/", true},
      {"/etc/cron.d", true},
      {"/usr/lib", true},
      {"/bin", true},  // a link to /usr/bin where /usr is merged
      {"/dev/shm", true},
      {"/proc/self", true},
      {"/sys", true},
      {"/var", true},
      {"/var/lib", true},
      {"/var/spool/cron", true},
      {"/root", true},
      {"/home", true},
      {"/tmp/../etc", true},
      {(dir_ / "looks-like-mine").string(), true},
      {(dir_ / "looks-like-mine" / "ssl").string(), true},
      {(dir_ / "top").string(), true},
      {(dir_ / "mine" / ".." / ".." / ".." / ".." / ".." / ".." / ".." / "..").string(), true},
      {(dir_ / "mine").string(), false},
      {(dir_ / "mine" / "not-yet").string(), false},
      {"/var/lib/tavlo-bot", false},
      {"/home/someone/downloads", false},
      {"/usrlocal", false},
  };
  for (const Row& row : rows) {
    const auto download = RefusalWithMessage({"--download-dir", row.folder});
    ASSERT_EQ(download.has_value(), row.refused) << row.folder;
    if (row.refused) {
      EXPECT_EQ(download->code, 2) << row.folder;
      EXPECT_NE(download->message.find("--download-dir \"" + row.folder + "\""), std::string::npos)
          << download->message;
    }
    // --serve-dir must exist, so only those that do are tried there.
    if (!std::filesystem::is_directory(row.folder)) continue;
    const auto served = RefusalWithMessage({"--serve-dir", row.folder});
    ASSERT_EQ(served.has_value(), row.refused) << row.folder;
    if (row.refused) {
      EXPECT_EQ(served->code, 2) << row.folder;
    }
  }
  const std::string config = File("bot.toml", "download-dir = \"/etc\"\n");
  EXPECT_EQ(Refusal({"--config", config}), 2) << "in a config file as on the command line";
}

// A config file is read up to 1 MiB, also when it grows after it was
// checked; a file of exactly that is read whole.
TEST_F(TempFiles, AConfigFileIsReadUpToOneMebibyte) {
  const std::string filler = "# " + std::string(76, 'x') + "\n";
  std::string text = "host = \"irc.example\"\n";
  while (text.size() + filler.size() <= tavlo::bot::kMaxConfigFileBytes) text += filler;
  text += std::string(tavlo::bot::kMaxConfigFileBytes - text.size() - 1, '#') + "\n";
  ASSERT_EQ(text.size(), tavlo::bot::kMaxConfigFileBytes);
  EXPECT_EQ(Parse({"--config", File("full.toml", text)}).host, "irc.example");

  const auto reader = tavlo::bot::BoundedConfigReader();
  std::istringstream atTheBound(text);
  EXPECT_FALSE(reader->from_config(atTheBound).empty());
  std::istringstream grown(text + "#");
  EXPECT_THROW(reader->from_config(grown), tavlo::bot::ConfigFileTooLarge);
}

// The limits strangers meet on the file server and in chats: their defaults
// and their options.
TEST(ParseCommandLine, ServeAndChatLimits) {
  const CommandLine stock = Parse({});
  EXPECT_EQ(stock.bot.serve.minRateBytesPerSecond, 1024u);
  EXPECT_EQ(stock.bot.serve.rateWindow, 30s);
  const CommandLine set = Parse({"--serve-min-rate", "0", "--serve-rate-window", "2.5"});
  EXPECT_EQ(set.bot.serve.minRateBytesPerSecond, 0u);
  EXPECT_EQ(set.bot.serve.rateWindow, 2500ms);
}

TEST(ParseCommandLine, DccListenAddress) {
  EXPECT_EQ(Parse({}).bot.serve.listenAddress, "") << "unset: the IRC connection's address";
  for (const std::string address : {"192.0.2.7", "0.0.0.0", "::", "2001:db8::5", "::ffff:10.0.0.1"})
    EXPECT_EQ(Parse({"--dcc-listen", address}).bot.serve.listenAddress, address);
}

TEST(ParseCommandLine, RejoinAndNickDefaults) {
  const CommandLine line = Parse({});
  EXPECT_EQ(line.bot.rejoinDelay, 5s);
  EXPECT_EQ(line.bot.rejoinAttempts, 3u);
  EXPECT_EQ(line.bot.regainNickInterval, 300s);
  EXPECT_FALSE(line.log.verbose);
  EXPECT_EQ(line.log.budget.bytesPerInputByte, 4u);
}

}  // namespace
