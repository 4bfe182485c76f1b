// IRCv3 beyond the component model's events, as tavlo-replay writes them: batches
// (with the "Batch" of the lines inside), echo-message's OwnMessage, labels
// of labelled answers, and standard replies. RawData records are left out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kTool = TAVLO_BINARY_DIR "/programs/tavlo-replay/tavlo-replay";

struct Case {
  const char* name;
  std::string options;
  std::vector<std::string> lines;
  std::vector<std::string> records;  // without RawData and the closing ConnectionClosed
};

std::vector<std::string> Replay(const std::string& options, const std::vector<std::string>& lines) {
  const std::string path = ::testing::TempDir() + "ircv3-replay-" + std::to_string(::getpid()) + ".in";
  {
    std::ofstream in(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) in << line << "\r\n";
  }
  std::string out;
  FILE* pipe = ::popen((kTool + " --utc-offset 0 " + options + " " + path).c_str(), "r");
  if (!pipe) return {"cannot run " + kTool};
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  ::pclose(pipe);
  std::vector<std::string> records;
  std::istringstream read(out);
  for (std::string record; std::getline(read, record);)
    if (record.rfind(R"({"event":"RawData")", 0) != 0 && record.rfind(R"({"event":"ConnectionClosed")", 0) != 0 &&
        record.rfind(R"({"event":"ReadData")", 0) != 0)
      records.push_back(record);
  return records;
}

