// The bot's login options: secrets from files or the environment only,
// combinations that cannot work, and what the log may show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "programs/tavlo-bot/credentials.hpp"
#include "programs/tavlo-bot/login.hpp"
#include "programs/tavlo-bot/redaction.hpp"
#include "programs/tavlo-bot/options.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/tls_settings.hpp"

namespace {

using tavlo::SaslMechanism;
using tavlo::bot::CommandLine;
using tavlo::bot::ConfigureLogin;
using tavlo::bot::ParseCommandLine;
using tavlo::bot::RedactForLog;

std::variant<CommandLine, int> ParseQuietly(std::vector<std::string> args) {
  args.insert(args.begin(), "tavlo-bot");
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return parsed;
}

class LoginOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavlo-bot-login-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    ::unsetenv(tavlo::bot::kServerPasswordVariable);
    ::unsetenv(tavlo::bot::kSaslPasswordVariable);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ::unsetenv(tavlo::bot::kCredentialsDirectoryVariable);
    ::unsetenv(tavlo::bot::kServerPasswordVariable);
    ::unsetenv(tavlo::bot::kSaslPasswordVariable);
  }
  std::string File(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    return path.string();
  }
  // What ConfigureLogin makes of the command line: the problem, or "" and the component's state.
  std::string Configure(const std::vector<std::string>& args, std::string_view port = "+6697") {
    const auto parsed = ParseQuietly(args);
    if (std::holds_alternative<int>(parsed)) return "refused by the parser";
    const auto problem = ConfigureLogin(irc, loop.Tls(), std::get<CommandLine>(parsed).bot.login, port, *log);
    return problem.value_or("");
  }

  std::filesystem::path dir_;
  tavlo::platform::AsioEventLoop loop;
  tavlo::iRC irc{loop};
  std::ostringstream logText;
  std::unique_ptr<tavlo::bot::EventLog> log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
};

TEST_F(LoginOptions, SecretsComeFromFilesOrTheEnvironment) {
  const std::string password = File("pw", "s3cret pass\r\nsecond line ignored\n");
  EXPECT_EQ(Configure({"--sasl-user", "botacct", "--sasl-password-file", password, "--server-password-file", password,
                       "--cap", "server-time", "--cap", "message-tags"}),
            "");
  EXPECT_EQ(irc.Sasl(), SaslMechanism::Plain);
  EXPECT_TRUE(irc.HasServerPassword());
  // echo-message is the bot's own, after those asked for.
  EXPECT_EQ(irc.Capabilities(), (std::vector<std::string>{"server-time", "message-tags", "echo-message"}));
  EXPECT_EQ(logText.str(), "") << "nothing to warn about, and no secret";

  tavlo::iRC fromEnvironment(loop);
  ::setenv(tavlo::bot::kSaslPasswordVariable, "from-env", 1);
  ::setenv(tavlo::bot::kServerPasswordVariable, "server-env", 1);
  const auto parsed = ParseQuietly({"--sasl-user", "botacct"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  EXPECT_EQ(ConfigureLogin(fromEnvironment, loop.Tls(), std::get<CommandLine>(parsed).bot.login, "+6697", *log),
            std::nullopt);
  EXPECT_EQ(fromEnvironment.Sasl(), SaslMechanism::Plain);
  EXPECT_TRUE(fromEnvironment.HasServerPassword());
}

TEST_F(LoginOptions, CombinationsThatCannotWorkAreNamed) {
  const std::string password = File("pw", "pw\n");
  const std::string notACert = File("cert.pem", "not a certificate\n");
  struct Row {
    std::vector<std::string> args;
    std::string mentions;
  };
  const std::vector<Row> rows = {
      {{"--sasl-user", "botacct"}, "--sasl-password-file"},
      {{"--sasl-password-file", password}, "--sasl-user"},
      {{"--sasl-external"}, "--tls-cert"},
      {{"--sasl-required"}, "--sasl-required"},
      {{"--tls-key", password}, "--tls-cert"},
      {{"--tls-cert", notACert}, "--tls-cert: "},
      {{"--sasl-password-file", File("empty", ""), "--sasl-user", "a"}, "no password"},
      {{"--server-password-file", File("blank", "\n")}, "no password"},
      {{"--cap", "two words"}, "--cap"},
      {{"--sasl-user", "a", "--sasl-external", "--tls-cert", notACert}, "refused by the parser"},
      // A secret never comes from the command line.
      {{"--sasl-password", "s3cret"}, "refused by the parser"},
      {{"--server-password", "s3cret"}, "refused by the parser"},
      {{"--server-password-file", (dir_ / "missing").string()}, "refused by the parser"},
  };
  for (const Row& row : rows) {
    const std::string problem = Configure(row.args);
    EXPECT_NE(problem.find(row.mentions), std::string::npos) << ::testing::PrintToString(row.args) << ": " << problem;
  }
}

// The certificate is shown only in a TLS handshake: on a plain port it would
// go unused and EXTERNAL fail on every attempt.
TEST_F(LoginOptions, AClientCertificateNeedsATlsPort) {
  const std::string cert = File("cert.pem", "not a certificate\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--tls-cert", cert}, {"--sasl-external", "--tls-cert", cert}, {"--tls-key", cert}}) {
    const std::string problem = Configure(args, "6667");
    EXPECT_NE(problem.find("needs a TLS port"), std::string::npos) << ::testing::PrintToString(args) << problem;
    EXPECT_NE(problem.find(args.front()), std::string::npos) << problem;
  }
  EXPECT_EQ(irc.Sasl(), SaslMechanism::None);
}

