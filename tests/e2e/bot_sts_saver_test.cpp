// tavlo-bot's STS policy saver on the testing kit: the --state file gets a
// policy the moment it is learned, changed or removed, and a server that
// repeats its offer costs a write only once half the duration (a minute at
// least) has passed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "programs/tavlo-bot/event_log.hpp"
#include "programs/tavlo-bot/sts_policy_saver.hpp"
#include "tavlo/file_property_bag.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/irc_events_fanout.hpp"
#include "tavlo/testing.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tavlo::testing::FakeServices;
using tavlo::testing::ScriptedServer;
using tavlo::testing::ServerScript;

std::string Contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SaverOnKit {
  SaverOnKit() : server(services, Offering(), "irc.test", 6697) {
    char pattern[] = "/tmp/tavlo-sts-saver-XXXXXX";
    dir = ::mkdtemp(pattern);
    file = std::make_unique<tavlo::platform::FilePropertyBag>(dir / "state.json");
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo test");
    irc.SetStsPolicy(tavlo::StsSettings{});
    saver = std::make_unique<tavlo::bot::StsPolicySaver>(irc, *file, *log);
    fanout.Add(*saver);
  }
  ~SaverOnKit() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  static ServerScript Offering() {
    ServerScript script;
    script.capabilities = {"multi-prefix", "sts=duration=300"};
    return script;
  }
  // The server offers again (cap-notify), and the file as it is afterwards ("" when there is none).
  std::string Offer(std::string_view value) {
    server.SayAsServer("CAP bot NEW :sts=" + std::string(value));
    services.RunQueued();
    return fs::exists(State()) ? Contents(State()) : "";
  }
  fs::path State() const { return dir / "state.json"; }

  fs::path dir;
  std::ostringstream logText;
  std::unique_ptr<tavlo::bot::EventLog> log = tavlo::bot::MakeEventLog(tavlo::bot::LogFormat::Json, logText);
  std::unique_ptr<tavlo::platform::FilePropertyBag> file;
  FakeServices services;
  ScriptedServer server;
  tavlo::IrcEventsFanout fanout;
  tavlo::iRC irc{services, &fanout};
  std::unique_ptr<tavlo::bot::StsPolicySaver> saver;
};

TEST(BotStsSaver, WritesWhatChangesAndNotEveryRepeat) {
  SaverOnKit kit;
  kit.irc.Connect("irc.test", "+6697");
  ASSERT_TRUE(kit.server.WaitForRegistration(5s));
  const std::string learned = Contents(kit.State());
  EXPECT_NE(learned.find("\"StsPolicies\": \"irc.test 6697 "), std::string::npos) << learned;
  EXPECT_NE(learned.find(" 300\""), std::string::npos) << learned;

  // Each step removes the file: whether it comes back says whether the step wrote it.
  struct Step {
    const char* name;
    std::chrono::seconds later;  // on the virtual clock, before the offer
    const char* offer;
    const char* expect;  // in the file afterwards; "" when nothing was written
  };
  const Step steps[] = {
      {"the same offer at once", 0s, "duration=300", ""},
      {"the same offer 149 s on", 149s, "duration=300", ""},
      {"the same offer 151 s after the last write", 2s, "duration=300", "irc.test 6697 "},
      {"a new duration", 0s, "duration=600", " 600\""},
      {"a short one", 0s, "duration=30", " 30\""},
      {"the short one 59 s on: a minute at least between refreshes", 59s, "duration=30", ""},
      {"the short one 61 s after the last write", 2s, "duration=30", " 30\""},
      {"an unreadable duration", 0s, "duration=abc", ""},
      {"removed", 0s, "duration=0", "\"StsPolicies\": \"\""},
      {"nothing to remove", 0s, "duration=0", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    fs::remove(kit.State());
    kit.services.Advance(step.later);
    const std::string written = kit.Offer(step.offer);
    if (step.expect[0] == '\0')
      EXPECT_EQ(written, "");
    else
      EXPECT_NE(written.find(step.expect), std::string::npos) << written;
  }
  EXPECT_EQ(kit.logText.str().find("Warning"), std::string::npos) << kit.logText.str();
}

// A file that cannot be written is a warning in the log; the bot goes on.
TEST(BotStsSaver, AFailedWriteIsLoggedAndTheConnectionStays) {
  SaverOnKit kit;
  fs::create_directory(kit.State());  // a folder where the file should go: the rename fails
  kit.irc.Connect("irc.test", "+6697");
  ASSERT_TRUE(kit.server.WaitForRegistration(5s));
  EXPECT_TRUE(kit.server.IsConnected());
  EXPECT_EQ(kit.irc.StsPolicies().size(), 1u);
  EXPECT_NE(kit.logText.str().find("cannot save the STS policies"), std::string::npos) << kit.logText.str();
}

}  // namespace
