// tavlo-bot's STS policy saver on the testing kit: the --state file gets a
// policy the moment it is learned, changed or removed, a server that
// repeats its offer costs a write only once half the duration (a minute at
// least) has passed, and one that changes it on every line costs one write
// per ten seconds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
    saver = std::make_unique<tavlo::bot::StsPolicySaver>(irc, services, *file, *log);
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
  // The server offers again (cap-notify).
  void Offer(std::string_view value) {
    server.SayAsServer("CAP bot NEW :sts=" + std::string(value));
    services.RunQueued();
  }
  // The file as it is, removed so that the next look says whether it was
  // written again ("" when it was not).
  std::string TakeWritten() {
    if (!fs::exists(State())) return "";
    std::string text = Contents(State());
    fs::remove(State());
    return text;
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

  // Whether the file comes back after a step's clock move and after each of
  // its offers counts the writes the step cost.
  kit.TakeWritten();
  const std::vector<std::string> flood = [] {
    std::vector<std::string> lines;
    for (int i = 0; i < 50; ++i) lines.insert(lines.end(), {"duration=300", "duration=0", "duration=900"});
    lines.emplace_back("duration=600");
    return lines;
  }();
  struct Step {
    const char* name;
    std::chrono::seconds later;  // on the virtual clock, before the offers
    std::vector<std::string> offers;
    int writes;
    const char* expect;  // in the last file written, when there was one
  };
  const Step steps[] = {
      {"the same offer at once", 0s, {"duration=300"}, 0, ""},
      {"the same offer 149 s on", 149s, {"duration=300"}, 0, ""},
      {"the same offer 151 s after the last write", 2s, {"duration=300"}, 1, "irc.test 6697 "},
      {"a new duration inside ten seconds of a write waits", 9s, {"duration=600"}, 0, ""},
      {"and is written when the ten seconds are over", 1s, {}, 1, " 600\""},
      {"a short one", 10s, {"duration=30"}, 1, " 30\""},
      {"the short one 59 s on: a minute at least between refreshes", 59s, {"duration=30"}, 0, ""},
      {"the short one 61 s after the last write", 2s, {"duration=30"}, 1, " 30\""},
      {"an unreadable duration", 0s, {"duration=abc"}, 0, ""},
      {"removed", 10s, {"duration=0"}, 1, "\"StsPolicies\": \"\""},
      {"nothing to remove", 0s, {"duration=0"}, 0, ""},
      {"a flood of changes: the first written at once", 10s, flood, 1, " 300\""},
      {"the rest once, as the last left it, when ten seconds are over", 10s, {}, 1, " 600\""},
      {"and nothing after", 60s, {}, 0, ""},
      {"a change and back inside ten seconds of a write", 10s, {"duration=900", "duration=600", "duration=900"}, 1,
       " 900\""},
      {"costs nothing when they are over", 10s, {}, 0, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    kit.services.Advance(step.later);
    std::string last = kit.TakeWritten();
    int writes = last.empty() ? 0 : 1;
    for (const std::string& offer : step.offers) {
      kit.Offer(offer);
      if (std::string written = kit.TakeWritten(); !written.empty()) {
        ++writes;
        last = std::move(written);
      }
    }
    EXPECT_EQ(writes, step.writes);
    if (step.writes > 0) {
      EXPECT_NE(last.find(step.expect), std::string::npos) << last;
    }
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
