// The command line, the saved state, and which of them wins.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "client/irc.hpp"
#include "platform/asio_event_loop.hpp"
#include "platform/property_bag.hpp"
#include "programs/tavlo-bot/options.hpp"

namespace {

using tavlo::bot::CommandLine;
using tavlo::bot::ParseCommandLine;
using tavlo::bot::ResolveSettings;
using tavlo::bot::SaveSettings;
using tavlo::bot::Settings;
using tavlo::platform::MemoryPropertyBag;

CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tavlo-bot");
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  if (std::holds_alternative<int>(parsed)) {
    ADD_FAILURE() << "the command line was refused";
    return {};
  }
  return std::get<CommandLine>(parsed);
}

class Resolve : public ::testing::Test {
 protected:
  std::variant<Settings, std::string> Run(const CommandLine& line) { return ResolveSettings(irc_, saved_, line); }

  tavlo::platform::AsioEventLoop loop_;
  tavlo::iRC irc_{loop_};
  MemoryPropertyBag saved_;
};

TEST_F(Resolve, TheCommandLineOverridesTheSavedState) {
  saved_.WriteText("Host", "saved.example", "");
  saved_.WriteText("Port", "6697", "6667");
  saved_.WriteText("Nick", "savedbot", "");
  saved_.WriteText("RealName", "Saved Name", "");
  saved_.WriteText("Channels", "#saved,#old", "");

  const auto settings = Run(Parse({"--host", "irc.example", "--nick", "newbot", "--ident"}));
  ASSERT_TRUE(std::holds_alternative<Settings>(settings)) << std::get<std::string>(settings);
  EXPECT_EQ(irc_.Host(), "irc.example");
  EXPECT_EQ(irc_.Port(), "6697");
  EXPECT_EQ(irc_.Nick(), "newbot");
  EXPECT_EQ(irc_.RealName(), "Saved Name");
  EXPECT_TRUE(irc_.AllowIdent());
  EXPECT_EQ(std::get<Settings>(settings).channels, (std::vector<std::string>{"#saved", "#old"}));

  const auto replaced = Run(Parse({"--channel", "#a", "--channel", "#b", "--no-ident"}));
  ASSERT_TRUE(std::holds_alternative<Settings>(replaced));
  EXPECT_EQ(std::get<Settings>(replaced).channels, (std::vector<std::string>{"#a", "#b"}));
  EXPECT_FALSE(irc_.AllowIdent());
}

TEST_F(Resolve, BlanksGetDefaults) {
  const auto settings = Run(Parse({"--host", "127.0.0.1"}));
  ASSERT_TRUE(std::holds_alternative<Settings>(settings));
  EXPECT_EQ(irc_.Port(), "6667");
  EXPECT_EQ(irc_.Nick(), "tavlo-bot");
  EXPECT_FALSE(irc_.Email().empty());
  EXPECT_FALSE(irc_.RealName().empty());
}

struct BadCase {
  std::vector<std::string> args;
  std::string mentions;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class ResolveRefuses : public Resolve, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ResolveRefuses, SettingsThatCannotWork) {
  const auto settings = Run(Parse(GetParam().args));
  ASSERT_TRUE(std::holds_alternative<std::string>(settings));
  EXPECT_NE(std::get<std::string>(settings).find(GetParam().mentions), std::string::npos)
      << std::get<std::string>(settings);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ResolveRefuses,
    ::testing::Values(BadCase{{}, "--host"},
                      BadCase{{"--host", "h", "--port", "irc"}, "port"},
                      BadCase{{"--host", "h", "--port", "70000"}, "port"},
                      BadCase{{"--host", "h", "--port", "0"}, "port"},
                      BadCase{{"--host", "h", "--nick", "two words"}, "nick"},
                      BadCase{{"--host", "h", "--email", "a b"}, "email"},
                      BadCase{{"--host", "h", "--realname", "a\r\nQUIT"}, "real name"},
                      BadCase{{"--host", "h", "--channel", "room"}, "room"},
                      BadCase{{"--host", "h", "--channel", "#a,#b"}, "#a,#b"},
                      BadCase{{"--host", "h", "--channel", "#a b"}, "#a b"}));

TEST_F(Resolve, SavesTheWantedNickNotTheStandIn) {
  const auto settings = Run(Parse({"--host", "h", "--nick", "bot", "--channel", "#x"}));
  ASSERT_TRUE(std::holds_alternative<Settings>(settings));
  irc_.SetNick("bot_2");  // taken on "433"
  MemoryPropertyBag out;
  SaveSettings(irc_, "bot", std::get<Settings>(settings), out);
  EXPECT_EQ(out.ReadText("Nick", ""), "bot");
  EXPECT_EQ(out.ReadText("Host", ""), "h");
  EXPECT_EQ(out.ReadText("Channels", ""), "#x");
  EXPECT_EQ(irc_.Nick(), "bot_2") << "saving must not change the live nick";
}

TEST(ParseCommandLine, ReadsEveryOption) {
  const CommandLine line = Parse({"--host", "h", "--port", "7000", "--email", "e", "--realname", "R N",
                                  "--state", "s.json", "--download-dir", "dl", "--log-format", "json",
                                  "--quit-after", "2.5", "--max-file-size", "1000", "--no-dcc"});
  EXPECT_EQ(line.host, "h");
  EXPECT_EQ(line.port, "7000");
  EXPECT_EQ(line.email, "e");
  EXPECT_EQ(line.realName, "R N");
  EXPECT_EQ(line.stateFile, "s.json");
  EXPECT_EQ(line.downloadDir, "dl");
  EXPECT_EQ(line.logFormat, tavlo::bot::LogFormat::Json);
  EXPECT_EQ(line.quitAfterSeconds, 2.5);
  EXPECT_EQ(line.maxFileBytes, 1000u);
  EXPECT_FALSE(line.acceptDcc);
  EXPECT_FALSE(line.nick) << "unset options keep the saved state";
  EXPECT_FALSE(line.ident);
}

TEST(ParseCommandLine, RefusesAnUnknownLogFormat) {
  std::vector<const char*> argv{"tavlo-bot", "--log-format", "xml"};
  testing::internal::CaptureStderr();
  const auto parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<int>(parsed));
  EXPECT_NE(std::get<int>(parsed), 0);
}

}  // namespace
