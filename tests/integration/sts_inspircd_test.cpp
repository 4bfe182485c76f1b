// Strict Transport Security against InspIRCd 3 with ircv3_sts: a plain
// connection is sent to the TLS port the server names, the policy it gives
// over TLS sends the next plain Connect there at once, and a TLS port whose
// certificate does not verify is never traded for plain text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspircd_server.hpp"
#include "loop_helpers.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"
#include "sts_inspircd.hpp"
#include "tls_test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::InspircdServer;
using tavlo::testing::StsInspircdOptions;
using tavlo::testing::RunUntil;
using tavlo::testing::TestCa;

constexpr auto kWait = 15s;

struct Seen : tavlo::IrcEvents {
  bool welcomed = false;
  std::vector<std::string> sts, closed;
  void Registered(std::string_view, std::string_view) override { welcomed = true; }
  void StsUpgrade(std::string_view host, std::uint16_t port, std::string_view reason) override {
    sts.push_back("upgrade " + std::string(host) + " " + std::to_string(port) + " " + std::string(reason));
  }
  void StsPolicy(std::string_view host, std::uint16_t port, std::int64_t duration) override {
    sts.push_back("policy " + std::string(host) + " " + std::to_string(port) + " " + std::to_string(duration));
  }
  void ConnectionClosed(std::string_view reason) override { closed.emplace_back(reason); }
};

struct Client {
  explicit Client(AsioEventLoop& loop) : irc(loop, &seen) {
    irc.SetNick("tavlosts");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo STS");
    irc.SetStsPolicy(tavlo::StsSettings{});
  }
  Seen seen;
  tavlo::iRC irc;
};

TEST(StsInspircd, APlainConnectionMovesToTheAdvertisedTlsPortAndStaysThere) {
  if (!InspircdServer::Available() || !TestCa::Available()) GTEST_SKIP() << "needs inspircd and openssl";
  TestCa ca;
  const auto certificate = ca.Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  InspircdServer server(StsInspircdOptions(certificate));
  const std::string plainPort = std::to_string(server.Port());
  const std::string tlsPort = std::to_string(server.TlsPort());

  AsioEventLoop loop;
  loop.AddTrustedCertificates(ca.CaFile());
  Client client(loop);
  // By name, so that the TLS connection names the host (SNI) and the server gives its policy.
  client.irc.Connect("localhost", plainPort);
  ASSERT_TRUE(RunUntil(loop, [&] { return client.seen.welcomed; }, kWait)) << server.Log();
  EXPECT_TRUE(client.irc.ServerSocket().Tls());
  EXPECT_TRUE(client.irc.ServerSocket().TlsVerified());
  EXPECT_EQ(std::to_string(client.irc.ServerSocket().RemotePort()), tlsPort);
  EXPECT_EQ(client.seen.sts, (std::vector<std::string>{"upgrade localhost " + tlsPort + " offered",
                                                       "policy localhost " + tlsPort + " 300"}));
  EXPECT_TRUE(client.seen.closed.empty());
  const std::vector<tavlo::StsHostPolicy> saved = client.irc.StsPolicies();
  ASSERT_EQ(saved.size(), 1u);
  client.irc.Disconnect();

  // A later start with the saved policy: TLS at once, no plain connection first.
  Client later(loop);
  later.irc.SetStsPolicies(saved);
  later.irc.Connect("localhost", plainPort);
  ASSERT_TRUE(RunUntil(loop, [&] { return later.seen.welcomed; }, kWait)) << server.Log();
  EXPECT_TRUE(later.irc.ServerSocket().Tls());
  ASSERT_FALSE(later.seen.sts.empty());
  EXPECT_EQ(later.seen.sts.front(), "upgrade localhost " + tlsPort + " stored");
  later.irc.Disconnect();

  // A client that does not trust the server's CA: the TLS port fails, and it stays failed.
  AsioEventLoop untrusting;
  Client refused(untrusting);
  refused.irc.Connect("localhost", plainPort);
  ASSERT_TRUE(RunUntil(untrusting, [&] { return !refused.seen.closed.empty(); }, kWait)) << server.Log();
  EXPECT_FALSE(refused.seen.welcomed);
  EXPECT_NE(refused.seen.closed.front().find("certificate"), std::string::npos) << refused.seen.closed.front();
  EXPECT_TRUE(refused.irc.ServerSocket().Tls());
  refused.irc.Connect("localhost", plainPort);  // the host tries again in plain text: still TLS
  EXPECT_TRUE(RunUntil(untrusting, [&] { return refused.seen.closed.size() == 2; }, kWait));
  EXPECT_FALSE(refused.seen.welcomed);
  EXPECT_EQ(std::to_string(refused.irc.ServerSocket().RemotePort()), tlsPort);
}

// Who stores a policy over the real adapter: a certificate the loop's trust
// verifies, or one it pins; with verification off the upgrade still
// happens, and the connection is up, but the policy is not kept.
TEST(StsInspircd, OnlyAVerifiedOrPinnedCertificateKeepsThePolicy) {
  if (!InspircdServer::Available() || !TestCa::Available()) GTEST_SKIP() << "needs inspircd and openssl";
  TestCa ca;
  // Signed by nobody the client trusts: only a pin or no verification lets it through.
  const auto certificate = ca.SelfSigned("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  InspircdServer server(StsInspircdOptions(certificate));
  const std::string plainPort = std::to_string(server.Port());
  const std::string tlsPort = std::to_string(server.TlsPort());

  struct Row {
    const char* name;
    bool pin;
    bool verify;
    bool kept;
  };
  const Row rows[] = {
      {"pinned: kept", true, true, true},
      {"verification off: not kept", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AsioEventLoop loop;
    if (row.pin) loop.Tls().AddPinnedFingerprint(TestCa::Fingerprint(certificate));
    loop.SetTlsVerification(row.verify);
    Client client(loop);
    client.irc.Connect("localhost", plainPort);
    ASSERT_TRUE(RunUntil(loop, [&] { return client.seen.welcomed; }, kWait)) << server.Log();
    EXPECT_TRUE(client.irc.ServerSocket().Tls());
    EXPECT_EQ(client.irc.ServerSocket().TlsVerified(), row.kept);
    std::vector<std::string> expected{"upgrade localhost " + tlsPort + " offered"};
    if (row.kept) expected.push_back("policy localhost " + tlsPort + " 300");
    EXPECT_EQ(client.seen.sts, expected);
    EXPECT_EQ(client.irc.StsPolicies().size(), row.kept ? 1u : 0u);
    client.irc.Disconnect();
    EXPECT_FALSE(client.irc.ServerSocket().TlsVerified()) << "closed";
  }
}

}  // namespace
