// tavlo-bot with --proxy to a private ngIRCd through real proxies: microsocks
// (SOCKS5, a login whose password comes from --proxy-password-file) on the
// plain port and tinyproxy (HTTP CONNECT, the password from the
// environment) on the TLS port. A user on the server asks the bot "!ping";
// the proxy's password never reaches the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bot_process.hpp"
#include "channel_ping.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "proxy_servers.hpp"
#include "scripted_irc_server.hpp"
#include "scripted_peer.hpp"
#include "scripted_proxy.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"
#include "tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::BotAnswersChannelPing;
using tavlo::testing::BotProcess;
using tavlo::testing::Find;
using tavlo::testing::MicrosocksProxy;
using tavlo::testing::NgircdOptions;
using tavlo::testing::NgircdServer;
using tavlo::testing::RunUntil;
using tavlo::testing::TempDir;
using tavlo::testing::TestCa;
using tavlo::testing::TinyproxyProxy;

const std::string kChannel = "#tavlo-proxy";
constexpr const char* kPassword = "proxy-e2e-pw-31";

class BotProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NgircdServer::Available() || !TestCa::Available())
      GTEST_SKIP() << "needs ngircd and the openssl program (bash scripts/install-deps.sh)";
    if (!MicrosocksProxy::Available() || !TinyproxyProxy::Available())
      GTEST_SKIP() << "needs microsocks and tinyproxy (bash scripts/install-deps.sh)";
  }
  void TearDown() override { ::unsetenv("TAVLO_PROXY_PASSWORD"); }
};

TEST_F(BotProxy, RegistersAndAnswersThroughEitherProxy) {
  TestCa ca;
  const auto certificate = ca.Issue("localhost", {"DNS:localhost"});
  NgircdOptions options;
  options.tlsCertFile = certificate.certFile;
  options.tlsKeyFile = certificate.keyFile;
  options.tlsDhFile = ca.DhFile();
  NgircdServer server(options);
  MicrosocksProxy socks("bot", kPassword);
  TinyproxyProxy http({server.TlsPort()}, "bot", kPassword);

  struct Row {
    const char* what;
    std::string port;
    std::vector<std::string> args;
    bool fromEnvironment;
  };
  TempDir dir;
  const std::string passwordFile = (dir.Path() / "proxy-password").string();
  std::ofstream(passwordFile) << kPassword << "\n";
  ::chmod(passwordFile.c_str(), 0600);
  const std::vector<Row> rows = {
      {"SOCKS5, plain", std::to_string(server.Port()),
       {"--proxy", "socks5://bot@127.0.0.1:" + std::to_string(socks.Port()), "--proxy-password-file", passwordFile},
       false},
      {"HTTP CONNECT, TLS", "+" + std::to_string(server.TlsPort()),
       {"--proxy", "http://bot@127.0.0.1:" + std::to_string(http.Port()), "--tls-ca", ca.CaFile()},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.fromEnvironment)
      ::setenv("TAVLO_PROXY_PASSWORD", kPassword, 1);
    else
      ::unsetenv("TAVLO_PROXY_PASSWORD");
    std::vector<std::string> args{"--host",  "localhost", "--port",         row.port,
                                  "--nick",  "tavlo-bot", "--channel",      kChannel,
                                  "--download-dir", (dir.Path() / "downloads").string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    BotProcess bot(args, dir.Path() / (std::string(row.fromEnvironment ? "http" : "socks") + ".log"));
    ASSERT_TRUE(bot.WaitForRecord({{"sent", "JOIN " + kChannel}}, 15s)) << bot.LogText() << server.Log();
    EXPECT_TRUE(BotAnswersChannelPing(server, kChannel)) << bot.LogText();
    EXPECT_EQ(bot.Stop(), 0) << bot.LogText();
    const auto log = bot.Read();
    EXPECT_TRUE(Find(log, {{"bot", "Proxy"}, {"Host", "127.0.0.1"}, {"User", "bot"}}).has_value()) << bot.LogText();
    EXPECT_EQ(bot.LogText().find(kPassword), std::string::npos) << "the proxy password reached the log";
  }
  // The tunnel went through the proxy (for SOCKS5, the next test shows the
  // proxy's refusal reaching the bot).
  EXPECT_NE(http.Log().find("CONNECT localhost:" + std::to_string(server.TlsPort()) + " HTTP/1.1"), std::string::npos)
      << http.Log();
}

// A refusing proxy is a failed connect: the bot logs why and tries again.
TEST_F(BotProxy, AWrongPasswordIsLoggedAndRetried) {
  NgircdServer server;
  MicrosocksProxy socks("bot", kPassword);
  TempDir dir;
  ::setenv("TAVLO_PROXY_PASSWORD", "not-the-password", 1);
  BotProcess bot({"--host", "localhost", "--port", std::to_string(server.Port()), "--nick", "tavlo-bot",
                  "--download-dir", (dir.Path() / "downloads").string(), "--proxy",
                  "socks5://bot@127.0.0.1:" + std::to_string(socks.Port())},
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Connecting"}}, 15s, 2)) << bot.LogText();
  EXPECT_NE(bot.LogText().find("refused the user name and password"), std::string::npos) << bot.LogText();
  EXPECT_EQ(bot.LogText().find("not-the-password"), std::string::npos);
  EXPECT_EQ(bot.Stop(), 0) << bot.LogText();
}

// A loopback DCC address is taken when the server itself is on loopback; a
// proxy on loopback says nothing of where the server is, so a peer cannot
// point the bot at this machine's own services through it.
TEST_F(BotProxy, AProxyOnLoopbackDoesNotOpenLoopbackToDccOffers) {
  tavlo::testing::ScriptedIrcServer server;
  tavlo::testing::ScriptedProxy proxy(tavlo::testing::ProxyScript::Socks5());
  tavlo::reliability::ScriptedPeer local({[](tavlo::reliability::PeerConnection& c) { c.ReadUntil("never", 5s); }});
  TempDir dir;
  BotProcess bot({"--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--nick", "tavlo-bot",
                  "--download-dir", (dir.Path() / "downloads").string(), "--proxy",
                  "socks5://127.0.0.1:" + std::to_string(proxy.Port())},
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Registered"}}, 10s)) << bot.LogText();
  ASSERT_EQ(proxy.Visits().size(), 1u) << "the bot came through the proxy";
  server.Send(tavlo::testing::DccOfferLine("mallory!m@evil.example", "tavlo-bot",
                                           "CHAT chat 2130706433 " + std::to_string(local.Port())));
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "DccRefused"}}, 10s)) << bot.LogText();
  EXPECT_NE(bot.LogText().find("loopback address"), std::string::npos) << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0) << bot.LogText();
  EXPECT_EQ(local.Finished(), 0) << "the loopback peer was never connected to";
}

TEST_F(BotProxy, APasswordInTheUrlStopsTheBotBeforeItConnects) {
  TempDir dir;
  BotProcess bot({"--host", "localhost", "--port", "6667", "--nick", "tavlo-bot", "--proxy",
                  "socks5://bot:in-the-url@127.0.0.1:1080"},
                 dir.Path() / "bot.log");
  EXPECT_EQ(bot.Wait(10s), 2);
  const std::string output = bot.LogText();
  EXPECT_NE(output.find("a password in the URL is refused"), std::string::npos) << output;
  EXPECT_EQ(output.find("in-the-url"), std::string::npos) << output;
}

}  // namespace
