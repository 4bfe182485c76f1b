// tavlo::iRC over TLS ("+port") against a private ngIRCd (GnuTLS) on
// loopback, with certificates from a CA made for the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/write.hpp>
#include <openssl/ssl.h>

#include "tavlo/irc.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/error.hpp"
#include "tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::NgircdOptions;
using tavlo::testing::NgircdServer;
using tavlo::testing::RunUntil;
using tavlo::testing::TestCa;
using tavlo::testing::TestCertificate;
namespace SocketState = tavlo::platform::SocketState;

constexpr auto kWait = 10s;

struct Log : tavlo::IrcEvents {
  std::vector<std::string> raw;
  std::vector<std::string> closeReasons;
  int connected = 0;
  std::vector<std::string> errors;

  void Connected() override { ++connected; }
  void RawData(std::string_view line) override { raw.emplace_back(line); }
  void ConnectionClosed(std::string_view reason) override { closeReasons.emplace_back(reason); }
  void Error(std::int16_t number, std::string_view message) override {
    errors.push_back(std::to_string(number) + " " + std::string(message));
  }
  bool Has(std::string_view part) const {
    return std::any_of(raw.begin(), raw.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

struct Client {
  explicit Client(AsioEventLoop& loop, const std::string& nick) : irc(loop, &log) {
    irc.SetNick(nick);
    irc.SetEmail(nick);
    irc.SetRealName("Tavlo TLS test " + nick);
  }
  Log log;
  tavlo::iRC irc;
};

class TlsNgircdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NgircdServer::Available() || !TestCa::Available()) return;
    ca = std::make_unique<TestCa>();
    good = ca->Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
    elsewhere = ca->Issue("elsewhere", {"DNS:irc.elsewhere.test"});
    selfSigned = ca->SelfSigned("self", {"DNS:localhost", "IP:127.0.0.1"});
  }
  static void TearDownTestSuite() { ca.reset(); }

  void SetUp() override {
    if (!NgircdServer::Available()) GTEST_SKIP() << "ngircd is not installed (scripts/install-deps.sh)";
    if (!TestCa::Available()) GTEST_SKIP() << "the openssl program is not installed";
  }

  static std::unique_ptr<NgircdServer> Serve(const TestCertificate& certificate) {
    NgircdOptions options;
    options.tlsCertFile = certificate.certFile;
    options.tlsKeyFile = certificate.keyFile;
    options.tlsDhFile = ca->DhFile();
    return std::make_unique<NgircdServer>(options);
  }
  static std::string TlsPort(const NgircdServer& server) { return "+" + std::to_string(server.TlsPort()); }

  bool Wait(AsioEventLoop& loop, const std::function<bool()>& done) { return RunUntil(loop, done, kWait); }

  // Waits until the server welcomes the client or the connection ends.
  bool Registered(AsioEventLoop& loop, Client& client) {
    Wait(loop, [&] { return client.log.Has(" 001 ") || !client.log.closeReasons.empty(); });
    return client.log.Has(" 001 " + client.irc.Nick());
  }

  static inline std::unique_ptr<TestCa> ca;
  static inline TestCertificate good, elsewhere, selfSigned;
};

