// tavlo-bot and Strict Transport Security against InspIRCd 3 with
// ircv3_sts: started on the plain port it moves to the TLS port the server
// names, keeps the policy in its --state file, and the next start goes to
// the TLS port at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot_process.hpp"
#include "inspircd_server.hpp"
#include "sts_inspircd.hpp"
#include "tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::BotProcess;
using tavlo::testing::Count;
using tavlo::testing::Find;
using tavlo::testing::InspircdServer;
using tavlo::testing::StsInspircdOptions;
using tavlo::testing::Records;
using tavlo::testing::TempDir;
using tavlo::testing::TestCa;

const std::string kChannel = "#tavlo-sts";

TEST(BotSts, MovesToTlsAndStartsThereNextTime) {
  if (!InspircdServer::Available() || !TestCa::Available()) GTEST_SKIP() << "needs inspircd and openssl";
  TestCa ca;
  const auto certificate = ca.Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  InspircdServer server(StsInspircdOptions(certificate));
  const int tlsPort = server.TlsPort();

  TempDir dir;
  const std::string state = (dir.Path() / "state.json").string();
  // By name, so that the TLS connection names the host (SNI) and the server gives its policy.
  const std::vector<std::string> args{"--host", "localhost", "--port", std::to_string(server.Port()), "--nick",
                                      "tavlo-bot", "--channel", kChannel, "--tls-ca", ca.CaFile(), "--state", state,
                                      "--download-dir", (dir.Path() / "downloads").string()};
  {
    BotProcess bot(args, dir.Path() / "first.log");
    ASSERT_TRUE(bot.WaitForRecord({{"sent", "JOIN " + kChannel}}, 15s)) << bot.LogText() << server.Log();
    EXPECT_EQ(bot.Stop(), 0) << bot.LogText();
    const Records log = bot.Read();
    const auto upgrade = Find(log, {{"event", "StsUpgrade"}, {"Port", tlsPort}, {"Reason", "offered"}});
    ASSERT_TRUE(upgrade) << bot.LogText();
    EXPECT_TRUE(Find(log, {{"event", "StsPolicy"}, {"Host", "localhost"}, {"Port", tlsPort}, {"Duration", 300}}, *upgrade))
        << bot.LogText();
    EXPECT_EQ(Count(log, {{"sent", "CAP LS 302"}}), 2u) << "the plain connection, then the TLS one";
    const auto closed = Find(log, {{"event", "ConnectionClosed"}});
    EXPECT_TRUE(!closed || *closed > *Find(log, {{"sent", "JOIN " + kChannel}})) << "the move to TLS is no lost connection";
  }
  const std::string saved = tavlo::testing::ReadFile(state);
  EXPECT_NE(saved.find("\"StsPolicies\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("localhost " + std::to_string(tlsPort) + " "), std::string::npos) << saved;

  BotProcess again(args, dir.Path() / "second.log");
  ASSERT_TRUE(again.WaitForRecord({{"sent", "JOIN " + kChannel}}, 15s)) << again.LogText() << server.Log();
  EXPECT_EQ(again.Stop(), 0) << again.LogText();
  const Records log = again.Read();
  EXPECT_TRUE(Find(log, {{"event", "StsUpgrade"}, {"Port", tlsPort}, {"Reason", "stored"}})) << again.LogText();
  EXPECT_EQ(Count(log, {{"sent", "CAP LS 302"}}), 1u) << "straight to TLS";
  EXPECT_EQ(Count(log, {{"event", "StsUpgrade"}, {"Reason", "offered"}}), 0u);
}

// The policy is in the --state file as soon as it is learned, so a bot
// killed with SIGKILL (no save on exit) still starts on TLS next time; and
// only a certificate that verified or is pinned gives one.
TEST(BotSts, APolicyIsSavedWhenLearnedAndOnlyFromACheckedCertificate) {
  if (!InspircdServer::Available() || !TestCa::Available()) GTEST_SKIP() << "needs inspircd and openssl";
  TestCa ca;
  const auto certificate = ca.Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  InspircdServer server(StsInspircdOptions(certificate));
  const std::string tlsPort = std::to_string(server.TlsPort());

  struct Row {
    const char* name;
    std::vector<std::string> tls;
    bool kept;
  };
  const Row rows[] = {
      {"verified by the CA", {"--tls-ca", ca.CaFile()}, true},
      {"pinned", {"--tls-fingerprint", TestCa::Fingerprint(certificate)}, true},
      {"--tls-insecure", {"--tls-insecure"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string state = (dir.Path() / "state.json").string();
    std::vector<std::string> args{"--host", "localhost", "--port", std::to_string(server.Port()), "--nick",
                                  "tavlo-bot", "--channel", kChannel, "--state", state,
                                  "--download-dir", (dir.Path() / "downloads").string()};
    args.insert(args.end(), row.tls.begin(), row.tls.end());
    BotProcess bot(args, dir.Path() / "bot.log");
    // The JOIN goes out after registration, long after the offer in CAP LS and its save.
    ASSERT_TRUE(bot.WaitForRecord({{"sent", "JOIN " + kChannel}}, 15s)) << bot.LogText() << server.Log();
    EXPECT_EQ(Count(bot.Read(), {{"event", "StsPolicy"}}), row.kept ? 1u : 0u) << bot.LogText();
    EXPECT_EQ(Count(bot.Read(), {{"event", "StsUpgrade"}, {"Reason", "offered"}}), 1u) << bot.LogText();
    if (row.kept) {
      bot.Stop(10s, SIGKILL);
    } else {
      EXPECT_EQ(bot.Stop(), 0) << bot.LogText();  // even the save on exit holds none
    }
    const std::string saved = tavlo::testing::ReadFile(state);
    EXPECT_EQ(saved.find("localhost " + tlsPort + " ") != std::string::npos, row.kept) << saved;
  }
}

}  // namespace