// systemd's LoadCredential= hands the unit its secrets in $CREDENTIALS_DIRECTORY.
TEST_F(LoginOptions, ABarePasswordFileNameIsReadFromTheCredentialsFolder) {
  const auto credentials = dir_ / "credentials";
  std::filesystem::create_directories(credentials);
  std::ofstream(credentials / "sasl-password") << "from-credentials\n";
  ::chmod((credentials / "sasl-password").c_str(), 0400);
  const std::string elsewhere = File("pw", "pw\n");
  struct Row {
    const char* credentialsFolder;  // nullptr: not run by systemd
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Row> rows = {
      {"set", {"--sasl-user", "a", "--sasl-password-file", "sasl-password"}, ""},
      {"set", {"--server-password-file", "sasl-password"}, ""},
      // A path keeps its meaning: absolute, or relative to the working folder.
      {"set", {"--sasl-user", "a", "--sasl-password-file", elsewhere}, ""},
      {"set", {"--sasl-user", "a", "--sasl-password-file", "./sasl-password"}, "refused by the parser"},
      {"set", {"--sasl-user", "a", "--sasl-password-file", "missing"}, "refused by the parser"},
      {"", {"--sasl-user", "a", "--sasl-password-file", "sasl-password"}, "refused by the parser"},
      {nullptr, {"--sasl-user", "a", "--sasl-password-file", "sasl-password"}, "refused by the parser"},
  };
  for (const Row& row : rows) {
    if (row.credentialsFolder == nullptr)
      ::unsetenv(tavlo::bot::kCredentialsDirectoryVariable);
    else
      ::setenv(tavlo::bot::kCredentialsDirectoryVariable,
               *row.credentialsFolder != '\0' ? credentials.c_str() : "", 1);
    tavlo::iRC fresh(loop);
    const auto parsed = ParseQuietly(row.args);
    std::string problem = "refused by the parser";
    if (std::holds_alternative<CommandLine>(parsed))
      problem = ConfigureLogin(fresh, loop.Tls(), std::get<CommandLine>(parsed).bot.login, "+6697", *log).value_or("");
    EXPECT_EQ(problem, row.problem) << ::testing::PrintToString(row.args)
                                    << (row.credentialsFolder ? row.credentialsFolder : " unset");
  }
  EXPECT_EQ(logText.str().find("other users"), std::string::npos) << "a credential is private to the unit: " << logText.str();
}

TEST_F(LoginOptions, AFileOthersCanReadIsUsedWithAWarning) {
  const std::string password = File("pw", "pw\n", 0644);
  EXPECT_EQ(Configure({"--server-password-file", password}), "");
  EXPECT_TRUE(irc.HasServerPassword());
  EXPECT_NE(logText.str().find("chmod 600"), std::string::npos) << logText.str();
  EXPECT_EQ(logText.str().find("\"pw\""), std::string::npos);
}

TEST_F(LoginOptions, APasswordOnAPortWithoutTlsIsAWarning) {
  const std::string password = File("pw", "pw\n");
  struct Row {
    std::vector<std::string> args;
    const char* port;
    bool warned;
  };
  for (const Row& row : std::vector<Row>{{{"--server-password-file", password}, "6667", true},
                                         {{"--sasl-user", "a", "--sasl-password-file", password}, "6667", true},
                                         {{"--sasl-user", "a", "--sasl-password-file", password}, "+6697", false},
                                         {{"--cap", "server-time"}, "6667", false}}) {
    logText.str("");
    tavlo::iRC fresh(loop);
    const auto parsed = ParseQuietly(row.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    EXPECT_EQ(ConfigureLogin(fresh, loop.Tls(), std::get<CommandLine>(parsed).bot.login, row.port, *log), std::nullopt);
    EXPECT_EQ(logText.str().find("in the clear") != std::string::npos, row.warned)
        << ::testing::PrintToString(row.args) << row.port << logText.str();
  }
}

TEST(RedactForLog, AuthenticatePayloadsAreHidden) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"AUTHENTICATE +", "AUTHENTICATE +"},
      {"@time=x AUTHENTICATE :+", "@time=x AUTHENTICATE :+"},
      {"AUTHENTICATE AGJvdGFjY3QAczNjcmV0LXBhc3M=", "AUTHENTICATE <redacted>"},
      {"@time=x :srv AUTHENTICATE :Y2hhbGxlbmdl", "@time=x :srv AUTHENTICATE <redacted>"},
      {"authenticate c2VjcmV0", "authenticate <redacted>"},
      {":alice!a@h PRIVMSG #c :AUTHENTICATE me", ":alice!a@h PRIVMSG #c :AUTHENTICATE me"},
      {"AUTHENTICATED x", "AUTHENTICATED x"},
      {"", ""},
  };
  for (const auto& [line, logged] : rows) {
    std::string scratch;
    EXPECT_EQ(RedactForLog(line, scratch), logged) << line;
  }
}

}  // namespace
