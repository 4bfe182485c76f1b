// tavlo::iRC through real proxies from Debian to a private ngIRCd: microsocks
// (SOCKS5) and tinyproxy (HTTP CONNECT), plain and TLS, with and without a
// login, and their own refusals. The server's certificate names only
// "localhost", which the client asks the proxy for while the proxy itself is
// 127.0.0.1: a TLS connection that comes up was checked against the server's
// name.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "proxy_servers.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/error.hpp"
#include "tavlo/irc.hpp"
#include "tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::Errc;
using tavlo::platform::AsioEventLoop;
using tavlo::platform::ProxyKind;
using tavlo::platform::ProxySettings;
using tavlo::testing::MicrosocksProxy;
using tavlo::testing::NgircdOptions;
using tavlo::testing::NgircdServer;
using tavlo::testing::RunUntil;
using tavlo::testing::TestCa;
using tavlo::testing::TinyproxyProxy;

constexpr const char* kUser = "bot";
constexpr const char* kPassword = "tunnel-pass-7";

struct Log : tavlo::IrcEvents {
  std::vector<std::string> raw;
  std::vector<std::string> closeReasons;
  void RawData(std::string_view line) override { raw.emplace_back(line); }
  void ConnectionClosed(std::string_view reason) override { closeReasons.emplace_back(reason); }
  bool Has(std::string_view part) const {
    return std::any_of(raw.begin(), raw.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

struct Client {
  Client(AsioEventLoop& loop, const std::string& nick) : irc(loop, &log) {
    irc.SetNick(nick);
    irc.SetEmail(nick);
    irc.SetRealName("Tavlo proxy test " + nick);
  }
  // Waits for the welcome or the end of the connection.
  bool Registered(AsioEventLoop& loop) {
    RunUntil(loop, [&] { return log.Has(" 001 ") || !log.closeReasons.empty(); }, 15s);
    return log.Has(" 001 " + irc.Nick());
  }
  bool Closed(AsioEventLoop& loop) {
    return RunUntil(loop, [&] { return !log.closeReasons.empty(); }, 15s);
  }
  Log log;
  tavlo::iRC irc;
};

ProxySettings Settings(ProxyKind kind, std::uint16_t port, const std::string& user, const std::string& password) {
  ProxySettings settings;
  settings.kind = kind;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.user = user;
  settings.password = tavlo::Secret(std::string_view(password));
  return settings;
}

class ProxyPeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NgircdServer::Available() || !TestCa::Available()) return;
    ca = std::make_unique<TestCa>();
    const auto certificate = ca->Issue("localhost", {"DNS:localhost"});
    NgircdOptions options;
    options.tlsCertFile = certificate.certFile;
    options.tlsKeyFile = certificate.keyFile;
    options.tlsDhFile = ca->DhFile();
    server = std::make_unique<NgircdServer>(options);
  }
  static void TearDownTestSuite() {
    server.reset();
    ca.reset();
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "needs ngircd and the openssl program (scripts/install-deps.sh)";
    if (!MicrosocksProxy::Available() || !TinyproxyProxy::Available())
      GTEST_SKIP() << "needs microsocks and tinyproxy (scripts/install-deps.sh)";
    loop.AddTrustedCertificates(ca->CaFile());
  }

  static inline std::unique_ptr<TestCa> ca;
  static inline std::unique_ptr<NgircdServer> server;
  AsioEventLoop loop;
};

