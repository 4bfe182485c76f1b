// The two log formats: JSON Lines as tavlo-replay writes them, and text for people.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "programs/tavlo-bot/event_log.hpp"
#include "programs/tavlo-bot/redaction.hpp"
#include "programs/tavlo-bot/log_budget.hpp"
#include "programs/tavlo-bot/text_render.hpp"

namespace {

using tavlo::bot::RedactForLog;
using namespace std::chrono_literals;
using tavlo::bot::LogBudget;
using tavlo::bot::LogFormat;
using tavlo::bot::LogOptions;
using tavlo::bot::MakeEventLog;
using tavlo::bot::RenderTextLine;
using Clock = std::chrono::system_clock;

// 2025-01-02T03:04:05.678Z
const Clock::time_point kStart = Clock::time_point{} + 1735787045678ms;

// A log whose clock the test moves.
struct LogUnderTest {
  explicit LogUnderTest(LogFormat format, bool verbose = false) {
    options.format = format;
    options.verbose = verbose;
    options.clock = [this] { return now; };
  }
  tavlo::bot::EventLog& Log() {
    if (!log) log = MakeEventLog(options, out);
    return *log;
  }
  std::vector<std::string> Lines() const;
  LogOptions options;
  Clock::time_point now = kStart;
  std::ostringstream out;
  std::unique_ptr<tavlo::bot::EventLog> log;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LogUnderTest::Lines() const { return ::Lines(out.str()); }

TEST(JsonLog, WritesIrcEventsSentLinesAndTheBotsOwnRecordsWithTheirTime) {
  LogUnderTest t(LogFormat::Json);
  auto& log = t.Log();
  log.IrcSink().ChannelChat("alice", "ali@host1", "#room", "!ping");
  log.Sent("PRIVMSG #room :pong");
  log.Dcc(3, "Recv", {{"Bytes", std::uint64_t{4}}, {"byteSent", std::uint64_t{4}}});
  log.DccSent(3, "hi \"there\"");
  t.now += 1s;
  log.Bot("Reconnecting", {{"DelayMs", std::int64_t{2000}}, {"Flag", true}});

  EXPECT_EQ(t.Lines(),
            (std::vector<std::string>{
                R"({"event":"ChannelChat","Sender":"alice","Mask":"ali@host1","Channel":"#room","Message":"!ping","time":"2025-01-02T03:04:05.678Z"})",
                R"({"sent":"PRIVMSG #room :pong","time":"2025-01-02T03:04:05.678Z"})",
                R"({"event":"DCC.Recv","Session":3,"Bytes":4,"byteSent":4,"Arrivals":1,"Total":4,"time":"2025-01-02T03:04:05.678Z"})",
                R"({"dccSent":"hi \"there\"","Session":3,"time":"2025-01-02T03:04:05.678Z"})",
                R"({"bot":"Reconnecting","DelayMs":2000,"Flag":true,"time":"2025-01-02T03:04:06.678Z"})",
            }));
}

TEST(JsonLog, EveryLineIsValidJsonWhateverTheBytes) {
  std::ostringstream out;
  auto log = MakeEventLog(LogFormat::Json, out);
  log->IrcSink().CTCP("bob", "b@h", "\x01VERSION\x01");
  log->Bot("ChatLine", {{"Message", std::string_view("\xff\xfe\x00 caf\xc3\xa9", 9)}});
  for (const std::string& line : Lines(out.str()))
    EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
  EXPECT_NE(out.str().find(R"("Message":"\u0001VERSION\u0001")"), std::string::npos);
}

struct RenderCase {
  std::string record;
  std::string text;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.record); }