TEST_F(TlsNgircdTest, VerifiedAgainstTheTestCaTheConnectionCarriesLinesBothWays) {
  auto server = Serve(good);
  AsioEventLoop loop;
  EXPECT_TRUE(loop.TlsVerification()) << "verification is on unless turned off";
  loop.AddTrustedCertificates(ca->CaFile());

  Client alice(loop, "alice");
  alice.irc.Connect(server->Host(), TlsPort(*server));
  ASSERT_TRUE(Registered(loop, alice)) << server->Log();
  EXPECT_TRUE(alice.irc.ServerSocket().Tls());
  EXPECT_EQ(alice.irc.ServerSocket().RemotePort(), server->TlsPort());

  // By host name as well as by address; bob stays on the plain port.
  Client carol(loop, "carol");
  carol.irc.Connect("localhost", TlsPort(*server));
  ASSERT_TRUE(Registered(loop, carol)) << "closed: " << ::testing::PrintToString(carol.log.closeReasons);
  Client bob(loop, "bob");
  bob.irc.Connect(server->Host(), std::to_string(server->Port()));
  ASSERT_TRUE(Registered(loop, bob));
  EXPECT_FALSE(bob.irc.ServerSocket().Tls());

  alice.irc.PrivateChat("bob", "sent over TLS");
  ASSERT_TRUE(Wait(loop, [&] { return bob.log.Has(" PRIVMSG bob :sent over TLS"); }));
  bob.irc.PrivateChat("alice", "read over TLS");
  ASSERT_TRUE(Wait(loop, [&] { return alice.log.Has(" PRIVMSG alice :read over TLS"); }));
  // A line long enough to span TLS records on its way in.
  const std::string longText(400, 'x');
  bob.irc.PrivateChat("carol", longText);
  ASSERT_TRUE(Wait(loop, [&] { return carol.log.Has(" PRIVMSG carol :" + longText); }));

  // What was handed over before Disconnect still arrives: the close sends it,
  // then ends TLS. (A shared channel lets bob see the QUIT.)
  bob.irc.SendRaw("JOIN #tls");
  ASSERT_TRUE(Wait(loop, [&] { return bob.log.Has(":bob!") && bob.log.Has(" JOIN :#tls"); }));
  alice.irc.SendRaw("JOIN #tls");
  ASSERT_TRUE(Wait(loop, [&] { return bob.log.Has(":alice!") && bob.log.Has(" JOIN :#tls"); }));
  alice.irc.SendRaw("PRIVMSG bob :last words");
  alice.irc.SendRaw("QUIT :done here");
  alice.irc.Disconnect();
  EXPECT_EQ(alice.irc.ServerSocket().State(), SocketState::Closed);
  ASSERT_TRUE(Wait(loop, [&] { return bob.log.Has(" PRIVMSG bob :last words"); }));
  ASSERT_TRUE(Wait(loop, [&] { return bob.log.Has(" QUIT :") && bob.log.Has("done here"); }));
  EXPECT_TRUE(alice.log.closeReasons.empty()) << "Disconnect raises nothing";
  EXPECT_TRUE(carol.log.closeReasons.empty());
}

TEST_F(TlsNgircdTest, TheServerEndingATlsConnectionIsReportedOnce) {
  auto server = Serve(good);
  AsioEventLoop loop;
  loop.AddTrustedCertificates(ca->CaFile());
  Client alice(loop, "alice");
  alice.irc.Connect("localhost", TlsPort(*server));
  ASSERT_TRUE(Registered(loop, alice));
  alice.irc.SendRaw("QUIT :bye now");
  ASSERT_TRUE(Wait(loop, [&] { return !alice.log.closeReasons.empty(); }));
  RunUntil(loop, [] { return false; }, 200ms);  // nothing further may follow
  ASSERT_EQ(alice.log.closeReasons.size(), 1u);
  EXPECT_NE(alice.log.closeReasons[0].find("bye now"), std::string::npos) << alice.log.closeReasons[0];
  EXPECT_EQ(alice.log.errors.size(), 1u);
}

// Each refusal closes the connection before registration and says why.
TEST_F(TlsNgircdTest, CertificatesThatDoNotProveTheServerAreRefused) {
  struct Row {
    const char* what;
    const TestCertificate* certificate;
    std::string host;
    bool trustTestCa;
    std::string reason;  // follows "TLS handshake failed: certificate verify failed: "
    tavlo::Errc code;    // what a host decides on
  };
  const std::vector<Row> rows = {
      {"another name, by address", &elsewhere, "127.0.0.1", true, "IP address mismatch", tavlo::Errc::TlsNameMismatch},
      {"another name, by host name", &elsewhere, "localhost", true, "hostname mismatch", tavlo::Errc::TlsNameMismatch},
      {"a CA the system does not know", &good, "127.0.0.1", false, "unable to get local issuer certificate",
       tavlo::Errc::TlsNotTrusted},
      {"self-signed", &selfSigned, "localhost", true, "self-signed certificate", tavlo::Errc::TlsNotTrusted},
  };
  for (const Row& row : rows) {
    auto server = Serve(*row.certificate);
    AsioEventLoop loop;
    if (row.trustTestCa) loop.AddTrustedCertificates(ca->CaFile());
    Client alice(loop, "alice");
    alice.irc.Connect(row.host, TlsPort(*server));
    ASSERT_TRUE(Wait(loop, [&] { return !alice.log.closeReasons.empty(); })) << row.what;
    EXPECT_EQ(alice.log.closeReasons,
              std::vector<std::string>{"TLS handshake failed: certificate verify failed: " + row.reason})
        << row.what;
    EXPECT_EQ(alice.log.connected, 0) << row.what;
    EXPECT_TRUE(alice.log.raw.empty()) << row.what << ": nothing was read from an unproven server";
    EXPECT_EQ(alice.irc.ServerSocket().State(), SocketState::Closed) << row.what;
    EXPECT_EQ(alice.irc.ServerSocket().LastError().code, row.code) << row.what;
  }
}

