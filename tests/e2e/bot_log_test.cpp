// The two log formats: JSON Lines as tavlo-replay writes them, and text for people.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "programs/tavlo-bot/event_log.hpp"
#include "programs/tavlo-bot/socket_tap.hpp"
#include "programs/tavlo-bot/text_render.hpp"

namespace {

using tavlo::bot::LoggableLine;
using tavlo::bot::LogFormat;
using tavlo::bot::MakeEventLog;
using tavlo::bot::RenderTextLine;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(JsonLog, WritesIrcEventsSentLinesAndTheBotsOwnRecords) {
  std::ostringstream out;
  auto log = MakeEventLog(LogFormat::Json, out);
  log->IrcSink().ChannelChat("alice", "ali@host1", "#room", "!ping");
  log->Sent("PRIVMSG #room :pong");
  log->Dcc(3, "Recv", {{"Bytes", std::uint64_t{4}}, {"byteSent", std::uint64_t{4}}});
  log->DccSent(3, "hi \"there\"");
  log->Bot("Reconnecting", {{"DelayMs", std::int64_t{2000}}, {"Flag", true}});

  EXPECT_EQ(Lines(out.str()),
            (std::vector<std::string>{
                R"({"event":"ChannelChat","Sender":"alice","Mask":"ali@host1","Channel":"#room","Message":"!ping"})",
                R"({"sent":"PRIVMSG #room :pong"})",
                R"({"event":"DCC.Recv","Session":3,"Bytes":4,"byteSent":4})",
                R"({"dccSent":"hi \"there\"","Session":3})",
                R"({"bot":"Reconnecting","DelayMs":2000,"Flag":true})",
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
        RenderCase{R"({"sent":"PRIVMSG #room :pong"})", "sent PRIVMSG #room :pong"},
        RenderCase{R"({"bot":"Reconnecting","DelayMs":2000})", "bot Reconnecting DelayMs=2000"},
        RenderCase{R"({"event":"Notice","Sender":"","Message":"say \"hi\" a=b"})",
                   R"(Notice Sender="" Message="say \"hi\" a=b")"},
        // Controls a peer sends are shown, not obeyed by the terminal: the
        // CTCP marker, ESC, and a C1 control (CSI) that was a raw byte.
        RenderCase{R"({"event":"CTCP","Message":"\u0001VERSION\u0001"})", R"(CTCP Message=\x01VERSION\x01)"},
        RenderCase{R"({"event":"RawData","RawData":"\u001b[2Jgone \u009b2J"})",
                   R"(RawData RawData="\x1b[2Jgone \x9b2J")"},
        RenderCase{R"({"sent":"NOTICE bob :\u0001PING 1\u0001"})", R"(sent NOTICE bob :\x01PING 1\x01)"},
        RenderCase{"not json \x1b[1m", R"(not json \x1b[1m)"},
        // Raw bytes that are not UTF-8 in such a line: a lone 0x9B is CSI.
        RenderCase{"not json \x9b" "2J caf\xc3\xa9 \xe9", R"(not json \x9b2J caf)" "\xc3\xa9" R"( \xe9)"}));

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
  EXPECT_TRUE(lines[1].ends_with(" sent JOIN #room")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" DCC.Connected Session=1")) << lines[2];
}

// Every line handed to the server is logged, so the ones that carry a
// password must not be logged as they are.
TEST(SentLog, HidesWhatFollowsASecretCommand) {
  EXPECT_EQ(LoggableLine("PASS hunter2"), "PASS <hidden>");
  EXPECT_EQ(LoggableLine("pass :two words"), "pass <hidden>");
  EXPECT_EQ(LoggableLine("OPER admin s3cret"), "OPER <hidden>");
  EXPECT_EQ(LoggableLine("AUTHENTICATE dGF2bG8AdGF2bG8Ac2VjcmV0"), "AUTHENTICATE <hidden>");
  EXPECT_EQ(LoggableLine("@label=1 PASS hunter2"), "@label=1 PASS <hidden>");
  EXPECT_EQ(LoggableLine("PRIVMSG #room :PASS hunter2"), "PRIVMSG #room :PASS hunter2") << "only the command word";
  EXPECT_EQ(LoggableLine("PASSWORD x"), "PASSWORD x");
  EXPECT_EQ(LoggableLine("PASS"), "PASS");
  EXPECT_EQ(LoggableLine("JOIN #room"), "JOIN #room");
}

}  // namespace
