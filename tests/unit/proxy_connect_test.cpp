// Server sockets through a proxy of the tests' own (tests/support/
// scripted_proxy): what each protocol sends, every refusal ending the
// connect with its code and a clear text, the server's first bytes kept
// for the connection, TLS through the tunnel checked against the server's
// name, and the failure reaching the iRC host as any connect failure does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include "loop_helpers.hpp"
#include "scripted_proxy.hpp"
#include "server_process.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/network_policies.hpp"
#include "tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::Errc;
using tavlo::platform::AsioEventLoop;
using tavlo::platform::ProxyKind;
using tavlo::platform::ProxySettings;
using tavlo::platform::SocketError;
using tavlo::testing::ProxyScript;
using tavlo::testing::ScriptedProxy;

constexpr const char* kPassword = "pr0xy-s3cret";

struct Recorder : tavlo::platform::SocketEvents {
  tavlo::platform::Socket* socket = nullptr;
  int connects = 0;
  std::string data;
  std::vector<SocketError> errors;
  void OnConnect() override { ++connects; }
  void OnDataArrival(std::size_t) override {
    std::string chunk;
    socket->GetData(chunk);
    data += chunk;
  }
  void OnError(const SocketError& error) override { errors.push_back(error); }
};

ProxySettings Proxy(ProxyKind kind, std::uint16_t port, bool login = false) {
  ProxySettings settings;
  settings.kind = kind;
  settings.host = "127.0.0.1";
  settings.port = port;
  if (login) {
    settings.user = "bot";
    settings.password = kPassword;
  }
  return settings;
}

// A server socket of `loop` connecting to host:port through its proxy.
struct Attempt {
  explicit Attempt(AsioEventLoop& loop, const std::string& host = "irc.example.test", std::int32_t port = 6667,
                   bool tls = false)
      : socket(loop.CreateServerSocket()) {
    events.socket = socket.get();
    socket->SetEvents(&events);
    socket->SetRemoteHost(host);
    socket->SetRemotePort(port);
    socket->SetTls(tls);
    socket->Connect();
  }
  bool Ended(AsioEventLoop& loop) {
    return RunUntil(loop, [&] { return events.connects > 0 || !events.errors.empty(); }, 10s);
  }
  Recorder events;  // outlives the socket that reports to it
  std::unique_ptr<tavlo::platform::Socket> socket;
};

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

TEST(ProxyConnect, Socks5AsksForTheServerByNameOrAddressAndLogsInWhenSet) {
  struct Row {
    std::string host;
    bool login;
    unsigned char addressType;
    std::string sentHost;
  };
  const Row rows[] = {
      {"irc.example.test", false, 3, "irc.example.test"},  // the proxy resolves the name
      {"irc.example.test", true, 3, "irc.example.test"},
      {"127.0.0.1", false, 1, "127.0.0.1"},
      {"::1", true, 4, "::1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host + (row.login ? " with login" : ""));
    ProxyScript script = ProxyScript::Socks5(row.login);
    script.ending = ProxyScript::Ending::Silence;
    ScriptedProxy proxy(script);
    AsioEventLoop loop;
    loop.SetProxy(Proxy(ProxyKind::Socks5, proxy.Port(), row.login));
    Attempt attempt(loop, row.host, 6697);
    ASSERT_TRUE(attempt.Ended(loop));
    EXPECT_EQ(attempt.events.connects, 1) << (attempt.events.errors.empty() ? "" : attempt.events.errors[0].description);
    const auto visits = proxy.Visits();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].methods, std::vector<unsigned char>{static_cast<unsigned char>(row.login ? 2 : 0)});
    EXPECT_EQ(visits[0].user, row.login ? "bot" : "");
    EXPECT_EQ(visits[0].password, row.login ? kPassword : "");
    EXPECT_EQ(visits[0].addressType, row.addressType);
    EXPECT_EQ(visits[0].host, row.sentHost);
    EXPECT_EQ(visits[0].port, 6697);
  }
}

