// The JSON event lines that tavlo-replay writes and a bot host logs.
#ifdef TAVLO_HAVE_PROGRAM_COMMON

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "programs/common/json_event_writer.hpp"
#include "every_irc_event.hpp"

namespace {

using tavlo::programs::AppendJsonString;
using tavlo::programs::JsonEventWriter;

std::string Json(std::string_view bytes) {
  std::string out;
  AppendJsonString(out, bytes);
  return out;
}

struct StringCase {
  std::string bytes;
  std::string json;
};
// Test listings show the expected JSON rather than the raw bytes of the case.
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.json; }

class JsonString : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonString, WritesExpectedText) { EXPECT_EQ(Json(GetParam().bytes), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonString,
    ::testing::Values(
        StringCase{"", R"("")"}, StringCase{"hello all", R"("hello all")"},
        StringCase{"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        StringCase{"\x01VERSION\x01", R"("\u0001VERSION\u0001")"},
        StringCase{"\t\r\n\b\f", R"("\t\r\n\b\f")"}, StringCase{std::string("a\0b", 3), R"("a\u0000b")"},
        StringCase{"\x1f\x7f", R"("\u001f\u007f")"},
        // Valid UTF-8 stays as it is, of every length.
        StringCase{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        StringCase{"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},
        // Anything else: each byte as its own code point.
        StringCase{"caf\xe9", R"("caf\u00e9")"}, StringCase{"\x80", R"("\u0080")"},
        StringCase{"\xff\xc3\xa9", "\"\\u00ff\xc3\xa9\""},                  // bad byte, then a good sequence
        StringCase{"\xe2\x82", R"("\u00e2\u0082")"},                        // cut short at the end
        StringCase{"\xe2\x82x", R"("\u00e2\u0082x")"},                      // cut short by ASCII
        StringCase{"\xc0\xaf\xe0\x80\xaf", R"("\u00c0\u00af\u00e0\u0080\u00af")"},  // overlong forms
        StringCase{"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},              // a UTF-16 surrogate
        StringCase{"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},    // beyond U+10FFFF
        StringCase{"\xf5\xfe", R"("\u00f5\u00fe")"}));

// Whatever the bytes, a reader gets valid JSON back; valid UTF-8 comes back unchanged.
TEST(JsonStringProperty, EveryByteStringIsValidJson) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    const std::string json = Json(bytes);
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(json)) << json;
    const auto text = parsed.get<std::string>();
    bool validUtf8 = true;
    try {
      (void)nlohmann::json(bytes).dump();
    } catch (const nlohmann::json::type_error&) {
      validUtf8 = false;
    }
    if (validUtf8) {
      EXPECT_EQ(text, bytes) << json;
    }
  }
}

TEST(JsonStringProperty, InvalidBytesReadBackAsTheirCodePoints) {
  for (int value = 0x80; value <= 0xFF; ++value) {
    const std::string bytes(1, static_cast<char>(value));
    const auto text = nlohmann::json::parse(Json(bytes)).get<std::string>();
    const std::string expected{static_cast<char>(0xC0 | (value >> 6)), static_cast<char>(0x80 | (value & 0x3F))};
    EXPECT_EQ(text, expected) << value;
  }
}

struct EventCase {
  const char* name;
  std::function<void(JsonEventWriter&)> raise;
  std::string line;
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class JsonEventLine : public ::testing::TestWithParam<EventCase> {};

TEST_P(JsonEventLine, KeysInDeclaredOrder) {
  std::ostringstream out;
  JsonEventWriter writer(out);
  GetParam().raise(writer);
  EXPECT_EQ(out.str(), GetParam().line + "\n");
}

tavlo::Request dccChat = tavlo::Request::DCC_CHAT;
tavlo::Request dccRecv = tavlo::Request::DCC_RECV;

INSTANTIATE_TEST_SUITE_P(
    Events, JsonEventLine,
    ::testing::Values(
        EventCase{"Sent", [](JsonEventWriter& w) { w.WriteSent("PONG :hub"); }, R"({"sent":"PONG :hub"})"},
        EventCase{"Connected", [](JsonEventWriter& w) { w.Connected(); }, R"({"event":"Connected"})"},
        EventCase{"PrivateChat", [](JsonEventWriter& w) { w.PrivateChat("alice", "ali@host1", "hi"); },
                  R"({"event":"PrivateChat","Sender":"alice","Mask":"ali@host1","Message":"hi"})"},
        EventCase{"ChannelChat",
                  [](JsonEventWriter& w) { w.ChannelChat("alice", "ali@host1", "#room", "hello all"); },
                  R"({"event":"ChannelChat","Sender":"alice","Mask":"ali@host1","Channel":"#room","Message":"hello all"})"},
        EventCase{"CTCP", [](JsonEventWriter& w) { w.CTCP("bob", "b@h", "\x01VERSION\x01"); },
                  R"({"event":"CTCP","Sender":"bob","Mask":"b@h","Message":"\u0001VERSION\u0001"})"},
        EventCase{"NickAction", [](JsonEventWriter& w) { w.NickAction("bob", "#room", "waves"); },
                  R"({"event":"NickAction","Sender":"bob","Channel":"#room","Message":"waves"})"},
        EventCase{"Disconnect", [](JsonEventWriter& w) { w.Disconnect("bob", "b@h", "Quit: bye"); },
                  R"({"event":"Disconnect","Nick":"bob","Mask":"b@h","Message":"Quit: bye"})"},
        EventCase{"Part", [](JsonEventWriter& w) { w.Part("bob", "b@h", "#room", ""); },
                  R"({"event":"Part","Nick":"bob","Mask":"b@h","Channel":"#room","Message":""})"},
        EventCase{"Join", [](JsonEventWriter& w) { w.Join("bob", "b@h", "#room"); },
                  R"({"event":"Join","Nick":"bob","Mask":"b@h","Channel":"#room"})"},
        EventCase{"ModeStatus",
                  [](JsonEventWriter& w) {
                    w.ModeStatus("bob", "b@h", "alice", "#room", "+o", tavlo::Mode::ModeForNick);
                  },
                  R"({"event":"ModeStatus","Sender":"bob","Mask":"b@h","Receiver":"alice","Channel":"#room","Mode":"+o","TheMode":"ModeForNick"})"},
        EventCase{"ModeStatusServer",
                  [](JsonEventWriter& w) { w.ModeStatus("hub", "", "", "#room", "+nt", tavlo::Mode::ModeForServer); },
                  R"({"event":"ModeStatus","Sender":"hub","Mask":"","Receiver":"","Channel":"#room","Mode":"+nt","TheMode":"ModeForServer"})"},
        EventCase{"ChannelStatus",
                  [](JsonEventWriter& w) { w.ChannelStatus("#room", "Welcome all", tavlo::Status::stTopic); },
                  R"({"event":"ChannelStatus","Channel":"#room","ChanStatus":"Welcome all","TheStatus":"stTopic"})"},
        EventCase{"RequestDCCRecv",
                  [](JsonEventWriter& w) {
                    w.RequestDCC("bob", "b@h", "my file.txt", "255.255.255.255", 18446744073709551615u, 65535,
                                 dccRecv);
                  },
                  R"({"event":"RequestDCC","Sender":"bob","Mask":"b@h","File":"my file.txt","IP":"255.255.255.255","FileSize":18446744073709551615,"RemotePort":65535,"RequestType":"DCC_RECV"})"},
        EventCase{"RequestDCCChat",
                  [](JsonEventWriter& w) { w.RequestDCC("bob", "b@h", "", "127.0.0.1", 0, 5000, dccChat); },
                  R"({"event":"RequestDCC","Sender":"bob","Mask":"b@h","File":"","IP":"127.0.0.1","FileSize":0,"RemotePort":5000,"RequestType":"DCC_CHAT"})"},
        EventCase{"PassiveDCC",
                  [](JsonEventWriter& w) { w.PassiveDCC("bob", "b@h", "f.bin", "0.0.0.0", 10, "77", dccRecv); },
                  R"({"event":"PassiveDCC","Sender":"bob","Mask":"b@h","File":"f.bin","IP":"0.0.0.0","FileSize":10,"Token":"77","RequestType":"DCC_RECV"})"},
        EventCase{"RawData", [](JsonEventWriter& w) { w.RawData("PING :hub"); },
                  R"({"event":"RawData","RawData":"PING :hub"})"},
        EventCase{"ListChannel", [](JsonEventWriter& w) { w.ListChannel("#room", "12", "Talk here"); },
                  R"({"event":"ListChannel","Channel":"#room","Users":"12","Topic":"Talk here"})"},
        EventCase{"WHO", [](JsonEventWriter& w) { w.WHO("a"); }, R"({"event":"WHO","Message":"a"})"},
        EventCase{"WHOIS", [](JsonEventWriter& w) { w.WHOIS("b"); }, R"({"event":"WHOIS","Message":"b"})"},
        EventCase{"WHOWAS", [](JsonEventWriter& w) { w.WHOWAS("c"); }, R"({"event":"WHOWAS","Message":"c"})"},
        EventCase{"DNS", [](JsonEventWriter& w) { w.DNS("d"); }, R"({"event":"DNS","Message":"d"})"},
        EventCase{"NAMES", [](JsonEventWriter& w) { w.NAMES("#room", "End of /NAMES list."); },
                  R"({"event":"NAMES","Channel":"#room","Users":"End of /NAMES list."})"},
        EventCase{"MOTD", [](JsonEventWriter& w) { w.MOTD("- hi"); }, R"({"event":"MOTD","Message":"- hi"})"},
        EventCase{"Error", [](JsonEventWriter& w) { w.Error(433, "* me Nickname is already in use"); },
                  R"({"event":"Error","Number":433,"ErrorMessage":"* me Nickname is already in use"})"},
        EventCase{"ErrorNegative", [](JsonEventWriter& w) { w.Error(-32768, ""); },
                  R"({"event":"Error","Number":-32768,"ErrorMessage":""})"},
        EventCase{"Notice", [](JsonEventWriter& w) { w.Notice("hub", "*** Looking up your hostname"); },
                  R"({"event":"Notice","Sender":"hub","Message":"*** Looking up your hostname"})"},
        EventCase{"ReadData", [](JsonEventWriter& w) { w.ReadData("bob!b@h", "TOPIC", "#room", "new topic"); },
                  R"({"event":"ReadData","Sender":"bob!b@h","FirstPart":"TOPIC","SecondPart":"#room","ThirdPart":"new topic"})"},
        EventCase{"ConnectionClosed", [](JsonEventWriter& w) { w.ConnectionClosed("reset"); },
                  R"({"event":"ConnectionClosed","Reason":"reset"})"},
        EventCase{"Registered", [](JsonEventWriter& w) { w.Registered("me_", "irc.example.net"); },
                  R"({"event":"Registered","Nick":"me_","Server":"irc.example.net"})"}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// No event of the list is left out: each writes one line that names it.
TEST(JsonEventLine, EveryListedEventWritesOneLine) {
  for (const auto& event : tavlo::testing::EveryIrcEvent()) {
    std::ostringstream out;
    JsonEventWriter writer(out);
    event.raise(writer);
    const std::string text = out.str();
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << event.name;
    EXPECT_EQ(nlohmann::json::parse(text).at("event"), event.name);
  }
}

}  // namespace

#endif  // TAVLO_HAVE_PROGRAM_COMMON
