// Long chat messages through real servers: ngIRCd 26 answers a line over
// 510 bytes with "ERROR :Request too long" and drops the client; InspIRCd 3
// cuts it at 510 without a word. Either way a message the component cut
// wrongly would not arrive whole. Also what each server advertises in 005,
// and how the component reads it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inspircd_server.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::RunUntil;

constexpr auto kWait = 10s;
const std::string kChannel = "#long";

struct Log : tavlo::IrcEvents {
  std::vector<std::string> raw;
  std::vector<std::string> closeReasons;
  std::vector<std::string> joins;
  void Join(std::string_view nick, std::string_view, std::string_view channel) override {
    joins.push_back(std::string(nick) + " " + std::string(channel));
  }
  void RawData(std::string_view line) override { raw.emplace_back(line); }
  void ConnectionClosed(std::string_view reason) override { closeReasons.emplace_back(reason); }
  bool Has(std::string_view part) const {
    for (const std::string& line : raw)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

struct Client {
  Client(AsioEventLoop& loop, const std::string& nick, const std::string& user = {}) : irc(loop, &log) {
    irc.SetNick(nick);
    irc.SetEmail(user.empty() ? nick : user);
    irc.SetRealName("Tavlo long message test");
  }
  Log log;
  tavlo::iRC irc;
};

struct ServerCase {
  const char* name;
  std::string casemapping;
  std::string nicklen;
  bool foldsBrackets;  // rfc1459: [ and { are one letter
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

// Both servers behind one shape: started in SetUp, stopped with the test.
class LongMessages : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    if (std::string_view(GetParam().name) == "ngIRCd") {
      if (!tavlo::testing::NgircdServer::Available()) GTEST_SKIP() << "ngircd is not installed";
      auto server = std::make_shared<tavlo::testing::NgircdServer>();
      port = server->Port();
      serverLog = [server] { return server->Log(); };
      keepAlive = server;
    } else {
      if (!tavlo::testing::InspircdServer::Available()) GTEST_SKIP() << "inspircd is not installed";
      auto server = std::make_shared<tavlo::testing::InspircdServer>();
      port = server->Port();
      serverLog = [server] { return server->Log(); };
      keepAlive = server;
    }
  }

  void RegisterAndJoin(std::vector<Client*> clients) {
    for (Client* c : clients) c->irc.Connect("127.0.0.1", std::to_string(port));
    const auto all = [&](const std::function<bool(Client&)>& done) {
      return RunUntil(
          loop,
          [&] {
            for (Client* c : clients)
              if (!done(*c)) return false;
            return true;
          },
          kWait);
    };
    // The 005 replies follow the welcome; the end of the MOTD (or its
    // absence) follows them.
    ASSERT_TRUE(all([](Client& c) { return c.log.Has(" 376 ") || c.log.Has(" 422 "); })) << serverLog();
    for (Client* c : clients) c->irc.SendRaw("JOIN " + kChannel);
    ASSERT_TRUE(all([](Client& c) { return c.log.Has(" 366 " + c.irc.Nick() + " " + kChannel); })) << serverLog();
  }

  // The texts of the sender's PRIVMSGs to the channel as the reader got them.
  static std::vector<std::string> Relayed(const Log& reader, const std::string& from, std::size_t* longest) {
    std::vector<std::string> texts;
    const std::string marker = " PRIVMSG " + kChannel + " :";
    for (const std::string& line : reader.raw) {
      if (line.rfind(":" + from + "!", 0) != 0) continue;
      const std::size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      texts.push_back(line.substr(at + marker.size()));
      *longest = std::max(*longest, line.size() + 2);  // CR LF
    }
    return texts;
  }

  AsioEventLoop loop;
  std::uint16_t port = 0;
  std::function<std::string()> serverLog;
  std::shared_ptr<void> keepAlive;
};

// Multi-byte text of about `bytes` bytes: 2-, 3- and 4-byte characters,
// with spaces where `spaced`.
std::string Utf8Text(std::size_t bytes, bool spaced) {
  const std::vector<std::string> words = {"gr\xC3\xBC\xC3\x9F" "e", "\xE6\xBC\xA2\xE5\xAD\x97",
                                          "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89", "caf\xC3\xA9", "\xE2\x82\xAC" "42"};
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (spaced && i > 0) text += ' ';
    text += words[i % words.size()];
  }
  return text;
}