TEST(ProxyConnect, HttpConnectNamesTheServerAndSendsBasicLoginWhenSet) {
  struct Row {
    std::string host;
    bool login;
    std::string request;
  };
  const Row rows[] = {
      {"irc.example.test", false, "CONNECT irc.example.test:6667 HTTP/1.1\r\nHost: irc.example.test:6667\r\n\r\n"},
      // base64 of "bot:pr0xy-s3cret"
      {"irc.example.test", true,
       "CONNECT irc.example.test:6667 HTTP/1.1\r\nHost: irc.example.test:6667\r\n"
       "Proxy-Authorization: Basic Ym90OnByMHh5LXMzY3JldA==\r\n\r\n"},
      {"::1", false, "CONNECT [::1]:6667 HTTP/1.1\r\nHost: [::1]:6667\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    ProxyScript script = ProxyScript::Http();
    script.ending = ProxyScript::Ending::Silence;
    ScriptedProxy proxy(script);
    AsioEventLoop loop;
    loop.SetProxy(Proxy(ProxyKind::HttpConnect, proxy.Port(), row.login));
    Attempt attempt(loop, row.host);
    ASSERT_TRUE(attempt.Ended(loop));
    EXPECT_EQ(attempt.events.connects, 1);
    ASSERT_EQ(proxy.Visits().size(), 1u);
    EXPECT_EQ(proxy.Visits()[0].request, row.request);
  }
}

// Each refusal, broken reply and early close ends the connect with OnError:
// the code a host decides on, and a text naming the proxy and the cause.
TEST(ProxyConnect, EveryRefusalEndsTheConnectWithItsCodeAndReason) {
  const std::string oversized = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(20000, 'a') + "\r\n\r\n";
  struct Row {
    const char* name;
    ProxyScript::Protocol protocol;
    bool login;
    std::vector<std::string> answers;
    Errc code;
    std::string text;
  };
  const auto socks = ProxyScript::Protocol::Socks5;
  const auto http = ProxyScript::Protocol::Http;
  const std::string noLogin = Bytes({5, 0});
  const std::string reach = "could not reach irc.example.test port 6667: ";
  const Row rows[] = {
      {"general failure", socks, false, {noLogin, ProxyScript::Socks5Reply(1)}, Errc::ProxyRefused,
       reach + "general SOCKS server failure (reply 1)"},
      {"not allowed", socks, false, {noLogin, ProxyScript::Socks5Reply(2)}, Errc::ProxyRefused,
       reach + "connection not allowed by its rules (reply 2)"},
      {"network unreachable", socks, false, {noLogin, ProxyScript::Socks5Reply(3)}, Errc::Unreachable,
       reach + "network unreachable (reply 3)"},
      {"host unreachable", socks, false, {noLogin, ProxyScript::Socks5Reply(4)}, Errc::Unreachable,
       reach + "host unreachable (reply 4)"},
      {"connection refused", socks, true, {Bytes({5, 2}), Bytes({1, 0}), ProxyScript::Socks5Reply(5)}, Errc::Refused,
       reach + "connection refused (reply 5)"},
      {"TTL expired", socks, false, {noLogin, ProxyScript::Socks5Reply(6)}, Errc::TimedOut,
       reach + "TTL expired (reply 6)"},
      {"command not supported", socks, false, {noLogin, ProxyScript::Socks5Reply(7)}, Errc::ProxyRefused,
       reach + "command not supported (reply 7)"},
      {"address type not supported", socks, false, {noLogin, ProxyScript::Socks5Reply(8)}, Errc::ProxyRefused,
       reach + "address type not supported (reply 8)"},
      {"unknown reply", socks, false, {noLogin, ProxyScript::Socks5Reply(0x42)}, Errc::ProxyRefused,
       reach + "unknown reply code (reply 66)"},
      {"SOCKS4 answer", socks, false, {Bytes({4, 0})}, Errc::ProxyProtocolError,
       "is not a SOCKS5 proxy: its greeting reply says version 4"},
      {"bad version in the connect reply", socks, false, {noLogin, Bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})},
       Errc::ProxyProtocolError, "its connect reply says version 4"},
      {"wants a login we lack", socks, false, {Bytes({5, 0xff})}, Errc::ProxyAuthFailed,
       "wants a login: set a user name and password for it"},
      {"takes no login", socks, true, {Bytes({5, 0xff})}, Errc::ProxyAuthFailed,
       "does not take a user name and password login"},
      {"method not offered", socks, false, {Bytes({5, 2})}, Errc::ProxyProtocolError,
       "chose login method 2, which was not offered"},
      {"login refused", socks, true, {Bytes({5, 2}), Bytes({1, 1})}, Errc::ProxyAuthFailed,
       "refused the user name and password"},
      {"unknown address type", socks, false, {noLogin, Bytes({5, 0, 0, 7, 0})}, Errc::ProxyProtocolError,
       "answered with address type 7"},
      {"truncated connect reply", socks, false, {noLogin, Bytes({5, 0, 0})}, Errc::ProxyProtocolError,
       "closed the connection before its reply was complete"},
      {"truncated bound address", socks, false, {noLogin, Bytes({5, 0, 0, 1, 127, 0})}, Errc::ProxyProtocolError,
       "closed the connection before its reply was complete"},
      {"closed at once", socks, false, {}, Errc::ProxyProtocolError,
       "closed the connection before its reply was complete"},
      {"HTTP 407 without login", http, false, {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
       Errc::ProxyAuthFailed, "wants a login (407 Proxy Authentication Required): set a user name and password"},
      {"HTTP 407 with login", http, true,
       {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n"},
       Errc::ProxyAuthFailed, "refused the user name and password (407 Proxy Authentication Required)"},
      {"HTTP 401, as tinyproxy answers a wrong login", http, true, {"HTTP/1.0 401 Unauthorized\r\n\r\n"},
       Errc::ProxyAuthFailed, "refused the user name and password (401 Unauthorized)"},
      {"HTTP 403", http, false, {"HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, Errc::ProxyRefused,
       "refused the tunnel to irc.example.test port 6667: 403 Forbidden"},
      {"HTTP 502 with LF line ends", http, false, {"HTTP/1.1 502 Bad Gateway\n\n"}, Errc::ProxyRefused,
       "refused the tunnel to irc.example.test port 6667: 502 Bad Gateway"},
      {"control bytes in the reason", http, false, {"HTTP/1.1 403 no\x1b[31m\x01 way\r\n\r\n"}, Errc::ProxyRefused,
       ": 403 no?[31m? way"},
      {"not HTTP", http, false, {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, Errc::ProxyProtocolError,
       "answered CONNECT with no HTTP status line: \"SSH-2.0-OpenSSH_9.2\""},
      {"status without digits", http, false, {"HTTP/1.1 2OO OK\r\n\r\n"}, Errc::ProxyProtocolError,
       "no HTTP status line"},
      {"oversized header", http, false, {oversized}, Errc::ProxyProtocolError,
       "reply header is longer than 16384 bytes"},
      {"closed mid-reply", http, false, {"HTTP/1.1 200 Conn"}, Errc::ProxyProtocolError,
       "closed the connection before its reply was complete"},
      {"closed mid-header", http, false, {"HTTP/1.1 200 Connection established\r\nVia: x\r\n"},
       Errc::ProxyProtocolError, "closed the connection before its reply was complete"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxyScript script;
    script.protocol = row.protocol;
    script.answers = row.answers;
    script.ending = ProxyScript::Ending::Close;
    ScriptedProxy proxy(script);
    AsioEventLoop loop;
    const ProxyKind kind = row.protocol == socks ? ProxyKind::Socks5 : ProxyKind::HttpConnect;
    loop.SetProxy(Proxy(kind, proxy.Port(), row.login));
    Attempt attempt(loop);
    ASSERT_TRUE(attempt.Ended(loop));
    EXPECT_EQ(attempt.events.connects, 0);
    ASSERT_EQ(attempt.events.errors.size(), 1u);
    const SocketError& error = attempt.events.errors[0];
    EXPECT_EQ(error.code, row.code) << error.description;
    const std::string proxyName = std::string(row.protocol == socks ? "SOCKS5" : "HTTP") + " proxy 127.0.0.1 port " +
                                  std::to_string(proxy.Port());
    EXPECT_NE(error.description.find(proxyName), std::string::npos) << error.description;
    EXPECT_NE(error.description.find(row.text), std::string::npos) << error.description;
    EXPECT_EQ(error.description.find(kPassword), std::string::npos);
    EXPECT_EQ(attempt.socket->State(), tavlo::platform::SocketState::Error);
    EXPECT_EQ(attempt.socket->LastError().code, row.code);
  }
}

TEST(ProxyConnect, AProxyThatIsDownSilentOrUnknownFailsInBoundedTime) {
  {
    SCOPED_TRACE("nothing listens");
    AsioEventLoop loop;
    const std::uint16_t port = tavlo::testing::FreeTcpPort();
    loop.SetProxy(Proxy(ProxyKind::Socks5, port));
    Attempt attempt(loop);
    ASSERT_TRUE(attempt.Ended(loop));
    ASSERT_EQ(attempt.events.errors.size(), 1u);
    EXPECT_EQ(attempt.events.errors[0].code, Errc::Refused);
    EXPECT_EQ(attempt.events.errors[0].description.rfind("The SOCKS5 proxy 127.0.0.1 port " + std::to_string(port) + ": ", 0),
              0u)
        << attempt.events.errors[0].description;
  }
  for (const auto protocol : {ProxyScript::Protocol::Socks5, ProxyScript::Protocol::Http}) {
    SCOPED_TRACE("silent after the request");
    ProxyScript script;
    script.protocol = protocol;
    script.ending = ProxyScript::Ending::Silence;
    ScriptedProxy proxy(script);
    AsioEventLoop loop;
    tavlo::platform::SocketLimits limits;
    limits.connectTimeout = 300ms;
    loop.SetSocketLimits(limits);
    loop.SetProxy(Proxy(protocol == ProxyScript::Protocol::Socks5 ? ProxyKind::Socks5 : ProxyKind::HttpConnect,
                        proxy.Port()));
    Attempt attempt(loop);
    ASSERT_TRUE(attempt.Ended(loop));
    ASSERT_EQ(attempt.events.errors.size(), 1u);
    EXPECT_EQ(attempt.events.errors[0].code, Errc::TimedOut);
    EXPECT_NE(attempt.events.errors[0].description.find("opened no tunnel to irc.example.test port 6667 after 300 ms"),
              std::string::npos)
        << attempt.events.errors[0].description;
  }
  {
    SCOPED_TRACE("the proxy's name does not resolve");
    AsioEventLoop loop;
    ProxySettings settings = Proxy(ProxyKind::HttpConnect, 3128);
    settings.host = "proxy.invalid";
    loop.SetProxy(std::move(settings));
    Attempt attempt(loop);
    ASSERT_TRUE(attempt.Ended(loop));
    ASSERT_EQ(attempt.events.errors.size(), 1u);
    EXPECT_EQ(attempt.events.errors[0].code, Errc::HostNotFound);
    EXPECT_EQ(attempt.events.errors[0].description.rfind("Host not found: proxy.invalid (the proxy)", 0), 0u)
        << attempt.events.errors[0].description;
  }
}

// The tunnel takes nothing past the proxy's reply: what the server sends at
// once (a NOTICE before registration) arrives as the connection's first data,
// even in the same segment as the reply.
TEST(ProxyConnect, TheServersFirstBytesAfterTheReplyReachTheConnection) {
  const std::string notice = ":irc.example.test NOTICE * :*** Looking up your hostname\r\n";
  struct Row {
    const char* name;
    ProxyScript::Protocol protocol;
    std::string reply;
  };
  const Row rows[] = {
      {"HTTP", ProxyScript::Protocol::Http, "HTTP/1.1 200 Connection established\r\nVia: 1.1 p\r\n\r\n" + notice},
      {"HTTP with LF line ends", ProxyScript::Protocol::Http, "HTTP/1.0 200 OK\n\n" + notice},
      {"SOCKS5, bound to a name", ProxyScript::Protocol::Socks5,
       Bytes({5, 0, 0, 3, 9}) + "localhost" + Bytes({0x1a, 0x0b}) + notice},
      {"SOCKS5, bound to IPv6", ProxyScript::Protocol::Socks5, Bytes({5, 0, 0, 4}) + std::string(16, '\0') +
                                                                   Bytes({0, 0}) + notice},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxyScript script;
    script.protocol = row.protocol;
    script.answers = row.protocol == ProxyScript::Protocol::Socks5 ? std::vector<std::string>{Bytes({5, 0}), row.reply}
                                                                   : std::vector<std::string>{row.reply};
    script.ending = ProxyScript::Ending::Silence;
    ScriptedProxy proxy(script);
    AsioEventLoop loop;
    loop.SetProxy(Proxy(row.protocol == ProxyScript::Protocol::Socks5 ? ProxyKind::Socks5 : ProxyKind::HttpConnect,
                        proxy.Port()));
    Attempt attempt(loop);
    ASSERT_TRUE(attempt.Ended(loop));
    ASSERT_EQ(attempt.events.connects, 1);
    EXPECT_TRUE(RunUntil(loop, [&] { return attempt.events.data.size() >= notice.size(); }, 5s));
    EXPECT_EQ(attempt.events.data, notice);
  }
}

// A TLS server on 127.0.0.1 that greets each client with one line.
class TlsGreeter {
 public:
  explicit TlsGreeter(const tavlo::testing::TestCertificate& certificate)
      : context_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    context_.use_certificate_chain_file(certificate.certFile);
    context_.use_private_key_file(certificate.keyFile, asio::ssl::context::pem);
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsGreeter() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
  void Accept() {
    acceptor_.async_accept([this](const std::error_code& error, asio::ip::tcp::socket peer) {
      if (error) return;
      auto stream = std::make_shared<Stream>(std::move(peer), context_);
      stream->async_handshake(asio::ssl::stream_base::server, [stream](const std::error_code& failed) {
        if (failed) return;
        static const std::string greeting = ":tls.example.test NOTICE * :hello over TLS\r\n";
        asio::async_write(*stream, asio::buffer(greeting), [stream](const std::error_code&, std::size_t) {
          auto byte = std::make_shared<char>();
          stream->async_read_some(asio::buffer(byte.get(), 1), [stream, byte](const std::error_code&, std::size_t) {});
        });
      });
      Accept();
    });
  }

  asio::io_context io_;
  asio::ssl::context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// The handshake runs with the server through the tunnel, and the certificate
// must name the server the socket asked for (localhost), not the proxy it
// connected to (127.0.0.1).
TEST(ProxyConnect, TlsRunsThroughTheTunnelAndChecksTheServersName) {
  if (!tavlo::testing::TestCa::Available()) GTEST_SKIP() << "needs the openssl program";
  tavlo::testing::TestCa ca;
  struct Row {
    const char* name;
    std::string altName;
    bool trusted;
  };
  const Row rows[] = {
      {"certificate for the server's name", "DNS:localhost", true},
      {"certificate for the proxy's address only", "IP:127.0.0.1", false},
  };
  for (const Row& row : rows) {
    const tavlo::testing::TestCertificate certificate = ca.Issue(row.trusted ? "named" : "addressed", {row.altName});
    TlsGreeter server(certificate);
    for (const ProxyKind kind : {ProxyKind::Socks5, ProxyKind::HttpConnect}) {
      SCOPED_TRACE(std::string(row.name) + (kind == ProxyKind::Socks5 ? ", SOCKS5" : ", HTTP"));
      ScriptedProxy proxy(kind == ProxyKind::Socks5 ? ProxyScript::Socks5(true) : ProxyScript::Http());
      AsioEventLoop loop;
      loop.AddTrustedCertificates(ca.CaFile());
      loop.SetProxy(Proxy(kind, proxy.Port(), true));
      Attempt attempt(loop, "localhost", server.Port(), true);
      ASSERT_TRUE(attempt.Ended(loop));
      if (row.trusted) {
        ASSERT_EQ(attempt.events.connects, 1) << attempt.events.errors.at(0).description;
        EXPECT_TRUE(RunUntil(loop, [&] { return attempt.events.data.find('\n') != std::string::npos; }, 5s));
        EXPECT_EQ(attempt.events.data, ":tls.example.test NOTICE * :hello over TLS\r\n");
      } else {
        ASSERT_EQ(attempt.events.errors.size(), 1u);
        EXPECT_EQ(attempt.events.errors[0].code, Errc::TlsNameMismatch) << attempt.events.errors[0].description;
      }
    }
  }
}

struct LossRecorder : tavlo::IrcEvents {
  std::vector<std::string> closed;
  void ConnectionClosed(std::string_view reason) override { closed.emplace_back(reason); }
};

// A refused tunnel is a failed connect like any other: the host hears the
// reason once, and the reconnect policy tries again through the proxy.
TEST(ProxyConnect, ARefusedTunnelReachesTheHostAndTheReconnectPolicy) {
  ProxyScript script;
  script.protocol = ProxyScript::Protocol::Http;
  script.answers = {"HTTP/1.1 403 Forbidden\r\n\r\n"};
  script.ending = ProxyScript::Ending::Close;
  ScriptedProxy proxy(script);
  AsioEventLoop loop;
  loop.SetProxy(Proxy(ProxyKind::HttpConnect, proxy.Port(), true));
  LossRecorder events;
  tavlo::iRC irc(loop, &events);
  tavlo::ReconnectPolicy policy;
  policy.firstDelay = 50ms;
  policy.jitter = 0;
  irc.SetReconnectPolicy(policy);
  irc.SetNick("proxied");
  irc.SetEmail("bot");
  irc.SetRealName("Proxied bot");
  irc.Connect("irc.example.test", "6667");
  ASSERT_TRUE(RunUntil(loop, [&] { return proxy.Visits().size() >= 2 && events.closed.size() >= 2; }, 10s));
  EXPECT_NE(events.closed[0].find("The HTTP proxy 127.0.0.1 port " + std::to_string(proxy.Port()) +
                                  " refused the tunnel to irc.example.test port 6667: 403 Forbidden"),
            std::string::npos)
      << events.closed[0];
  EXPECT_EQ(events.closed[0].find(kPassword), std::string::npos);
  irc.Disconnect();
}

// Close, or the socket's end, while the proxy has not answered: nothing
// more is reported, and nothing the chain held is touched after it goes
// (the sanitizer build sees to the second).
TEST(ProxyConnect, ClosingWhileTheTunnelOpensEndsItQuietly) {
  for (const auto protocol : {ProxyScript::Protocol::Socks5, ProxyScript::Protocol::Http}) {
    SCOPED_TRACE(protocol == ProxyScript::Protocol::Socks5 ? "SOCKS5" : "HTTP");
    ProxyScript script;
    script.protocol = protocol;
    // SOCKS5 stops after the greeting's answer; HTTP halfway through a header.
    script.answers = {protocol == ProxyScript::Protocol::Socks5 ? Bytes({5, 0}) : "HTTP/1.1 200 OK\r\nVia"};
    script.ending = ProxyScript::Ending::Silence;
    ScriptedProxy proxy(script);
    AsioEventLoop loop;
    loop.SetProxy(Proxy(protocol == ProxyScript::Protocol::Socks5 ? ProxyKind::Socks5 : ProxyKind::HttpConnect,
                        proxy.Port()));
    for (const bool destroy : {false, true}) {
      auto attempt = std::make_unique<Attempt>(loop);
      ASSERT_TRUE(RunUntil(loop, [&] { return proxy.Visits().size() >= (destroy ? 2u : 1u); }, 5s));
      RunUntil(loop, [] { return false; }, 20ms);  // the answer is on its way in
      attempt->socket->Close();
      if (destroy) attempt.reset();
      RunUntil(loop, [] { return false; }, 50ms);
      if (!destroy) {
        EXPECT_EQ(attempt->events.connects, 0);
        EXPECT_TRUE(attempt->events.errors.empty());
        EXPECT_EQ(attempt->socket->State(), tavlo::platform::SocketState::Closed);
      }
    }
  }
}

TEST(ProxyConnect, SetProxyRefusesSettingsTheProtocolCannotCarry) {
  struct Row {
    const char* name;
    ProxyKind kind;
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string password;
  };
  const Row rows[] = {
      {"no host", ProxyKind::Socks5, "", 1080, "", ""},
      {"no port", ProxyKind::Socks5, "proxy", 0, "", ""},
      {"blank in the host", ProxyKind::HttpConnect, "proxy host", 3128, "", ""},
      {"line break in the host", ProxyKind::HttpConnect, "proxy\r\nX: y", 3128, "", ""},
      {"password without user", ProxyKind::Socks5, "proxy", 1080, "", "pw"},
      {"SOCKS5 user over 255 bytes", ProxyKind::Socks5, "proxy", 1080, std::string(256, 'u'), "pw"},
      {"SOCKS5 password over 255 bytes", ProxyKind::Socks5, "proxy", 1080, "u", std::string(256, 'p')},
      {"colon in an HTTP user", ProxyKind::HttpConnect, "proxy", 3128, "a:b", "pw"},
      {"line break in the user", ProxyKind::HttpConnect, "proxy", 3128, "a\nb", "pw"},
      {"NUL in the password", ProxyKind::Socks5, "proxy", 1080, "u", std::string("p\0w", 3)},
  };
  AsioEventLoop loop;
  loop.SetProxy(Proxy(ProxyKind::Socks5, 1080));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProxySettings settings;
    settings.kind = row.kind;
    settings.host = row.host;
    settings.port = row.port;
    settings.user = row.user;
    settings.password = tavlo::Secret(std::string_view(row.password));
    EXPECT_THROW(loop.SetProxy(std::move(settings)), std::invalid_argument);
    EXPECT_EQ(loop.Proxy().kind, ProxyKind::Socks5) << "the proxy it had stays";
    EXPECT_EQ(loop.Proxy().port, 1080);
  }
  loop.SetProxy(ProxySettings{});
  EXPECT_EQ(loop.Proxy().kind, ProxyKind::None);
}

// The name a socket asks the proxy for goes into the request as it is, so
// one that could break the request never leaves.
TEST(ProxyConnect, AServerNameThatCouldBreakTheRequestIsNotSent) {
  ProxyScript script = ProxyScript::Http();
  ScriptedProxy proxy(script);
  AsioEventLoop loop;
  loop.SetProxy(Proxy(ProxyKind::HttpConnect, proxy.Port()));
  for (const std::string& host : {std::string("irc.example.test\r\nX-Injected: 1"), std::string(256, 'a')}) {
    Attempt attempt(loop, host);
    ASSERT_TRUE(attempt.Ended(loop));
    ASSERT_EQ(attempt.events.errors.size(), 1u);
    EXPECT_EQ(attempt.events.errors[0].code, Errc::HostNotFound);
  }
  RunUntil(loop, [] { return false; }, 50ms);
  EXPECT_TRUE(proxy.Visits().empty());
}

}  // namespace
