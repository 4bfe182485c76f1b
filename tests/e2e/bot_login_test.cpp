// tavlo-bot logging in: SASL PLAIN and EXTERNAL on InspIRCd with Anope, PASS
// through ZNC, each answering !ping from a user on the network.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bot_process.hpp"
#include "raw_irc_client.hpp"
#include "sasl_services_server.hpp"
#include "server_process.hpp"
#include "znc_bouncer.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::BotProcess;
using tavlo::testing::Find;
using tavlo::testing::RawIrcClient;
using tavlo::testing::Records;
using tavlo::testing::SaslServicesServer;
using tavlo::testing::TempDir;
using tavlo::testing::ZncBouncer;
namespace fs = std::filesystem;

const std::string kChannel = "#tavlo-login";

fs::path SecretFile(const TempDir& dir, const std::string& name, const std::string& secret) {
  const fs::path path = dir.Path() / name;
  tavlo::testing::WriteTextFile(path.string(), secret + "\n");
  ::chmod(path.c_str(), 0600);
  return path;
}

std::vector<std::string> BotArgs(const std::string& host, std::string port, const TempDir& dir,
                                 std::vector<std::string> more) {
  std::vector<std::string> args{"--host", host, "--port", std::move(port), "--nick", "loginbot", "--channel",
                                kChannel, "--download-dir", (dir.Path() / "downloads").string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool Joined(const Records& records) { return Find(records, {{"sent", "JOIN " + kChannel}}).has_value(); }

// A user in the channel asks !ping and the bot answers.
void ExpectPong(std::uint16_t port, BotProcess& bot) {
  RawIrcClient user(port);
  ASSERT_TRUE(user.Register("pinger", 15s));
  user.Send("JOIN " + kChannel);
  ASSERT_TRUE(user.WaitFor(" 366 ", 15s));
  user.Send("PRIVMSG " + kChannel + " :!ping");
  EXPECT_TRUE(user.WaitFor("PRIVMSG " + kChannel + " :pong", 15s)) << bot.LogText();
}

class BotLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (SaslServicesServer::Available()) server_ = std::make_unique<SaslServicesServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!SaslServicesServer::Available()) GTEST_SKIP() << "needs inspircd, anope and openssl";
    ASSERT_TRUE(server_) << "the server did not start";
  }
  static std::unique_ptr<SaslServicesServer> server_;
  TempDir dir;
};
std::unique_ptr<SaslServicesServer> BotLogin::server_;

TEST_F(BotLogin, SaslPlainLogsInAndAnswersPing) {
  const fs::path password = SecretFile(dir, "sasl-password", server_->Password());
  BotProcess bot(BotArgs(server_->Host(), std::to_string(server_->Port()), dir,
                         {"--sasl-user", server_->Account(), "--sasl-password-file", password.string(),
                          "--sasl-required", "--cap", "server-time"}),
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitFor(Joined, 20s)) << bot.LogText() << server_->Log();
  ExpectPong(server_->Port(), bot);
  EXPECT_EQ(bot.Stop(), 0);
  const Records log = bot.Read();
  EXPECT_TRUE(Find(log, {{"bot", "LoggedIn"}, {"Account", server_->Account()}}));
  EXPECT_TRUE(Find(log, {{"event", "SaslResult"}, {"Number", 903}, {"Account", server_->Account()}}));
  // Tagged lines carry their tags in the JSON log.
  const auto ping = Find(log, {{"event", "ChannelChat"}, {"Message", "!ping"}});
  ASSERT_TRUE(ping);
  EXPECT_TRUE(log[*ping].contains("Tags") && log[*ping]["Tags"].contains("time")) << log[*ping].dump();
  // Neither the password nor its base64 appears anywhere in the log.
  const std::string text = bot.LogText();
  EXPECT_EQ(text.find(server_->Password()), std::string::npos);
  EXPECT_EQ(text.find("AGJvdGFjY3QAczNjcmV0LXBhc3M="), std::string::npos);
}

