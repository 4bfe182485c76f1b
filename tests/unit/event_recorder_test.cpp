// The testing kit's event records and golden files: a record reads exactly
// as the JSON line of tavlo-replay, and a golden file catches a changed line.
#ifdef TAVLO_HAVE_PROGRAM_COMMON

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/testing/event_recorder.hpp"
#include "tavlo/testing/golden.hpp"
#include "tavlo/testing/scripted_server.hpp"
#include "programs/common/json_event_writer.hpp"
#include "every_irc_event.hpp"

namespace {

using tavlo::testing::EventRecord;
using tavlo::testing::EventRecorder;
using tavlo::testing::UnifiedDiff;

TEST(EventRecorder, EveryEventReadsAsTheReplayToolWritesIt) {
  for (const tavlo::testing::ListedEvent& event : tavlo::testing::EveryIrcEvent()) {
    EventRecorder recorder;
    std::ostringstream written;
    tavlo::programs::JsonEventWriter writer(written);
    event.raise(recorder);
    event.raise(writer);
    ASSERT_EQ(recorder.Records().size(), 1u) << event.name;
    EXPECT_EQ(recorder.Records()[0].event, event.name);
    EXPECT_EQ(recorder.Records()[0].ToJson() + "\n", written.str()) << event.name;
  }
}

TEST(EventRecorder, RecordsASessionWithItsSentLinesAndTags) {
  tavlo::testing::FakeServices services;
  tavlo::testing::ServerScript script;
  script.capabilities = {"message-tags", "server-time"};
  tavlo::testing::ScriptedServer server(services, script);
  EventRecorder recorder{"RawData", "MOTD"};
  tavlo::iRC irc(services, &recorder);
  recorder.SetTagSource([&irc] { return irc.Tags(); });
  recorder.RecordSentLines(services.Socket(0));
  irc.SetNick("bot");
  irc.SetEmail("tavlo");
  irc.SetRealName("Tavlo");
  irc.SetCapabilities({"message-tags"});
  irc.Connect("irc.test", "6667");
  ASSERT_TRUE(server.WaitForRegistration());
  recorder.Take();
  server.Say("@msgid=1;msgid=2;+x=y :alice!a@h PRIVMSG bot :hi");
  server.Say("PING :now");
  const std::vector<std::string> expected{
      R"({"event":"PrivateChat","Sender":"alice","Mask":"a@h","Message":"hi","Tags":{"msgid":"2","+x":"y"}})",
      R"({"sent":"PONG :now"})",
  };
  EXPECT_EQ(recorder.JsonLines(), expected);
  ASSERT_EQ(recorder.Of("PrivateChat").size(), 1u);
  EXPECT_EQ(recorder.Of("PrivateChat")[0].Text("Message"), "hi");
  EXPECT_EQ(recorder.Of("PrivateChat")[0].Text("Nope"), std::nullopt);
}

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

TEST(UnifiedDiff, ShowsOnlyWhatChangedWithThreeLinesAround) {
  struct Case {
    const char* name;
    std::vector<std::string> expected;
    std::vector<std::string> actual;
    std::string diff;
  };
  std::vector<std::string> changed = Numbered(20);
  changed[9] = "line ten";
  std::vector<std::string> longer = Numbered(4);
  longer.push_back("line 5");
  const std::vector<Case> cases{
      {"same", Numbered(5), Numbered(5), ""},
      {"both empty", {}, {}, ""},
      {"one changed", Numbered(20), changed,
       "--- expected\n+++ actual\n@@ -7,7 +7,7 @@\n line 7\n line 8\n line 9\n-line 10\n+line ten\n line 11\n"
       " line 12\n line 13\n"},
      {"one added at the end", Numbered(4), longer,
       "--- expected\n+++ actual\n@@ -2,3 +2,4 @@\n line 2\n line 3\n line 4\n+line 5\n"},
      {"all gone", Numbered(2), {}, "--- expected\n+++ actual\n@@ -1,2 +0,0 @@\n-line 1\n-line 2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnifiedDiff(c.expected, c.actual), c.diff) << c.name;
}

TEST(GoldenFile, UpdateThenCheckAndAChangedRecordIsCaught) {
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / ("tavlo-golden-" + std::to_string(::getpid()) + ".jsonl");
  EventRecorder recorder;
  recorder.ChannelChat("alice", "a@h", "#room", "!ping");
  recorder.Error(433, "* bot Nickname is already in use");
  EXPECT_EQ(tavlo::testing::CheckGolden(file, recorder.Records(), /*update=*/true), "");
  EXPECT_EQ(tavlo::testing::ReadLines(file), recorder.JsonLines());
  EXPECT_EQ(tavlo::testing::CheckGolden(file, recorder.Records()), "");

  std::vector<EventRecord> changed = recorder.Records();
  changed[1].fields[0].value = std::int64_t{432};
  const std::string diff = tavlo::testing::CheckGolden(file, changed);
  EXPECT_NE(diff.find("\n-{\"event\":\"Error\",\"Number\":433,"), std::string::npos) << diff;
  EXPECT_NE(diff.find("\n+{\"event\":\"Error\",\"Number\":432,"), std::string::npos) << diff;
  EXPECT_NE(diff.find("\n {\"event\":\"ChannelChat\""), std::string::npos) << diff;
  std::filesystem::remove(file);
  EXPECT_THROW(tavlo::testing::CheckGolden(file, changed), std::system_error);
}

}  // namespace

#endif  // TAVLO_HAVE_PROGRAM_COMMON
