// tavlo-bot over TLS ("--port +N") to a private ngIRCd whose certificate
// comes from a CA made for the run. A user on the server's plain port asks
// the bot "!ping" in its channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bot_process.hpp"
#include "channel_ping.hpp"
#include "tavlo/irc.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::BotAnswersChannelPing;
using tavlo::testing::BotProcess;
using tavlo::testing::Count;
using tavlo::testing::Find;
using tavlo::testing::NgircdOptions;
using tavlo::testing::NgircdServer;
using tavlo::testing::Records;
using tavlo::testing::RunUntil;
using tavlo::testing::TempDir;
using tavlo::testing::TestCa;
using tavlo::testing::TestCertificate;

const std::string kChannel = "#tavlo-tls";

bool Has(const Records& records, const nlohmann::json& pattern) { return Find(records, pattern).has_value(); }

// "ab12..." of "AB:12:...".
std::string BareLowerCase(std::string fingerprint) {
  std::string bare;
  for (char c : fingerprint)
    if (c != ':') bare.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return bare;
}

class BotTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NgircdServer::Available() || !TestCa::Available()) return;
    ca = std::make_unique<TestCa>();
    otherCa = std::make_unique<TestCa>();
    good = ca->Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
    selfSigned = ca->SelfSigned("self", {"DNS:localhost", "IP:127.0.0.1"});
    elsewhere = ca->Issue("elsewhere.test", {"DNS:elsewhere.test"});
  }
  static void TearDownTestSuite() {
    ca.reset();
    otherCa.reset();
  }

  void SetUp() override {
    if (!NgircdServer::Available()) GTEST_SKIP() << "ngircd is not installed (bash scripts/install-deps.sh)";
    if (!TestCa::Available()) GTEST_SKIP() << "the openssl program is not installed";
  }

  static std::unique_ptr<NgircdServer> Serve(const TestCertificate& certificate) {
    NgircdOptions options;
    options.tlsCertFile = certificate.certFile;
    options.tlsKeyFile = certificate.keyFile;
    options.tlsDhFile = ca->DhFile();
    return std::make_unique<NgircdServer>(options);
  }

  static std::vector<std::string> BotArgs(const NgircdServer& server, const TempDir& dir,
                                          const std::vector<std::string>& more) {
    std::vector<std::string> args{"--host", server.Host(), "--port", "+" + std::to_string(server.TlsPort()),
                                  "--nick", "tavlo-bot", "--channel", kChannel, "--download-dir",
                                  (dir.Path() / "downloads").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  static inline std::unique_ptr<TestCa> ca, otherCa;
  static inline TestCertificate good, selfSigned, elsewhere;
};

TEST_F(BotTls, RegistersJoinsAndAnswersOverTls) {
  struct Row {
    const char* what;
    const TestCertificate* certificate;
    std::vector<std::string> args;
    bool warned;  // --tls-insecure is logged as a warning
  };
  const std::vector<Row> rows = {
      {"verified against --tls-ca, with flood control", &good, {"--tls-ca", ca->CaFile(), "--flood-control"}, false},
      {"a self-signed server taken with --tls-insecure", &selfSigned, {"--tls-insecure"}, true},
      {"a self-signed server pinned with --tls-fingerprint (bare lower-case hex, beside another pin)",
       &selfSigned,
       {"--tls-fingerprint", TestCa::Fingerprint(good), "--tls-fingerprint", BareLowerCase(TestCa::Fingerprint(selfSigned))},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    auto server = Serve(*row.certificate);
    BotProcess bot(BotArgs(*server, dir, row.args), dir.Path() / "bot.log");
    ASSERT_TRUE(bot.WaitForRecord({{"sent", "JOIN " + kChannel}}, 10s))
        << bot.LogText() << server->Log();
    EXPECT_TRUE(BotAnswersChannelPing(*server, kChannel)) << bot.LogText();
    EXPECT_EQ(bot.Stop(), 0) << bot.LogText();

    const Records log = bot.Read();
    EXPECT_TRUE(Has(log, {{"bot", "Registered"}, {"Nick", "tavlo-bot"}, {"Server", server->Name()}}));
    EXPECT_TRUE(Has(log, {{"bot", "Connecting"}, {"Port", "+" + std::to_string(server->TlsPort())}}));
    const auto ping = Find(log, {{"event", "ChannelChat"}, {"Sender", "asker"}, {"Message", "!ping"}});
    ASSERT_TRUE(ping);
    EXPECT_TRUE(Find(log, {{"sent", "PRIVMSG " + kChannel + " :pong"}}, *ping));
    const auto quit = Find(log, {{"sent", "QUIT :tavlo-bot is leaving"}});
    ASSERT_TRUE(quit);
    EXPECT_EQ(Find(log, {{"event", "ConnectionClosed"}}), Find(log, {{"event", "ConnectionClosed"}}, *quit))
        << "one connection, kept until the bot left";
    const auto warning = Find(log, {{"bot", "Warning"}});
    EXPECT_EQ(warning.has_value(), row.warned);
    if (warning) {
      EXPECT_NE(log[*warning].at("What").get<std::string>().find("--tls-insecure"), std::string::npos);
      EXPECT_LT(*warning, *Find(log, {{"bot", "Connecting"}})) << "warned before it connects";
    }
  }
}

TEST_F(BotTls, AServerItCannotVerifyIsNeverRegisteredWith) {
  struct Row {
    const char* what;
    const TestCertificate* certificate;
    std::vector<std::string> args;
    std::string reason;  // after "TLS handshake failed: certificate verify failed: "
    std::string advice;  // in the bot's TlsNotVerified line
  };
  const std::vector<Row> rows = {
      {"signed by a CA the bot was not told to trust", &good, {"--tls-ca", otherCa->CaFile()},
       "unable to get local issuer certificate", "--tls-ca FILE"},
      {"self-signed, without --tls-insecure", &selfSigned, {}, "self-signed certificate", "--tls-ca FILE"},
      {"self-signed, another certificate pinned", &selfSigned, {"--tls-fingerprint", TestCa::Fingerprint(good)},
       "self-signed certificate", "--tls-ca FILE"},
      {"for another name", &elsewhere, {"--tls-ca", ca->CaFile()}, "IP address mismatch", "--host"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    auto server = Serve(*row.certificate);
    BotProcess bot(BotArgs(*server, dir, row.args), dir.Path() / "bot.log");
    // Each attempt fails the same way, and the bot keeps trying, waiting longer each time.
    ASSERT_TRUE(bot.WaitForRecord({{"bot", "Reconnecting"}}, 10s, 2))
        << bot.LogText();
    EXPECT_TRUE(bot.Running());
    EXPECT_EQ(bot.Stop(), 0) << "SIGTERM ends it between attempts";

    const Records log = bot.Read();
    const std::string reason = "TLS handshake failed: certificate verify failed: " + row.reason;
    const auto closed = Find(log, {{"event", "ConnectionClosed"}, {"Reason", reason}});
    ASSERT_TRUE(closed) << bot.LogText();
    const auto advice = Find(log, {{"bot", "TlsNotVerified"}}, *closed);
    ASSERT_TRUE(advice);
    EXPECT_NE(log[*advice].at("What").get<std::string>().find(row.advice), std::string::npos)
        << log[*advice].at("What").get<std::string>();
    const auto retry = Find(log, {{"bot", "Reconnecting"}, {"DelayMs", 1000}}, *closed);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(Find(log, {{"event", "ConnectionClosed"}, {"Reason", reason}}, *retry)) << "the second attempt too";
    EXPECT_TRUE(Find(log, {{"bot", "Reconnecting"}, {"DelayMs", 2000}}, *retry));
    EXPECT_FALSE(Has(log, {{"event", "Connected"}})) << "no registration lines to an unproven server";
    EXPECT_FALSE(Has(log, {{"event", "RawData"}})) << "nothing read from it either";
    EXPECT_FALSE(Has(log, {{"bot", "Registered"}}));
    EXPECT_FALSE(Has(log, {{"bot", "Warning"}}));
  }
}

}  // namespace