TEST_F(BotLogin, AWrongPasswordIsASaslFailure) {
  const fs::path password = SecretFile(dir, "sasl-password", "not-the-password");
  BotProcess bot(BotArgs(server_->Host(), std::to_string(server_->Port()), dir,
                         {"--sasl-user", server_->Account(), "--sasl-password-file", password.string(),
                          "--sasl-required"}),
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Reconnecting"}}, 20s))
      << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);
  const Records log = bot.Read();
  EXPECT_TRUE(Find(log, {{"bot", "SaslFailed"}, {"Number", 904}}));
  EXPECT_FALSE(Find(log, {{"bot", "LoggedIn"}}));
  EXPECT_FALSE(Joined(log)) << "--sasl-required: it does not stay without the account";
}

TEST_F(BotLogin, SaslExternalWithAClientCertificateAnswersPing) {
  BotProcess bot(BotArgs(server_->Host(), "+" + std::to_string(server_->TlsPort()), dir,
                         {"--tls-insecure", "--sasl-external", "--tls-cert", server_->ClientCertFile(), "--tls-key",
                          server_->ClientKeyFile(), "--sasl-required"}),
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitFor(Joined, 20s)) << bot.LogText();
  ExpectPong(server_->Port(), bot);
  EXPECT_EQ(bot.Stop(), 0);
  EXPECT_TRUE(Find(bot.Read(), {{"bot", "LoggedIn"}, {"Account", server_->Account()}}));
}

// The component answers CAP LS with CAP REQ and 903 with CAP END before it
// raises the events of those lines: the text log still reads cause first.
TEST_F(BotLogin, TheTextLogShowsEachServerLineBeforeWhatItCaused) {
  const fs::path password = SecretFile(dir, "sasl-password", server_->Password());
  BotProcess bot(BotArgs(server_->Host(), std::to_string(server_->Port()), dir,
                         {"--sasl-user", server_->Account(), "--sasl-password-file", password.string()}),
                 dir.Path() / "bot.log", "text");
  const auto joined = [&] { return bot.LogText().find("Sent Line=\"JOIN " + kChannel) != std::string::npos; };
  for (int i = 0; i < 200 && !joined(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(joined()) << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);
  const std::string text = bot.LogText();
  const auto at = [&](const std::string& what) {
    const std::size_t found = text.find(what);
    EXPECT_NE(found, std::string::npos) << what << " in\n" << text;
    return found;
  };
  EXPECT_LT(at("FirstPart=CAP SecondPart=* ThirdPart=\"LS "), at("Sent Line=\"CAP REQ :"));
  EXPECT_LT(at("FirstPart=903 "), at("SaslResult Number=903"));
  EXPECT_LT(at("SaslResult Number=903"), at("Sent Line=\"CAP END\""));
  EXPECT_EQ(text.find(" Error Number=0 "), std::string::npos) << "our own QUIT is no error:\n" << text;
}

TEST(BotBouncer, LogsInWithPassThroughZncAndAnswersPing) {
  if (!ZncBouncer::Available()) GTEST_SKIP() << "needs znc and ngircd";
  ZncBouncer znc;
  TempDir dir;
  const fs::path password = SecretFile(dir, "server-password", znc.Login());
  BotProcess bot(BotArgs(znc.Host(), std::to_string(znc.Port()), dir,
                         {"--server-password-file", password.string()}),
                 dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitFor(Joined, 20s)) << bot.LogText() << znc.Log();
  // ZNC's network keeps the nick its config names.
  RawIrcClient user(znc.Upstream().Port());
  ASSERT_TRUE(user.Register("pinger", 15s));
  user.Send("JOIN " + kChannel);
  ASSERT_TRUE(user.WaitFor(" 366 ", 15s));
  user.Send("PRIVMSG " + kChannel + " :!ping");
  EXPECT_TRUE(user.WaitFor("PRIVMSG " + kChannel + " :pong", 15s)) << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);
  EXPECT_EQ(bot.LogText().find(znc.Password()), std::string::npos);
}

}  // namespace