const std::vector<Case> kCases = {
    {"a netsplit batch",
     "",
     {":srv BATCH +xyz netsplit hub.a hub.b", "@batch=xyz :alice!a@h QUIT :hub.a hub.b", ":srv BATCH -xyz"},
     {R"({"event":"BatchStarted","Reference":"xyz","Type":"netsplit","Parameters":"hub.a hub.b"})",
      R"({"event":"Disconnect","Nick":"alice","Mask":"a@h","Message":"hub.a hub.b","Batch":"xyz"})",
      R"({"event":"BatchEnded","Reference":"xyz","Type":"netsplit"})"}},
    {"nested batches; a line after the end and one of an unknown batch belong to none",
     "",
     {":srv BATCH +out chathistory #room", "@batch=out :srv BATCH +in netsplit a b",
      "@batch=in :bob!b@h QUIT :a b", "@batch=out;msgid=1 :carol!c@h PRIVMSG #room :hi", ":srv BATCH -in",
      ":srv BATCH -out", "@batch=out :dave!d@h QUIT :late", "@batch=nope :erin!e@h QUIT :x"},
     {R"({"event":"BatchStarted","Reference":"out","Type":"chathistory","Parameters":"#room"})",
      R"({"event":"BatchStarted","Reference":"in","Type":"netsplit","Parameters":"a b","Batch":"out"})",
      R"({"event":"Disconnect","Nick":"bob","Mask":"b@h","Message":"a b","Batch":"in"})",
      R"({"event":"ChannelChat","Sender":"carol","Mask":"c@h","Channel":"#room","Message":"hi","Batch":"out","Tags":{"msgid":"1"}})",
      R"({"event":"BatchEnded","Reference":"in","Type":"netsplit"})",
      R"({"event":"BatchEnded","Reference":"out","Type":"chathistory"})",
      R"({"event":"Disconnect","Nick":"dave","Mask":"d@h","Message":"late","Tags":{"batch":"out"}})",
      R"({"event":"Disconnect","Nick":"erin","Mask":"e@h","Message":"x","Tags":{"batch":"nope"}})"}},
    {"a batch ended twice, or never opened, ends once", "",
     {":srv BATCH +a netsplit x y", ":srv BATCH -a", ":srv BATCH -a", ":srv BATCH -b"},
     {R"({"event":"BatchStarted","Reference":"a","Type":"netsplit","Parameters":"x y"})",
      R"({"event":"BatchEnded","Reference":"a","Type":"netsplit"})"}},
    {"echo-message: our own line is OwnMessage, no ChannelChat",
     "--cap echo-message",
     {":me!u@h PRIVMSG #room :!ping"},
     {R"({"event":"OwnMessage","Target":"#room","Message":"!ping"})"}},
    {"echo-message: our CTCP and NOTICE too; others' lines as ever",
     "--cap echo-message",
     {":me!u@h PRIVMSG bob :\x01VERSION\x01", ":ME!u@h NOTICE bob :hi", ":bob!b@h PRIVMSG #room :!ping"},
     {R"({"event":"OwnMessage","Target":"bob","Message":"\u0001VERSION\u0001"})",
      R"({"event":"OwnMessage","Target":"bob","Message":"hi"})",
      R"({"event":"ChannelChat","Sender":"bob","Mask":"b@h","Channel":"#room","Message":"!ping"})"}},
    {"without echo-message our nick's line is plain chat",
     "",
     {":me!u@h PRIVMSG #room :!ping"},
     {R"({"event":"ChannelChat","Sender":"me","Mask":"u@h","Channel":"#room","Message":"!ping"})"}},
    {"standard replies",
     "",
     {":srv FAIL JOIN CHANNEL_FULL #room :Channel is full", ":srv WARN REHASH CERTS_EXPIRED a b :Soon",
      ":srv NOTE * OPER_MESSAGE :hello", "FAIL * NEED_REGISTRATION :You need to register"},
     {R"({"event":"StandardReply","Kind":"FAIL","Command":"JOIN","Code":"CHANNEL_FULL","Context":"#room","Description":"Channel is full"})",
      R"({"event":"StandardReply","Kind":"WARN","Command":"REHASH","Code":"CERTS_EXPIRED","Context":"a b","Description":"Soon"})",
      R"({"event":"StandardReply","Kind":"NOTE","Command":"*","Code":"OPER_MESSAGE","Context":"","Description":"hello"})",
      R"({"event":"StandardReply","Kind":"FAIL","Command":"*","Code":"NEED_REGISTRATION","Context":"","Description":"You need to register"})"}},
    {"the command words in any case, and without a sender",
     "",
     {":srv batch +a netsplit x", ":srv Batch -a", "BATCH +b chathistory", "BATCH -b", ":srv fail JOIN FULL #room :Full",
      "warn * OLD :Soon", ":srv nOtE * HI :hello"},
     {R"({"event":"BatchStarted","Reference":"a","Type":"netsplit","Parameters":"x"})",
      R"({"event":"BatchEnded","Reference":"a","Type":"netsplit"})",
      R"({"event":"BatchStarted","Reference":"b","Type":"chathistory","Parameters":""})",
      R"({"event":"BatchEnded","Reference":"b","Type":"chathistory"})",
      R"({"event":"StandardReply","Kind":"fail","Command":"JOIN","Code":"FULL","Context":"#room","Description":"Full"})",
      R"({"event":"StandardReply","Kind":"warn","Command":"*","Code":"OLD","Context":"","Description":"Soon"})",
      R"({"event":"StandardReply","Kind":"nOtE","Command":"*","Code":"HI","Context":"","Description":"hello"})"}},
    {"labelled answers: a line, a labelled batch's lines, an ACK",
     "--cap labeled-response --cap batch",
     {"@label=tavlo1 :srv 311 me bob b h * :Bob", "@label=tavlo2 :srv BATCH +w labeled-response",
      "@batch=w :srv 312 me bob srv :Server", "@batch=w :srv 318 me bob :End of /WHOIS list.", ":srv BATCH -w",
      "@label=tavlo3 :srv ACK"},
     {R"({"event":"WHOIS","Message":"bob b h * Bob","Label":"tavlo1"})",
      R"({"event":"BatchStarted","Reference":"w","Type":"labeled-response","Parameters":"","Label":"tavlo2"})",
      R"({"event":"WHOIS","Message":"bob srv Server","Batch":"w","Label":"tavlo2"})",
      R"({"event":"WHOIS","Message":"bob End of /WHOIS list.","Batch":"w","Label":"tavlo2"})",
      R"({"event":"BatchEnded","Reference":"w","Type":"labeled-response"})"}},
};

TEST(Ircv3Replay, EachExampleComesOutExactly) {
  for (const Case& c : kCases) EXPECT_EQ(Replay(c.options, c.lines), c.records) << c.name;
}

// The ACK of a labelled line raises no event of its own: its records carry the label.
TEST(Ircv3Replay, TheAckOfALabelledLineCarriesItsLabel) {
  const std::string path = ::testing::TempDir() + "ircv3-ack-" + std::to_string(::getpid()) + ".in";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "@label=tavlo3 :srv ACK\r\n";
  std::string out;
  FILE* pipe = ::popen((kTool + " " + path).c_str(), "r");
  ASSERT_TRUE(pipe);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  ::pclose(pipe);
  EXPECT_NE(out.find(R"({"event":"RawData","RawData":"@label=tavlo3 :srv ACK","Label":"tavlo3"})"), std::string::npos)
      << out;
}

}  // namespace