TEST_F(ProxyPeersTest, RegistersThroughEitherProxyPlainAndOverTls) {
  const std::vector<std::uint16_t> ircPorts{server->Port(), server->TlsPort()};
  struct Row {
    const char* name;
    ProxyKind kind;
    bool login;
  };
  const Row rows[] = {
      {"microsocks", ProxyKind::Socks5, false},
      {"microsocks with login", ProxyKind::Socks5, true},
      {"tinyproxy", ProxyKind::HttpConnect, false},
      {"tinyproxy with login", ProxyKind::HttpConnect, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string user = row.login ? kUser : "";
    const std::string password = row.login ? kPassword : "";
    std::unique_ptr<MicrosocksProxy> socks;
    std::unique_ptr<TinyproxyProxy> http;
    std::uint16_t proxyPort = 0;
    if (row.kind == ProxyKind::Socks5) {
      socks = std::make_unique<MicrosocksProxy>(user, password);
      proxyPort = socks->Port();
    } else {
      http = std::make_unique<TinyproxyProxy>(ircPorts, user, password);
      proxyPort = http->Port();
    }
    loop.SetProxy(Settings(row.kind, proxyPort, user, password));
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (tls ? ", TLS" : ", plain"));
      Client client(loop, "px" + std::to_string(++n));
      client.irc.Connect("localhost", tls ? "+" + std::to_string(server->TlsPort()) : std::to_string(server->Port()));
      ASSERT_TRUE(client.Registered(loop)) << ::testing::PrintToString(client.log.closeReasons) << "\n"
                                           << (socks ? socks->Log() : http->Log());
      EXPECT_EQ(client.irc.ServerSocket().Tls(), tls);
      // Lines go both ways through the tunnel.
      client.irc.SendRaw("PING :through-the-proxy");
      EXPECT_TRUE(RunUntil(loop, [&] { return client.log.Has("PONG") && client.log.Has("through-the-proxy"); }, 10s));
      client.irc.Disconnect();
    }
    if (http) {
      // tinyproxy logs each request it takes.
      for (const std::uint16_t port : ircPorts)
        EXPECT_NE(http->Log().find("CONNECT localhost:" + std::to_string(port) + " HTTP/1.1"), std::string::npos)
            << http->Log();
    }
  }
}

// What the real proxies refuse reaches the host as the reason the
// connection closed, with the code of the refusal.
TEST_F(ProxyPeersTest, TheProxiesRefusalsEndTheConnectWithAClearReason) {
  MicrosocksProxy socks(kUser, kPassword);
  TinyproxyProxy http({server->Port()}, kUser, kPassword);
  const std::uint16_t closedPort = tavlo::testing::FreeTcpPort();
  struct Row {
    const char* name;
    ProxyKind kind;
    std::string user, password;
    std::string host;
    std::uint16_t port;
    Errc code;
    std::string text;
  };
  const Row rows[] = {
      {"SOCKS5 wrong password", ProxyKind::Socks5, kUser, "wrong", "localhost", server->Port(), Errc::ProxyAuthFailed,
       "refused the user name and password"},
      {"SOCKS5 without the login it wants", ProxyKind::Socks5, "", "", "localhost", server->Port(),
       Errc::ProxyAuthFailed, "wants a login"},
      {"SOCKS5 to a closed port", ProxyKind::Socks5, kUser, kPassword, "127.0.0.1", closedPort, Errc::Refused,
       "could not reach 127.0.0.1 port " + std::to_string(closedPort) + ": connection refused"},
      {"HTTP wrong password", ProxyKind::HttpConnect, kUser, "wrong", "localhost", server->Port(),
       Errc::ProxyAuthFailed, "refused the user name and password (401"},
      {"HTTP without the login it wants", ProxyKind::HttpConnect, "", "", "localhost", server->Port(),
       Errc::ProxyAuthFailed, "wants a login (407"},
      {"HTTP to a port it does not allow", ProxyKind::HttpConnect, kUser, kPassword, "localhost", server->TlsPort(),
       Errc::ProxyRefused, "refused the tunnel to localhost port " + std::to_string(server->TlsPort()) + ": 403"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint16_t proxyPort = row.kind == ProxyKind::Socks5 ? socks.Port() : http.Port();
    loop.SetProxy(Settings(row.kind, proxyPort, row.user, row.password));
    Client client(loop, "refused");
    // The socket's own error carries the code; the host hears the text.
    client.irc.Connect(row.host, std::to_string(row.port));
    ASSERT_TRUE(client.Closed(loop));
    EXPECT_EQ(client.irc.ServerSocket().LastError().code, row.code) << client.log.closeReasons[0];
    EXPECT_NE(client.log.closeReasons[0].find(row.text), std::string::npos) << client.log.closeReasons[0];
    EXPECT_EQ(client.log.closeReasons[0].find(kPassword), std::string::npos);
    EXPECT_FALSE(client.log.Has(" 001 "));
  }
}

}  // namespace
