// tavlo-bot's --proxy: the URLs it takes, and the password that comes from a
// file or the environment only, never from the URL.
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

#include "programs/tavlo-bot/options.hpp"
#include "programs/tavlo-bot/proxy_option.hpp"
#include "tavlo/asio_event_loop.hpp"

namespace {

using tavlo::bot::ParseProxyUrl;
using tavlo::bot::ProxyUrl;
using tavlo::platform::ProxyKind;

TEST(ProxyUrl, TakesSocks5AndHttpWithAnOptionalUser) {
  struct Row {
    const char* url;
    ProxyKind kind;
    const char* user;
    const char* host;
    std::uint16_t port;
  };
  const Row rows[] = {
      {"socks5://127.0.0.1:1080", ProxyKind::Socks5, "", "127.0.0.1", 1080},
      {"SOCKS5H://proxy.example.net:9050/", ProxyKind::Socks5, "", "proxy.example.net", 9050},
      {"socks5://bot@127.0.0.1:1080", ProxyKind::Socks5, "bot", "127.0.0.1", 1080},
      {"socks5://bot%40home@[::1]:1080", ProxyKind::Socks5, "bot@home", "::1", 1080},
      {"http://proxy:3128", ProxyKind::HttpConnect, "", "proxy", 3128},
      {"http://ops@[2001:db8::7]:8080", ProxyKind::HttpConnect, "ops", "2001:db8::7", 8080},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const auto parsed = ParseProxyUrl(row.url);
    ASSERT_TRUE(std::holds_alternative<ProxyUrl>(parsed)) << std::get<std::string>(parsed);
    const ProxyUrl& url = std::get<ProxyUrl>(parsed);
    EXPECT_EQ(url.kind, row.kind);
    EXPECT_EQ(url.user, row.user);
    EXPECT_EQ(url.host, row.host);
    EXPECT_EQ(url.port, row.port);
  }
}

TEST(ProxyUrl, RefusesWhatItCannotUseAndNeverRepeatsAPassword) {
  struct Row {
    const char* url;
    const char* problem;
  };
  const Row rows[] = {
      {"socks5://bot:hunter2@127.0.0.1:1080", "a password in the URL is refused"},
      {"http://bot:@proxy:3128", "a password in the URL is refused"},
      {"socks4://127.0.0.1:1080", "names no proxy kind"},
      {"https://proxy:3128", "names no proxy kind"},
      {"127.0.0.1:1080", "names no proxy kind"},
      {"socks5://127.0.0.1", "names no port"},
      {"socks5://127.0.0.1:0", "not a number 1-65535"},
      {"socks5://127.0.0.1:65536", "not a number 1-65535"},
      {"socks5://127.0.0.1:10x", "not a number 1-65535"},
      {"socks5://:1080", "names no host"},
      {"socks5://[::1:1080", "lacks its ']'"},
      {"socks5://[proxy.example.net]:1080", "brackets hold no IPv6 address"},
      {"socks5://[]:1080", "brackets hold no IPv6 address"},
      {"socks5://::1:1080", "write an IPv6 address in brackets"},
      {"http://proxy:80:3128", "write an IPv6 address in brackets"},
      {"http://pro]xy:3128", "write an IPv6 address in brackets"},
      {"http://proxy:3128/path", "no path, query or fragment"},
      {"socks5://@proxy:1080", "user name in the URL is empty"},
      {"socks5://bot%4@proxy:1080", "broken %-escape"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const auto parsed = ParseProxyUrl(row.url);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    const std::string& problem = std::get<std::string>(parsed);
    EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    EXPECT_EQ(problem.find("hunter2"), std::string::npos) << problem;
    EXPECT_EQ(problem.rfind("--proxy", 0), 0u) << problem;
  }
}

class ProxyOption : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavlo-bot-proxy-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    ::unsetenv(tavlo::bot::kProxyPasswordVariable);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ::unsetenv(tavlo::bot::kProxyPasswordVariable);
  }
  std::string File(const std::string& name, const std::string& text) const {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
    return path.string();
  }
  // What the options make of the command line: the problem, or "".
  std::string Configure(std::vector<std::string> args) {
    args.insert(args.begin(), "tavlo-bot");
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto parsed = tavlo::bot::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (std::holds_alternative<int>(parsed)) return "refused by the parser";
    const auto problem =
        tavlo::bot::ConfigureProxy(loop, std::get<tavlo::bot::CommandLine>(parsed).bot.proxy, *log);
    return problem.value_or("");
  }

  std::filesystem::path dir_;
  tavlo::platform::AsioEventLoop loop;
  std::ostringstream logText;
  std::unique_ptr<tavlo::bot::EventLog> log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
};