TEST_F(TlsNgircdTest, ASelfSignedServerIsTakenOnlyWithTheExplicitOptOut) {
  auto server = Serve(selfSigned);
  AsioEventLoop loop;
  Client alice(loop, "alice");
  alice.irc.Connect(server->Host(), TlsPort(*server));
  ASSERT_FALSE(Registered(loop, alice));
  ASSERT_EQ(alice.log.closeReasons.size(), 1u);

  loop.SetTlsVerification(false);
  alice.log.closeReasons.clear();
  alice.irc.Connect(server->Host(), TlsPort(*server));
  ASSERT_TRUE(Registered(loop, alice)) << ::testing::PrintToString(alice.log.closeReasons);
  alice.irc.SendRaw("JOIN #tls");
  ASSERT_TRUE(Wait(loop, [&] { return alice.log.Has(" JOIN :#tls") || alice.log.Has(" JOIN #tls"); }));
  EXPECT_TRUE(alice.log.closeReasons.empty());
}

std::string WithoutColons(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A pinned certificate is trusted whatever vouches for it (here nothing,
// and not its name either); a pin of another certificate trusts nothing.
TEST_F(TlsNgircdTest, APinnedCertificateIsTrustedWhateverItsCa) {
  const std::string self = TestCa::Fingerprint(selfSigned);
  const std::string other = TestCa::Fingerprint(good);
  ASSERT_EQ(self.size(), 95u) << self;
  ASSERT_EQ(other.size(), 95u) << other;
  struct Row {
    const char* what;
    std::vector<std::string> pins;
    std::string host;
    bool trusted;
  };
  const std::vector<Row> rows = {
      {"pinned, colons, upper case", {self}, "127.0.0.1", true},
      {"pinned, bare lower-case hex, among others", {other, Lower(WithoutColons(self))}, "localhost", true},
      {"pinned, though the name is not the certificate's", {self}, "127.0.0.1", true},
      {"not pinned", {}, "127.0.0.1", false},
      {"another certificate pinned", {other}, "127.0.0.1", false},
  };
  auto server = Serve(selfSigned);
  for (const Row& row : rows) {
    AsioEventLoop loop;
    for (const std::string& pin : row.pins) loop.Tls().AddPinnedFingerprint(pin);
    Client alice(loop, "alice");
    alice.irc.Connect(row.host, TlsPort(*server));
    EXPECT_EQ(Registered(loop, alice), row.trusted) << row.what << ": " << ::testing::PrintToString(alice.log.closeReasons);
    if (!row.trusted) {
      EXPECT_EQ(alice.log.closeReasons,
                std::vector<std::string>{"TLS handshake failed: certificate verify failed: self-signed certificate"})
          << row.what;
      EXPECT_EQ(alice.irc.ServerSocket().LastError().code, tavlo::Errc::TlsNotTrusted) << row.what;
      EXPECT_TRUE(alice.log.raw.empty()) << row.what;
    }
    alice.irc.Disconnect();
  }
  // A pin does not stop the usual checks for other certificates: the CA's
  // server is still verified, name included.
  auto elsewhereServer = Serve(elsewhere);
  AsioEventLoop loop;
  loop.AddTrustedCertificates(ca->CaFile());
  loop.Tls().AddPinnedFingerprint(self);
  Client bob(loop, "bob");
  bob.irc.Connect("127.0.0.1", TlsPort(*elsewhereServer));
  EXPECT_FALSE(Registered(loop, bob));
  EXPECT_EQ(bob.irc.ServerSocket().LastError().code, tavlo::Errc::TlsNameMismatch);
}

TEST(TlsFingerprint, IsReadInEitherFormAndAnythingElseIsRefused) {
  using tavlo::platform::TlsSettings;
  const std::string bare = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  const TlsSettings::Fingerprint expected = TlsSettings::ParseFingerprint(bare);
  EXPECT_EQ(expected[0], 0x00);
  EXPECT_EQ(expected[9], 0x99);
  EXPECT_EQ(expected[10], 0xaa);
  EXPECT_EQ(expected[31], 0xff);
  std::string colons;
  for (std::size_t i = 0; i < bare.size(); i += 2) colons += (i ? ":" : "") + bare.substr(i, 2);
  EXPECT_EQ(TlsSettings::ParseFingerprint(colons), expected);
  for (const std::string& bad : {std::string(), bare.substr(2), bare + "00", "zz" + bare.substr(2),
                                 colons.substr(0, 94) + "G", std::string(colons).replace(2, 1, "-"),
                                 colons + ":", ":" + colons.substr(1)})
    EXPECT_THROW(TlsSettings::ParseFingerprint(bad), std::invalid_argument) << bad;
  TlsSettings settings;
  EXPECT_THROW(settings.AddPinnedFingerprint("sha256:" + bare), std::invalid_argument);
  EXPECT_TRUE(settings.PinnedFingerprints().empty());
  settings.AddPinnedFingerprint(colons);
  EXPECT_EQ(settings.PinnedFingerprints(), std::vector<TlsSettings::Fingerprint>{expected});
}

// The system's trust store is read by the first connection that verifies,
// whatever connections without verification came before it, and not at all
// by a process whose connections never verify.
TEST(TlsSettingsTrust, TheSystemStoreIsReadByTheFirstConnectionThatVerifies) {
  const auto trusted = [](asio::ssl::context& context) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.native_handle())));
  };
  asio::ssl::context system(asio::ssl::context::tls_client);
  std::error_code ignored;
  system.set_default_verify_paths(ignored);
  if (trusted(system) == 0) GTEST_SKIP() << "this machine has no trust store file";
  tavlo::platform::TlsSettings settings;
  EXPECT_EQ(trusted(settings.ConnectContext(false)), 0);
  EXPECT_EQ(trusted(settings.ConnectContext(false)), 0);
  EXPECT_EQ(trusted(settings.ConnectContext(true)), trusted(system));
  EXPECT_EQ(trusted(settings.ConnectContext(false)), trusted(system));
}

TEST_F(TlsNgircdTest, APlainTextServerOnATlsPortEndsTheHandshake) {
  // A plain IRC server greets at once; OpenSSL reads that as a broken record.
  AsioEventLoop loop;
  asio::ip::tcp::acceptor acceptor(loop.Context(), {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket peer(loop.Context());
  acceptor.async_accept(peer, [&](const std::error_code& error) {
    if (!error) asio::write(peer, asio::buffer(std::string(":plain.test NOTICE * :*** hello\r\n")));
  });
  Client alice(loop, "alice");
  alice.irc.Connect("127.0.0.1", "+" + std::to_string(acceptor.local_endpoint().port()));
  ASSERT_TRUE(Wait(loop, [&] { return !alice.log.closeReasons.empty(); }));
  ASSERT_EQ(alice.log.closeReasons.size(), 1u);
  EXPECT_EQ(alice.log.closeReasons[0].rfind("TLS handshake failed: ", 0), 0u) << alice.log.closeReasons[0];
  EXPECT_EQ(alice.log.connected, 0);
  EXPECT_TRUE(alice.log.raw.empty()) << "plain text is never taken for IRC lines";
}

}  // namespace