class RenderTextLineTable : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTextLineTable, ShowsOneReadableLine) {
  EXPECT_EQ(RenderTextLine("12:00:00.000", GetParam().record), "12:00:00.000 " + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RenderTextLineTable,
    ::testing::Values(
        RenderCase{R"({"event":"ChannelChat","Sender":"alice","Channel":"#room","Message":"hello all"})",
                   R"(ChannelChat Sender=alice Channel=#room Message="hello all")"},
        RenderCase{R"({"event":"Connected"})", "Connected"},
        RenderCase{R"({"event":"Error","Number":433,"ErrorMessage":"* bot Nickname is already in use"})",
                   R"(Error Number=433 ErrorMessage="* bot Nickname is already in use")"},
        RenderCase{R"({"sent":"PRIVMSG #room :pong"})", R"(Sent Line="PRIVMSG #room :pong")"},
        RenderCase{R"({"bot":"Reconnecting","DelayMs":2000})", "Reconnecting DelayMs=2000"},
        RenderCase{R"({"dccSent":"hi there","Session":3})", R"(DCC.Sent Session=3 Message="hi there")"},
        // The stamp leading the line says when.
        RenderCase{R"({"event":"Join","Nick":"alice","time":"2025-01-02T03:04:05.678Z"})", "Join Nick=alice"},
        RenderCase{R"({"event":"Notice","Sender":"","Message":"say \"hi\" a=b"})",
                   R"(Notice Sender="" Message="say \"hi\" a=b")"},
        // Controls a peer sends are shown, not obeyed by the terminal: the
        // CTCP marker, ESC, and a C1 control (CSI) that was a raw byte.
        RenderCase{R"({"event":"CTCP","Message":"\u0001VERSION\u0001"})", R"(CTCP Message=\x01VERSION\x01)"},
        RenderCase{R"({"event":"RawData","RawData":"\u001b[2Jgone \u009b2J"})",
                   R"(RawData RawData="\x1b[2Jgone \x9b2J")"},
        RenderCase{R"({"sent":"NOTICE bob :\u0001PING 1\u0001"})", R"(Sent Line="NOTICE bob :\x01PING 1\x01")"},
        RenderCase{"not json \x1b[1m", R"(not json \x1b[1m)"},
        // A right-to-left override would show "txt.exe" as "exe.txt".
        RenderCase{R"({"event":"ChannelChat","Message":"file \u202etxt.exe"})",
                   R"(ChannelChat Message="file \u202etxt.exe")"},
        // Raw bytes that are not UTF-8 in such a line: a lone 0x9B is CSI.
        RenderCase{"not json \x9b" "2J caf\xc3\xa9 \xe9", R"(not json \x9b2J caf)" "\xc3\xa9" R"( \xe9)"}),
    // Named by the record's kind and name, so test listings stay narrow.
    [](const ::testing::TestParamInfo<RenderCase>& info) {
      std::string name = std::to_string(info.index);
      const auto record = nlohmann::json::parse(info.param.record, nullptr, false);
      if (!record.is_object() || record.empty()) return name + "_NotJson";
      const auto& first = record.begin();
      const std::string what = first.key() == "event" || first.key() == "bot" ? first.value().get<std::string>() : first.key();
      for (const char c : what)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

TEST(TextLog, CarriesTheSameRecordsAsTheJsonLog) {
  std::ostringstream out;
  auto log = MakeEventLog(LogFormat::Text, out);
  log->IrcSink().Join("alice", "ali@host1", "#room");
  log->Sent("JOIN #room");
  log->Dcc(1, "Connected");
  const auto lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 3u);
  // Each line is "<date> <time> <record>".
  EXPECT_TRUE(lines[0].ends_with(" Join Nick=alice Mask=ali@host1 Channel=#room")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(R"( Sent Line="JOIN #room")")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" DCC.Connected Session=1")) << lines[2];
}

// Every line handed to the server is logged, so the ones that carry a
// password must not be logged as they are; the same function and marker
// serve the server's lines (RedactForLog's own table).
TEST(SentLog, HidesWhatFollowsASecretCommand) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"PASS hunter2", "PASS <redacted>"},
      {"pass :two words", "pass <redacted>"},
      {"OPER admin s3cret", "OPER <redacted>"},
      {"AUTHENTICATE dGF2bG8AdGF2bG8Ac2VjcmV0", "AUTHENTICATE <redacted>"},
      {"@label=1 PASS hunter2", "@label=1 PASS <redacted>"},
      {"PRIVMSG #room :PASS hunter2", "PRIVMSG #room :PASS hunter2"},  // only the command word
      {"PASSWORD x", "PASSWORD x"},
      {"PASS", "PASS"},
      {"JOIN #room", "JOIN #room"},
  };
  for (const auto& [line, logged] : rows) {
    std::string scratch;
    EXPECT_EQ(RedactForLog(line, scratch), logged) << line;
  }
}

TEST(TextLog, ShowsServerLinesOnlyWhenVerbose) {
  for (const bool verbose : {false, true}) {
    LogUnderTest t(LogFormat::Text, verbose);
    t.Log().IrcSink().RawData(":alice!a@h JOIN #room");
    t.Log().IrcSink().Join("alice", "a@h", "#room");
    const auto lines = t.Lines();
    ASSERT_EQ(lines.size(), verbose ? 2u : 1u) << verbose;
    EXPECT_TRUE(lines.back().ends_with(" Join Nick=alice Mask=a@h Channel=#room")) << lines.back();
    if (verbose) {
      EXPECT_TRUE(lines.front().ends_with(R"( RawData RawData=":alice!a@h JOIN #room")")) << lines.front();
    }
  }
}

TEST(TextLog, SaysOnceThatTheBotIsRegistered) {
  for (const LogFormat format : {LogFormat::Text, LogFormat::Json}) {
    LogUnderTest t(format);
    t.Log().IrcSink().Registered("bot", "irc.example");
    t.Log().Bot("Registered", {{"Nick", "bot"}, {"Server", "irc.example"}});
    const auto lines = t.Lines();
    ASSERT_EQ(lines.size(), format == LogFormat::Text ? 1u : 2u) << "the JSON log keeps the component's event";
    EXPECT_NE(lines.back().find("Registered"), std::string::npos) << lines.back();
  }
}

TEST(TextLog, TheServersAnswerToOurQuitIsNoError) {
  LogUnderTest t(LogFormat::Text);
  t.Log().IrcSink().Error(0, "Closing connection");
  t.Log().Leaving();
  t.Log().IrcSink().Error(0, "Closing connection");
  t.Log().IrcSink().Error(474, "bot #room Cannot join channel (+b)");
  const auto lines = t.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(R"( Error Number=0 ErrorMessage="Closing connection")")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(R"( Left Message="Closing connection")")) << lines[1];
  EXPECT_TRUE(lines[2].find(" Error Number=474 ") != std::string::npos) << lines[2];
}

// The component answers some lines itself before it raises their events (CAP
// REQ for CAP LS, CAP END after 903), and raises its own extension events
// before them too: the text log still shows each line before what it caused.
TEST(TextLog, WritesAReceivedLineBeforeWhatItCaused) {
  for (const LogFormat format : {LogFormat::Text, LogFormat::Json}) {
    LogUnderTest t(format);
    auto& log = t.Log();
    auto& irc = log.IrcSink();
    irc.RawData(":irc.test CAP * LS :sasl server-time");
    log.Sent("CAP REQ :sasl");
    irc.ReadData("irc.test", "CAP", "*", "LS :sasl server-time");
    irc.RawData(":irc.test 903 bot :SASL authentication successful");
    irc.SaslResult(903, "acct", "SASL authentication successful");
    log.Bot("LoggedIn", {{"Account", "acct"}});
    log.Sent("CAP END");
    irc.ReadData("irc.test", "903", "bot", "SASL authentication successful");
    log.InputHandled();
    irc.RawData(":alice!a@h PRIVMSG #room :!ping");
    irc.ChannelChat("alice", "a@h", "#room", "!ping");
    log.Sent("PRIVMSG #room :pong");
    irc.RawData(":irc.test 433 bot bot2 :Nickname is already in use");
    irc.Error(433, "bot bot2 Nickname is already in use");
    log.Sent("NICK bot3");
    log.InputHandled();
    log.Bot("Reconnecting", {{"DelayMs", std::int64_t{1000}}});  // outside any line: written at once

    std::vector<std::string> names;
    for (const std::string& line : t.Lines()) {
      if (format == LogFormat::Json) {
        const auto record = nlohmann::ordered_json::parse(line);
        const std::string kind = record.begin().key();
        if (kind == "event" && record.at("event") == "RawData") continue;
        names.push_back(kind == "sent" ? "Sent " + record.at("sent").get<std::string>() : record.begin().value().get<std::string>());
        continue;
      }
      // "<date> <time> <name> ..."
      std::istringstream words(line);
      std::string date, time, name;
      words >> date >> time >> name;
      if (name == "Sent") name += " " + line.substr(line.find("Line=\"") + 6, line.size() - line.find("Line=\"") - 7);
      names.push_back(name);
    }
    const std::vector<std::string> text = {"ReadData", "Sent CAP REQ :sasl", "ReadData",  "SaslResult",
                                           "LoggedIn", "Sent CAP END",       "ChannelChat", "Sent PRIVMSG #room :pong",
                                           "NickInUse", "Sent NICK bot3",    "Reconnecting"};
    // The JSON log keeps the order things happened in; its RawData records
    // (left out above) show each line first.
    const std::vector<std::string> json = {"Sent CAP REQ :sasl", "ReadData", "SaslResult", "LoggedIn", "Sent CAP END",
                                           "ReadData",           "ChannelChat", "Sent PRIVMSG #room :pong", "Error",
                                           "Sent NICK bot3",     "Reconnecting"};
    EXPECT_EQ(names, format == LogFormat::Text ? text : json) << ::testing::PrintToString(t.Lines());
  }
}

// What one line causes is held back only up to a bound: a handler that sends
// a great deal for one line is written as it goes.
TEST(TextLog, HoldsBackAtMost256RecordsBehindALine) {
  LogUnderTest t(LogFormat::Text);
  t.Log().IrcSink().RawData(":alice!a@h PRIVMSG bot :!files");
  for (int i = 0; i < 255; ++i) t.Log().Sent("NOTICE alice :file " + std::to_string(i));
  EXPECT_TRUE(t.Lines().empty());
  t.Log().Sent("NOTICE alice :file 255");
  EXPECT_EQ(t.Lines().size(), 256u) << "the 256th is written with the ones before it";
  t.Log().Sent("NOTICE alice :file 256");
  EXPECT_EQ(t.Lines().size(), 257u) << "and the rest as they come";
  t.Log().IrcSink().PrivateChat("alice", "a@h", "!files");
  const auto lines = t.Lines();
  ASSERT_EQ(lines.size(), 258u);
  EXPECT_TRUE(lines.back().ends_with(" PrivateChat Sender=alice Mask=a@h Message=!files")) << lines.back();
}

// Replies every session gets are named for what they are, not shown as errors.
TEST(TextLog, NamesRoutineRepliesForWhatTheyAre) {
  LogUnderTest t(LogFormat::Text);
  auto& irc = t.Log().IrcSink();
  irc.Error(422, "bot MOTD File is missing");
  irc.Error(433, "* bot Nickname is already in use");
  irc.Error(432, "* b@d Erroneous Nickname");
  t.Log().Leaving();
  irc.RawData("ERROR :Closing link: (bot@127.0.0.1) [tavlo-bot is leaving]");
  irc.Error(0, "Closing link: (bot@127.0.0.1) [tavlo-bot is leaving]");
  irc.ConnectionClosed("server sent ERROR: Closing link: (bot@127.0.0.1) [tavlo-bot is leaving]");
  t.Log().InputHandled();
  const auto lines = t.Lines();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].ends_with(R"( NoMotd Reply=422 Message="bot MOTD File is missing")")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(R"( NickInUse Reply=433 Message="* bot Nickname is already in use")")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(R"( Error Number=432 ErrorMessage="* b@d Erroneous Nickname")")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(R"( Left Message="Closing link: (bot@127.0.0.1) [tavlo-bot is leaving]")"))
      << lines[3] << " (and no ConnectionClosed after it: the Left line said why)";
}

// Blank lines are counted, not written one by one: the count goes out ahead
// of the next record, once a second during a long run, and at the end.
TEST(Log, CountsBlankServerLines) {
  for (const LogFormat format : {LogFormat::Text, LogFormat::Json}) {
    LogUnderTest t(format, true);
    auto& irc = t.Log().IrcSink();
    for (int i = 0; i < 1000; ++i) irc.RawData(i % 2 ? "" : "  ");
    irc.RawData("PING :x");
    for (int i = 0; i < 10; ++i) irc.RawData("");
    t.now += 1500ms;  // one more second of them writes the count meanwhile
    for (int i = 0; i < 5; ++i) irc.RawData("");
    t.Log().Flush();
    const auto lines = t.Lines();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    const bool json = format == LogFormat::Json;
    EXPECT_NE(lines[0].find(json ? R"({"bot":"BlankLines","Count":1000,)" : " BlankLines Count=1000"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("PING :x"), std::string::npos) << lines[1];
    // The first blank after the pause is written with the ten before it, the
    // other four by the flush.
    EXPECT_NE(lines[2].find(json ? R"("Count":11)" : "Count=11"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(json ? R"("Count":4)" : "Count=4"), std::string::npos) << lines[3];
  }
}

struct Totals {
  std::uint64_t records = 0, bytes = 0, arrivals = 0, lastByteSent = 0;
};

Totals RecvTotals(const std::vector<std::string>& lines) {
  Totals totals;
  for (const std::string& line : lines) {
    const auto record = nlohmann::json::parse(line);
    if (record.value("event", "") != "DCC.Recv") continue;
    ++totals.records;
    totals.bytes += record.at("Bytes").get<std::uint64_t>();
    totals.arrivals += record.at("Arrivals").get<std::uint64_t>();
    totals.lastByteSent = record.at("byteSent").get<std::uint64_t>();
    EXPECT_EQ(record.at("Total").get<std::uint64_t>(), totals.bytes) << line;
  }
  return totals;
}

// DCC.Recv: the first arrival at once, then one record a second or a MiB,
// and what is left when the session's next record comes; no byte untold.
TEST(Log, SummarisesDccArrivals) {
  struct Row {
    const char* what;
    std::uint64_t arrivals, bytesEach;
    std::chrono::milliseconds apart;
    std::uint64_t records;
  };
  const std::vector<Row> rows = {
      {"10,000 one-byte arrivals at once", 10000, 1, 0ms, 2},
      {"one a second", 5, 100, 1000ms, 5},
      {"three a second for two seconds", 6, 100, 333ms, 3},
      {"the first, a MiB in 64 KiB arrivals, then one more", 18, 64 * 1024, 0ms, 3},
  };
  for (const Row& row : rows) {
    LogUnderTest t(LogFormat::Json);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < row.arrivals; ++i) {
      total += row.bytesEach;
      t.Log().Dcc(1, "Recv", {{"Bytes", row.bytesEach}, {"byteSent", total}});
      t.now += row.apart;
    }
    t.Log().Bot("FileReceived", {{"Session", std::uint64_t{1}}, {"Bytes", total}});
    t.Log().Dcc(1, "Closed", {{"Reason", "done"}});
    const auto lines = t.Lines();
    const Totals totals = RecvTotals(lines);
    EXPECT_EQ(totals.records, row.records) << row.what;
    EXPECT_EQ(totals.bytes, total) << row.what;
    EXPECT_EQ(totals.arrivals, row.arrivals) << row.what;
    EXPECT_EQ(totals.lastByteSent, total) << row.what;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find("DCC.Recv"), std::string::npos) << row.what << ": the summary comes first";
    EXPECT_NE(lines[lines.size() - 2].find("FileReceived"), std::string::npos) << row.what;
    EXPECT_NE(lines.back().find("DCC.Closed"), std::string::npos) << row.what;
  }
}

// Whatever a server sends, the log writes no more than the budget's ratio
// of it beyond the allowance, and says how much it left out.
TEST(Log, StaysInProportionToWhatArrived) {
  for (const LogFormat format : {LogFormat::Text, LogFormat::Json}) {
    LogUnderTest t(format, true);
    t.options.budget = {2, 4096};
    auto& irc = t.Log().IrcSink();
    std::uint64_t input = 0;
    for (int i = 0; i < 20000; ++i) {
      irc.RawData("x");  // "x" CR LF: 3 bytes in, two records out
      irc.ReadData("", "x", "", "");
      input += 2;
    }
    t.Log().Bot("Reconnecting", {{"DelayMs", std::int64_t{1000}}});
    t.Log().Flush();
    const std::string text = t.out.str();
    EXPECT_LE(text.size(), 2 * input + 4096 + 1024) << "ratio, allowance, and the bot's own lines";
    EXPECT_NE(text.find("LogSuppressed"), std::string::npos);
    EXPECT_NE(text.find("Reconnecting"), std::string::npos) << "the bot's own decisions are always written";
    EXPECT_NE(text.find("ReadData"), std::string::npos) << "within the budget, records are written";
  }
}

TEST(LogBudget, EarnsByInputAndRefillsByTime) {
  const auto start = Clock::time_point{} + 100s;
  LogBudget budget({4, 1600}, start);
  EXPECT_TRUE(budget.TryTake(1600, start));
  EXPECT_FALSE(budget.TryTake(1, start));
  budget.Received(10);
  EXPECT_TRUE(budget.TryTake(40, start));
  EXPECT_FALSE(budget.TryTake(1, start));
  EXPECT_TRUE(budget.TryTake(100, start + 1s)) << "a sixteenth of the allowance a second";
  EXPECT_FALSE(budget.TryTake(1, start + 1s));
  EXPECT_TRUE(budget.TryTake(1600, start + 1h));
  EXPECT_FALSE(budget.TryTake(1, start + 1h)) << "time refills up to the allowance, not beyond";
  budget.Take(500, start + 1h);
  EXPECT_FALSE(budget.TryTake(1, start + 1h + 4s)) << "what was always written is paid back first";
  EXPECT_TRUE(budget.TryTake(1, start + 1h + 6s));
  budget.Received(std::uint64_t{1} << 62);
  EXPECT_TRUE(budget.TryTake(std::uint64_t{1} << 40, start + 1h + 6s)) << "no overflow on huge arrivals";
}

}  // namespace