// Long UTF-8 messages arrive whole and in order, in lines that no server cuts.
TEST_P(LongMessages, LongUtf8ArrivesWholeInOrderUncut) {
  Client sender(loop, "sender");
  Client reader(loop, "reader");
  ASSERT_NO_FATAL_FAILURE(RegisterAndJoin({&sender, &reader}));
  // The server has shown the sender its mask: in the welcome text, then the JOIN echo.
  EXPECT_NE(sender.irc.UserHost(), "");

  const std::vector<std::string> messages = {"!echo " + Utf8Text(600, true), "!echo " + Utf8Text(2000, true),
                                             Utf8Text(2000, false)};
  std::string all;
  for (const std::string& message : messages) {
    sender.irc.ChannelChat(kChannel, message);
    all += message;
  }
  sender.irc.ChannelChat(kChannel, "done");
  ASSERT_TRUE(RunUntil(loop, [&] { return reader.log.Has(" PRIVMSG " + kChannel + " :done"); }, kWait))
      << serverLog();

  std::size_t longest = 0;
  std::vector<std::string> texts = Relayed(reader.log, "sender", &longest);
  ASSERT_FALSE(texts.empty());
  ASSERT_EQ(texts.back(), "done");
  texts.pop_back();
  std::string joined;
  for (const std::string& text : texts) joined += text;
  // The pieces, in the order they came, are the messages (sizes only on failure: they are long).
  EXPECT_TRUE(joined == all) << "got " << joined.size() << " of " << all.size() << " bytes, "
                             << texts.size() << " lines";
  EXPECT_LE(longest, 512u);
  EXPECT_GT(longest, 500u) << "the pieces use the room the line has";
  EXPECT_GE(texts.size(), 10u);
  EXPECT_TRUE(sender.log.closeReasons.empty()) << sender.log.closeReasons.front();
  EXPECT_FALSE(sender.log.Has("ERROR"));
}

TEST_P(LongMessages, TheServersTokensAndCaseMappingAreRead) {
  Client client(loop, "tav[1]", "tav");
  Client other(loop, "other");
  ASSERT_NO_FATAL_FAILURE(RegisterAndJoin({&client, &other}));
  EXPECT_EQ(client.irc.ServerSupportValue("CASEMAPPING"), GetParam().casemapping);
  EXPECT_EQ(client.irc.ServerSupportValue("NICKLEN"), GetParam().nicklen);
  EXPECT_TRUE(client.irc.ServerSupport().count("CHANTYPES"));
  EXPECT_EQ(client.irc.SameNick("tav[1]", "TAV{1}"), GetParam().foldsBrackets);

  // The server folds the same way: under rfc1459 TAV{1} is taken by us.
  other.irc.SendRaw("NICK TAV{1}");
  ASSERT_TRUE(RunUntil(loop, [&] { return other.log.Has(" NICK ") || other.log.Has(" 433 "); }, kWait));
  EXPECT_EQ(other.log.Has(" 433 "), GetParam().foldsBrackets) << ::testing::PrintToString(other.log.raw);

  // The host spells our nick its own way; the server echoes our JOIN as
  // tav[1]. Only where the two are one nick is it our own join (the
  // component asks for the channel's modes) rather than someone else's.
  client.irc.SetNick("TAV{1}");
  client.log.joins.clear();
  client.irc.SendRaw("JOIN #second");
  ASSERT_TRUE(RunUntil(loop, [&] { return client.log.Has(" 366 tav[1] #second"); }, kWait));
  ASSERT_TRUE(RunUntil(loop, [&] { return client.log.Has(" 324 tav[1] #second") || !GetParam().foldsBrackets; }, kWait));
  EXPECT_EQ(client.log.joins, GetParam().foldsBrackets ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"tav[1] #second"});

  // A new connection forgets the old server's tokens until it sends its own.
  client.irc.Connect("127.0.0.1", std::to_string(port));
  EXPECT_TRUE(client.irc.ServerSupport().empty());
  EXPECT_EQ(client.irc.UserHost(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, LongMessages,
                         ::testing::Values(ServerCase{"ngIRCd", "ascii", "9", false},
                                           ServerCase{"InspIRCd", "rfc1459", "30", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