TEST_F(ProxyOption, ThePasswordComesFromAFileOrTheEnvironment) {
  EXPECT_EQ(Configure({"--proxy", "socks5://bot@127.0.0.1:1080", "--proxy-password-file",
                       File("proxy-pw", "from-the-file\nsecond line\n")}),
            "");
  EXPECT_EQ(loop.Proxy().kind, ProxyKind::Socks5);
  EXPECT_EQ(loop.Proxy().user, "bot");
  EXPECT_EQ(loop.Proxy().password.View(), "from-the-file");

  ::setenv(tavlo::bot::kProxyPasswordVariable, "from-the-environment", 1);
  EXPECT_EQ(Configure({"--proxy", "http://ops@127.0.0.1:3128"}), "");
  EXPECT_EQ(loop.Proxy().kind, ProxyKind::HttpConnect);
  EXPECT_EQ(loop.Proxy().password.View(), "from-the-environment");

  // Without a user the proxy takes no login, and the variable is not used.
  EXPECT_EQ(Configure({"--proxy", "http://127.0.0.1:3128"}), "");
  EXPECT_TRUE(loop.Proxy().user.empty());
  EXPECT_TRUE(loop.Proxy().password.Empty());

  std::string log = logText.str();
  EXPECT_EQ(log.find(R"("bot":"Warning")"), std::string::npos) << "a proxy on this machine: " << log;
  // A name that only starts like a loopback address is off this machine.
  for (const char* url : {"socks5://bot@proxy.lan:1080", "socks5://bot@127.0.0.1.proxy.lan:1080"}) {
    SCOPED_TRACE(url);
    const std::size_t before = logText.str().size();
    EXPECT_EQ(Configure({"--proxy", url}), "");
    const std::string said = logText.str().substr(before);
    EXPECT_NE(said.find("the proxy's password goes to it unencrypted"), std::string::npos) << said;
  }
  log = logText.str();
  EXPECT_NE(log.find(R"("bot":"Proxy")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("User":"bot")"), std::string::npos) << log;
  EXPECT_EQ(log.find("from-the-file"), std::string::npos) << log;
  EXPECT_EQ(log.find("from-the-environment"), std::string::npos) << log;
}

TEST_F(ProxyOption, AConfigFileNamesTheProxyAsTheCommandLineDoes) {
  const std::string password = File("proxy-password", "from-the-file\n");
  EXPECT_EQ(Configure({"--config", File("bot.toml", "host = \"irc.example.net\"\nproxy = \"http://bot@[::1]:3128\"\n"
                                                   "proxy-password-file = \"" + password + "\"\n")}),
            "");
  EXPECT_EQ(loop.Proxy().kind, ProxyKind::HttpConnect);
  EXPECT_EQ(loop.Proxy().host, "::1");
  EXPECT_EQ(loop.Proxy().password.View(), "from-the-file");
  const std::string problem =
      Configure({"--config", File("inline.toml", "proxy = \"socks5://bot:inline-pw@127.0.0.1:1080\"\n")});
  EXPECT_NE(problem.find("a password in the URL is refused"), std::string::npos) << problem;
  EXPECT_EQ(problem.find("inline-pw"), std::string::npos) << problem;
}

TEST_F(ProxyOption, CombinationsThatCannotWorkAreRefused) {
  struct Row {
    std::vector<std::string> args;
    const char* problem;
  };
  const std::string password = File("pw", "pw\n");
  const std::vector<Row> rows = {
      {{"--proxy", "socks5://bot:inline-pw@127.0.0.1:1080"}, "a password in the URL is refused"},
      {{"--proxy", "socks5://bot@127.0.0.1:1080"}, "--proxy names the user bot: give its password with"},
      {{"--proxy", "socks5://127.0.0.1:1080", "--proxy-password-file", password},
       "--proxy-password-file needs a user in the --proxy URL"},
      {{"--proxy-password-file", password}, "--proxy-password-file needs --proxy URL"},
      {{"--proxy", "socks5://bot@127.0.0.1:1080", "--proxy-password-file", File("empty", "\n")},
       "holds no password on its first line"},
      {{"--proxy", "http://a%3Ab@127.0.0.1:3128", "--proxy-password-file", password},
       "may not hold a colon"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[1]);
    const std::string problem = Configure(row.args);
    EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    EXPECT_EQ(problem.find("inline-pw"), std::string::npos) << problem;
    EXPECT_EQ(loop.Proxy().kind, ProxyKind::None) << "nothing set";
  }
}

}  // namespace
