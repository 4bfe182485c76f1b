// Bot mode, echo-message, labeled-response and batches against InspIRCd 3.15
// with botmode, ircv3_batch, ircv3_echomessage and ircv3_labeledresponse: the
// real component on the real event loop; and a netsplit of two linked
// InspIRCd servers (spanningtree) arriving as one batch.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inspircd_server.hpp"
#include "loop_helpers.hpp"
#include "server_process.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::InspircdOptions;
using tavlo::testing::InspircdServer;
using tavlo::testing::RunUntil;

constexpr auto kWait = 15s;

#define SKIP_WITHOUT_INSPIRCD() \
  if (!InspircdServer::Available()) GTEST_SKIP() << "needs inspircd (bash scripts/install-deps.sh)"

const std::vector<std::string> kModules = {"cap",          "ircv3",        "ircv3_batch",          "ircv3_ctctags",
                                           "ircv3_echomessage", "ircv3_labeledresponse", "botmode", "spanningtree"};

// What a component saw, with the batch and label each event's handler read.
struct Seen : tavlo::IrcEvents {
  tavlo::iRC* irc = nullptr;
  bool welcomed = false;
  std::vector<std::string> raw, whois, own, chat, quits, batches;
  std::string Context() const { return "|" + std::string(irc->CurrentBatch()) + "|" + std::string(irc->CurrentLabel()); }
  void RawData(std::string_view line) override { raw.emplace_back(line); }
  void Registered(std::string_view, std::string_view) override { welcomed = true; }
  void WHOIS(std::string_view message) override { whois.push_back(std::string(message) + Context()); }
  void OwnMessage(std::string_view target, std::string_view message) override {
    own.push_back(std::string(target) + " " + std::string(message));
  }
  void ChannelChat(std::string_view sender, std::string_view, std::string_view, std::string_view message) override {
    chat.push_back(std::string(sender) + " " + std::string(message));
  }
  void Disconnect(std::string_view nick, std::string_view, std::string_view message) override {
    quits.push_back(std::string(nick) + " " + std::string(message) + Context());
  }
  void BatchStarted(std::string_view reference, std::string_view type, std::string_view) override {
    batches.push_back("+" + std::string(type) + " " + std::string(reference));
  }
  void BatchEnded(std::string_view reference, std::string_view type) override {
    batches.push_back("-" + std::string(type) + " " + std::string(reference));
  }
};

struct Client {
  Client(AsioEventLoop& loop, std::string nick, const std::vector<std::string>& caps) : irc(loop, &seen), nick(nick) {
    seen.irc = &irc;
    irc.SetNick(nick);
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo IRCv3 test");
    irc.SetCapabilities(caps);
  }
  tavlo::iRC irc;
  Seen seen;
  std::string nick;
};

bool Has(const std::vector<std::string>& lines, std::string_view part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

class Ircv3Inspircd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!InspircdServer::Available()) return;
    InspircdOptions options;
    options.modules = kModules;
    server_ = std::make_unique<InspircdServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { SKIP_WITHOUT_INSPIRCD(); }
  bool Connect(Client& client) {
    client.irc.Connect(server_->Host(), std::to_string(server_->Port()));
    return RunUntil(loop, [&] { return client.seen.welcomed; }, kWait);
  }
  static std::unique_ptr<InspircdServer> server_;
  AsioEventLoop loop;
};
std::unique_ptr<InspircdServer> Ircv3Inspircd::server_;

TEST_F(Ircv3Inspircd, BotModeShowsInWhois) {
  Client bot(loop, "modebot", {});
  bot.irc.SetBotMode(true);
  ASSERT_TRUE(Connect(bot)) << server_->Log();
  ASSERT_TRUE(RunUntil(loop, [&] { return Has(bot.seen.raw, " MODE modebot :+B") || Has(bot.seen.raw, " MODE modebot +B"); }, kWait))
      << testing::PrintToString(bot.seen.raw);
  bot.irc.SendRaw("WHOIS modebot");
  ASSERT_TRUE(RunUntil(loop, [&] { return Has(bot.seen.raw, " 318 "); }, kWait));
  EXPECT_TRUE(Has(bot.seen.raw, " 335 ")) << testing::PrintToString(bot.seen.raw);
  EXPECT_TRUE(Has(bot.seen.whois, "modebot is a bot")) << testing::PrintToString(bot.seen.whois);
}

TEST_F(Ircv3Inspircd, EchoedLinesRaiseOwnMessage) {
  Client bot(loop, "echobot", {"echo-message"});
  ASSERT_TRUE(Connect(bot)) << server_->Log();
  ASSERT_EQ(bot.irc.AcknowledgedCapabilities(), std::vector<std::string>{"echo-message"});
  bot.irc.SendRaw("JOIN #echo");
  ASSERT_TRUE(RunUntil(loop, [&] { return Has(bot.seen.raw, " 366 "); }, kWait));
  bot.irc.ChannelChat("#echo", "!ping");
  bot.irc.ChannelChat("#echo", "\x01VERSION\x01");
  ASSERT_TRUE(RunUntil(loop, [&] { return bot.seen.own.size() >= 2; }, kWait)) << testing::PrintToString(bot.seen.raw);
  RunUntil(loop, [] { return false; }, 300ms);  // nothing more comes
  EXPECT_EQ(bot.seen.own, (std::vector<std::string>{"#echo !ping", "#echo \x01VERSION\x01"}));
  EXPECT_TRUE(bot.seen.chat.empty());
}

