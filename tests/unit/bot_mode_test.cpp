// Bot mode: our own mark once the server names its mode, and others' marks
// as the server shows them (the bot tag, 335 in WHOIS).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/testing.hpp"
#include "kit_session.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::EventRecorder;
using tavlo::testing::FakeServices;
using tavlo::testing::ScriptedServer;
using tavlo::testing::ServerScript;

// Each Session owns its own server and component, so nothing carries over from one test case to
// the next. ReadData records are ignored from the start, which leaves the events that matter here.
struct Session : tavlo::testing::KitSession {
  explicit Session(ServerScript script = {}) : KitSession(std::move(script)) { recorder.Ignore("ReadData"); }
  // Counts exact whole lines over everything the server has received. The list is not emptied by a
  // reconnect, so the counts add up over the connections of one session.
  std::size_t Sent(std::string_view line) const {
    return static_cast<std::size_t>(std::count(server.Sent().begin(), server.Sent().end(), line));
  }
};

ServerScript WithBotMode(std::string token) {
  ServerScript script;
  // With an empty token the script is left as it was, so the server names no BOT at all, which is
  // not the same as naming an empty one.
  if (!token.empty()) script.isupport.push_back(std::move(token));
  return script;
}

TEST(BotMode, MarksOurNickOnceTheServerNamesItsMode) {
  struct Case {
    const char* name;
    std::string isupport;  // the server's BOT token, or none
    bool on;
    std::vector<std::string> modes;  // MODE lines sent
  };
  const std::vector<Case> cases{
      {"named", "BOT=B", true, {"MODE bot +B"}},
      {"another letter", "BOT=b", true, {"MODE bot +b"}},
      {"no BOT token", "", true, {}},
      {"not one letter", "BOT=B+", true, {}},
      {"off", "BOT=B", false, {}},
  };
  for (const Case& c : cases) {
    Session session(WithBotMode(c.isupport));
    session.irc.SetBotMode(c.on);
    session.irc.Connect("irc.test", "6667");
    ASSERT_TRUE(session.server.WaitForRegistration()) << c.name;
    session.services.RunQueued();
    std::vector<std::string> modes;
    // Only MODE lines are kept, so the comparison ignores the rest of registration but still fails
    // on a second or unexpected MODE.
    for (const std::string& line : session.server.Sent())
      if (line.starts_with("MODE ")) modes.push_back(line);
    EXPECT_EQ(modes, c.modes) << c.name;
  }
}

TEST(BotMode, SetLaterItMarksAtOnceAndEachNewConnectionAgain) {
  Session session(WithBotMode("BOT=B"));
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  session.services.RunQueued();
  // The server's token alone marks nothing; the host has to switch bot mode on.
  EXPECT_EQ(session.Sent("MODE bot +B"), 0u);
  session.irc.SetBotMode(true);
  session.services.RunQueued();
  EXPECT_EQ(session.Sent("MODE bot +B"), 1u);
  session.irc.SetBotMode(true);
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  session.services.RunQueued();
  // One mark from the first connection and one from the second. A third would mean that repeating
  // SetBotMode(true) had sent another.
  EXPECT_EQ(session.Sent("MODE bot +B"), 2u);
}

TEST(BotMode, OthersMarksReadAsTheBotTagAndA335InWhois) {
  Session session(WithBotMode("BOT=B"));
  struct Reader : EventRecorder {
    tavlo::iRC* irc = nullptr;
    bool botTag = false;
    void ChannelChat(std::string_view Sender, std::string_view Mask, std::string_view Channel,
                     std::string_view Message) override {
      EventRecorder::ChannelChat(Sender, Mask, Channel, Message);
      // The tag is looked up inside the callback, while the message that carries it is being
      // delivered.
      botTag = irc->Tag("bot").has_value();
    }
  } reader;
  reader.irc = &session.irc;
  session.irc.SetEvents(&reader);
  session.irc.Connect("irc.test", "6667");
  ASSERT_TRUE(session.server.WaitForRegistration());
  session.server.Say("@bot :robot!r@h PRIVMSG #room :beep");
  // The first parameter is our own nick and the second the one asked about. The event joins that
  // second nick and the trailing text into one message.
  session.server.SayAsServer("335 bot robot :is a bot on TestNet");
  session.services.RunQueued();
  EXPECT_TRUE(reader.botTag);
  EXPECT_EQ(tavlo::testing::ToJsonLines(reader.Of("WHOIS")),
            std::vector<std::string>{R"({"event":"WHOIS","Message":"robot is a bot on TestNet"})"});
}

}  // namespace
