// The README's first example, built from the installed package (with
// find_package and with the pkg-config line), answers !ping in a channel of
// a real ngIRCd. A user of our own on the same server asks and listens.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace {

using tavlo::testing::ChildProcess;
using tavlo::testing::NgircdServer;

struct User : tavlo::IrcEvents {
  std::string channel;
  tavlo::iRC* irc = nullptr;
  bool inChannel = false;
  bool botJoined = false;
  std::vector<std::string> botSaid;
  void Registered(std::string_view, std::string_view) override { irc->SendRaw("JOIN " + channel); }
  // Our own join raises no Join; the end of the names list that follows it does come.
  void NAMES(std::string_view where, std::string_view) override {
    if (where == channel) inChannel = true;
  }
  void Join(std::string_view nick, std::string_view, std::string_view where) override {
    if (where == channel && nick == "tavlobot") botJoined = true;
  }
  void ChannelChat(std::string_view who, std::string_view, std::string_view where, std::string_view text) override {
    if (who == "tavlobot" && where == channel) botSaid.emplace_back(text);
  }
};

// Runs the loop until `done` or about 20 s have passed.
template <class Done>
bool RunUntil(tavlo::platform::AsioEventLoop& loop, Done done) {
  for (int i = 0; i < 200 && !done(); ++i) loop.RunFor(std::chrono::milliseconds(100));
  return done();
}

class InstalledFirstBot : public ::testing::TestWithParam<const char*> {};

TEST_P(InstalledFirstBot, AnswersPingInTheChannelOfARealServer) {
  if (!NgircdServer::Available()) GTEST_SKIP() << "ngircd is not installed";
  const std::string program = std::string(TAVLO_PACKAGE_WORK_DIR) + "/" + GetParam();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  NgircdServer server;
  const std::string channel = "#tavlo-package";

  tavlo::platform::AsioEventLoop loop;
  User user;
  user.channel = channel;
  tavlo::iRC irc(loop, &user);
  user.irc = &irc;
  irc.SetNick("asker");
  irc.SetEmail("asker");
  irc.SetRealName("Package test user");
  irc.Connect(server.Host(), std::to_string(server.Port()));
  ASSERT_TRUE(RunUntil(loop, [&] { return user.inChannel; })) << server.Log();

  ChildProcess bot({program, server.Host(), std::to_string(server.Port()), channel});
  ASSERT_TRUE(RunUntil(loop, [&] { return user.botJoined; })) << "the bot never joined\n" << server.Log();
  irc.ChannelChat(channel, "!ping");
  ASSERT_TRUE(RunUntil(loop, [&] { return !user.botSaid.empty(); })) << "no answer\n" << server.Log();
  EXPECT_EQ(user.botSaid, std::vector<std::string>{"asker: pong"});

  // The example leaves when the server goes away.
  irc.Disconnect();
  server.Stop();
  EXPECT_EQ(bot.Wait(std::chrono::seconds(20)), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, InstalledFirstBot,
                         ::testing::Values("find-package/first_bot", "pkg-config/host"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "FindPackage" : "PkgConfig");
                         });

}  // namespace