TEST_F(Ircv3Inspircd, ALabelledWhoisComesBackWithItsLabel) {
  Client bot(loop, "labelbot", {"labeled-response", "batch", "message-tags"});
  ASSERT_TRUE(Connect(bot)) << server_->Log();
  const std::string label = bot.irc.SendLabeled("WHOIS labelbot");
  ASSERT_FALSE(label.empty()) << testing::PrintToString(bot.irc.AcknowledgedCapabilities());
  ASSERT_TRUE(RunUntil(loop, [&] { return Has(bot.seen.raw, " 318 "); }, kWait));
  ASSERT_FALSE(bot.seen.whois.empty());
  for (const std::string& line : bot.seen.whois) EXPECT_TRUE(line.ends_with("|" + label)) << line;
  EXPECT_TRUE(Has(bot.seen.batches, "+labeled-response ")) << testing::PrintToString(bot.seen.raw);
  // A line of no labelled command carries no label.
  bot.seen.whois.clear();
  bot.irc.SendRaw("WHOIS labelbot");
  ASSERT_TRUE(RunUntil(loop, [&] { return Has(bot.seen.whois, "End of"); }, kWait));
  for (const std::string& line : bot.seen.whois) EXPECT_TRUE(line.ends_with("||")) << line;
}

// Two linked servers; a user on the second; the link breaks. Her QUIT comes
// with the netsplit reason ("hub leaf"), inside one netsplit batch when the
// server sends one. InspIRCd 3.15's ircv3_batch sends none for a netsplit
// (the QUIT comes alone, seen here); the batch form is played by the
// testing kit's scripted server (Scenarios.ANetsplitQuitsEveryoneInsideOneBatchOrWithout)
// and by tavlo-replay (Ircv3Replay.EachExampleComesOutExactly).
TEST(Ircv3InspircdLink, ANetsplitArrivesWholeAndInOneBatchWhenTheServerSendsOne) {
  SKIP_WITHOUT_INSPIRCD();
  const std::uint16_t hubLinkPort = tavlo::testing::FreeTcpPort();
  InspircdOptions hubOptions;
  hubOptions.modules = kModules;
  hubOptions.name = "hub.tavlo.test";
  hubOptions.id = "1HB";
  hubOptions.serverPort = hubLinkPort;
  hubOptions.links = {{"leaf.tavlo.test", tavlo::testing::FreeTcpPort(), false}};
  InspircdServer hub(hubOptions);
  InspircdOptions leafOptions;
  leafOptions.modules = kModules;
  leafOptions.name = "leaf.tavlo.test";
  leafOptions.id = "2LF";
  leafOptions.links = {{"hub.tavlo.test", hubLinkPort, true}};
  auto leaf = std::make_unique<InspircdServer>(leafOptions);

  AsioEventLoop loop;
  Client watcher(loop, "watcher", {"batch", "message-tags"});
  watcher.irc.Connect(hub.Host(), std::to_string(hub.Port()));
  ASSERT_TRUE(RunUntil(loop, [&] { return watcher.seen.welcomed; }, kWait)) << hub.Log();
  Client far(loop, "faruser", {});
  far.irc.Connect(leaf->Host(), std::to_string(leaf->Port()));
  ASSERT_TRUE(RunUntil(loop, [&] { return far.seen.welcomed; }, kWait)) << leaf->Log();
  // Linked once the hub knows faruser.
  ASSERT_TRUE(RunUntil(
      loop,
      [&] {
        static auto next = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() >= next) {
          watcher.irc.SendRaw("ISON faruser");
          next = std::chrono::steady_clock::now() + 500ms;
        }
        return Has(watcher.seen.raw, " 303 watcher :faruser");
      },
      20s))
      << hub.Log() << leaf->Log();
  watcher.irc.SendRaw("JOIN #split");
  far.irc.SendRaw("JOIN #split");
  ASSERT_TRUE(RunUntil(loop, [&] { return Has(watcher.seen.raw, "faruser!") && Has(watcher.seen.raw, "JOIN"); }, kWait));
  leaf.reset();  // the leaf goes: its users quit in a netsplit
  ASSERT_TRUE(RunUntil(loop, [&] { return !watcher.seen.quits.empty(); }, kWait))
      << testing::PrintToString(watcher.seen.raw);
  RunUntil(loop, [] { return false; }, 500ms);  // a batch's end, if any, comes right after
  ASSERT_EQ(watcher.seen.quits.size(), 1u);
  if (watcher.seen.batches.empty()) {
    EXPECT_EQ(watcher.seen.quits[0], "faruser hub.tavlo.test leaf.tavlo.test||");
    return;
  }
  ASSERT_EQ(watcher.seen.batches.size(), 2u) << testing::PrintToString(watcher.seen.batches);
  const std::string reference = watcher.seen.batches[0].substr(watcher.seen.batches[0].find(' ') + 1);
  EXPECT_EQ(watcher.seen.batches, (std::vector<std::string>{"+netsplit " + reference, "-netsplit " + reference}));
  EXPECT_EQ(watcher.seen.quits[0], "faruser hub.tavlo.test leaf.tavlo.test|" + reference + "|");
}

}  // namespace
