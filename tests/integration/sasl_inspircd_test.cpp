// Capability negotiation, SASL and message tags against InspIRCd 3.15 with
// Anope services: the real component on the real event loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loop_helpers.hpp"
#include "raw_irc_client.hpp"
#include "sasl_services_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::RawIrcClient;
using tavlo::testing::RunUntil;
using tavlo::testing::SaslServicesServer;

constexpr auto kWait = 15s;

#define SKIP_WITHOUT_SERVICES() \
  if (!SaslServicesServer::Available()) GTEST_SKIP() << "needs inspircd, anope and openssl (bash scripts/install-deps.sh)"

struct Seen : tavlo::IrcEvents {
  tavlo::iRC* irc = nullptr;
  std::vector<std::string> sasl;
  bool welcomed = false;
  std::vector<std::string> chat;  // "message|time tag|msgid present"
  std::vector<std::string> joins;
  std::vector<std::string> closed;

  std::string TagsNow() const {
    const auto time = irc->Tag("time");
    return std::string(time.value_or("-")) + "|" + (irc->ServerTime() ? "timed" : "untimed") + "|" +
           (irc->Tag("msgid") ? "msgid" : "-");
  }
  void SaslResult(std::int16_t number, std::string_view account, std::string_view message) override {
    sasl.push_back(std::to_string(number) + "|" + std::string(account) + "|" + std::string(message));
  }
  std::vector<std::string> raw;
  void RawData(std::string_view line) override {
    raw.emplace_back(line);
    if (line.find(" 001 ") != std::string_view::npos) welcomed = true;
  }
  void ChannelChat(std::string_view, std::string_view, std::string_view, std::string_view message) override {
    chat.push_back(std::string(message) + "|" + TagsNow());
  }
  void Join(std::string_view nick, std::string_view, std::string_view) override {
    joins.push_back(std::string(nick) + "|" + TagsNow());
  }
  void ConnectionClosed(std::string_view reason) override { closed.emplace_back(reason); }
};

class SaslInspircd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (SaslServicesServer::Available()) server_ = std::make_unique<SaslServicesServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    SKIP_WITHOUT_SERVICES();
    ASSERT_TRUE(server_) << "the server did not start";
    irc = std::make_unique<tavlo::iRC>(loop, &seen);
    seen.irc = irc.get();
    irc->SetNick(nick);
    irc->SetEmail("tavlo");
    irc->SetRealName("Tavlo SASL test");
  }
  bool Registered() {
    return RunUntil(loop, [&] { return seen.welcomed && !irc->IrcServer().empty(); }, kWait);
  }

  static std::unique_ptr<SaslServicesServer> server_;
  AsioEventLoop loop;
  Seen seen;
  std::unique_ptr<tavlo::iRC> irc;
  std::string nick = "saslbot" + std::to_string(::testing::UnitTest::GetInstance()->random_seed() % 1000);
};
std::unique_ptr<SaslServicesServer> SaslInspircd::server_;

TEST_F(SaslInspircd, PlainWithTheRightPasswordLogsIn) {
  irc->SetSaslPlain(server_->Account(), tavlo::Secret(server_->Password()));
  irc->Connect(server_->Host(), std::to_string(server_->Port()));
  ASSERT_TRUE(Registered()) << server_->Log();
  ASSERT_EQ(seen.sasl.size(), 1u);
  EXPECT_EQ(seen.sasl.front().substr(0, 12), "903|botacct|") << seen.sasl.front();
  EXPECT_EQ(irc->Account(), server_->Account());
  EXPECT_EQ(irc->AcknowledgedCapabilities(), std::vector<std::string>{"sasl"});
}

TEST_F(SaslInspircd, PlainWithAWrongPasswordIsOneFailureAndRegistrationGoesOn) {
  irc->SetSaslPlain(server_->Account(), "not-the-password");
  irc->Connect(server_->Host(), std::to_string(server_->Port()));
  ASSERT_TRUE(Registered()) << server_->Log();
  ASSERT_EQ(seen.sasl.size(), 1u);
  EXPECT_EQ(seen.sasl.front().substr(0, 5), "904||") << seen.sasl.front();
  EXPECT_EQ(irc->Account(), "");
}

TEST_F(SaslInspircd, ExternalWithTheClientCertificateLogsIn) {
  loop.SetTlsVerification(false);  // the fixture's certificate signs itself
  loop.SetClientCertificate(server_->ClientCertFile(), server_->ClientKeyFile());
  irc->SetSaslExternal();
  irc->Connect(server_->Host(), "+" + std::to_string(server_->TlsPort()));
  ASSERT_TRUE(Registered()) << server_->Log() << (seen.closed.empty() ? "" : seen.closed.front());
  ASSERT_EQ(seen.sasl.size(), 1u);
  EXPECT_EQ(seen.sasl.front().substr(0, 12), "903|botacct|") << seen.sasl.front();
}

TEST_F(SaslInspircd, TagsArriveOnRealJoinAndPrivmsgLines) {
  irc->SetCapabilities({"server-time", "message-tags"});
  irc->Connect(server_->Host(), std::to_string(server_->Port()));
  ASSERT_TRUE(Registered()) << server_->Log();
  std::vector<std::string> acked = irc->AcknowledgedCapabilities();
  std::sort(acked.begin(), acked.end());
  EXPECT_EQ(acked, (std::vector<std::string>{"message-tags", "server-time"}));
  irc->SendRaw("JOIN #tags");
  ASSERT_TRUE(RunUntil(loop, [&] { return std::any_of(seen.raw.begin(), seen.raw.end(), [](const std::string& l) { return l.find(" 366 ") != std::string::npos; }); }, kWait));

  RawIrcClient other(server_->Port());
  ASSERT_TRUE(other.Register("tagsender", kWait));
  other.Send("JOIN #tags");
  other.Send("PRIVMSG #tags :hello tagged");
  ASSERT_TRUE(RunUntil(loop, [&] { return !seen.chat.empty(); }, kWait)) << ::testing::PrintToString(seen.raw);
  // The events are those of untagged lines; the tags come with them.
  ASSERT_EQ(seen.joins.size(), 1u);
  EXPECT_EQ(seen.joins[0].substr(0, 12), "tagsender|20") << seen.joins[0];
  EXPECT_NE(seen.joins[0].find("|timed|"), std::string::npos) << seen.joins[0];
  ASSERT_EQ(seen.chat.size(), 1u);
  EXPECT_EQ(seen.chat[0].substr(0, 15), "hello tagged|20") << seen.chat[0];
  EXPECT_NE(seen.chat[0].find("|timed|msgid"), std::string::npos) << seen.chat[0];
}

}  // namespace
