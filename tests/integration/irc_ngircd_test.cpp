// tavlo::iRC on the real event loop against a private ngIRCd on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavlo/irc.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::FreeTcpPort;
using tavlo::testing::NgircdServer;
using tavlo::testing::RunUntil;
namespace SocketState = tavlo::platform::SocketState;

constexpr auto kWait = 10s;

// The name of every event in order, and the text of RawData and ConnectionClosed.
struct IrcLog : tavlo::IrcEvents {
  std::vector<std::string> names;
  std::vector<std::string> raw;
  std::vector<std::string> closeReasons;

  void Connected() override { names.emplace_back("Connected"); }
  void PrivateChat(std::string_view, std::string_view, std::string_view) override {
    names.emplace_back("PrivateChat");
  }
  void ChannelChat(std::string_view, std::string_view, std::string_view, std::string_view) override {
    names.emplace_back("ChannelChat");
  }
  void CTCP(std::string_view, std::string_view, std::string_view) override { names.emplace_back("CTCP"); }
  void NickAction(std::string_view, std::string_view, std::string_view) override {
    names.emplace_back("NickAction");
  }
  void Disconnect(std::string_view, std::string_view, std::string_view) override {
    names.emplace_back("Disconnect");
  }
  void Part(std::string_view, std::string_view, std::string_view, std::string_view) override {
    names.emplace_back("Part");
  }
  void Join(std::string_view, std::string_view, std::string_view) override { names.emplace_back("Join"); }
  void ModeStatus(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
                  tavlo::Mode) override {
    names.emplace_back("ModeStatus");
  }
  void ChannelStatus(std::string_view, std::string_view, tavlo::Status) override {
    names.emplace_back("ChannelStatus");
  }
  void RequestDCC(std::string_view, std::string_view, std::string_view, std::string_view, std::uint64_t,
                  std::uint16_t, tavlo::Request&) override {
    names.emplace_back("RequestDCC");
  }
  void RawData(std::string_view line) override {
    names.emplace_back("RawData");
    raw.emplace_back(line);
  }
  void ListChannel(std::string_view, std::string_view, std::string_view) override {
    names.emplace_back("ListChannel");
  }
  void WHO(std::string_view) override { names.emplace_back("WHO"); }
  void WHOIS(std::string_view) override { names.emplace_back("WHOIS"); }
  void WHOWAS(std::string_view) override { names.emplace_back("WHOWAS"); }
  void DNS(std::string_view) override { names.emplace_back("DNS"); }
  void NAMES(std::string_view, std::string_view) override { names.emplace_back("NAMES"); }
  void MOTD(std::string_view) override { names.emplace_back("MOTD"); }
  void Error(std::int16_t, std::string_view) override { names.emplace_back("Error"); }
  void Notice(std::string_view, std::string_view) override { names.emplace_back("Notice"); }
  void ReadData(std::string_view, std::string_view, std::string_view, std::string_view) override {
    names.emplace_back("ReadData");
  }
  void ConnectionClosed(std::string_view reason) override {
    names.emplace_back("ConnectionClosed");
    closeReasons.emplace_back(reason);
  }

  // A received line that starts with `start` and contains each of `parts`.
  bool Has(std::string_view start, std::initializer_list<std::string_view> parts = {}) const {
    return std::any_of(raw.begin(), raw.end(), [&](const std::string& line) {
      return line.rfind(start, 0) == 0 && std::all_of(parts.begin(), parts.end(), [&](std::string_view part) {
               return line.find(part) != std::string::npos;
             });
    });
  }
  std::string Dump() const {
    std::string text;
    for (const auto& line : raw) text += line + "\n";
    return text;
  }
  void Clear() {
    names.clear();
    raw.clear();
    closeReasons.clear();
  }
};

struct Client {
  IrcLog log;
  std::unique_ptr<tavlo::iRC> irc;
};

class IrcNgircdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NgircdServer::Available()) GTEST_SKIP() << "ngircd is not installed (scripts/install-deps.sh)";
    server = std::make_unique<NgircdServer>();
  }

  bool Wait(const std::function<bool()>& done) { return RunUntil(loop, done, kWait); }

  std::unique_ptr<Client> NewClient(const std::string& nick) {
    auto client = std::make_unique<Client>();
    client->irc = std::make_unique<tavlo::iRC>(loop, &client->log);
    client->irc->SetNick(nick);
    client->irc->SetEmail(nick);
    client->irc->SetRealName("Tavlo test " + nick);
    return client;
  }

  // Connects and waits for the server's welcome.
  void Register(Client& client) {
    client.irc->Connect(server->Host(), std::to_string(server->Port()));
    ASSERT_TRUE(Wait([&] { return client.log.Has(":" + server->Name() + " 001 "); }))
        << "no welcome; server log:\n"
        << server->Log();
  }

  void JoinBoth(Client& first, Client& second, const std::string& channel) {
    first.irc->SendRaw("JOIN " + channel);
    // ngircd writes the channel as a final parameter ("JOIN :#room"); others do not.
    ASSERT_TRUE(Wait([&] { return first.log.Has(":" + first.irc->Nick() + "!", {" JOIN ", channel}); }))
        << first.log.Dump();
    second.irc->SendRaw("JOIN " + channel);
    ASSERT_TRUE(Wait([&] { return first.log.Has(":" + second.irc->Nick() + "!", {" JOIN ", channel}); }))
        << first.log.Dump();
  }

  AsioEventLoop loop{std::make_unique<tavlo::platform::FixedTimeZone>(0)};
  std::unique_ptr<NgircdServer> server;
};

TEST_F(IrcNgircdTest, RegistrationIsWelcomedAndTheConnectionStays) {
  auto alice = NewClient("alice");
  Register(*alice);
  EXPECT_EQ(alice->log.names.front(), "Connected");
  EXPECT_TRUE(alice->log.Has(":" + server->Name() + " 001 alice "));
  ASSERT_TRUE(Wait([&] { return alice->log.Has(":" + server->Name() + " 376 alice "); })) << "no end of MOTD";
  EXPECT_TRUE(alice->log.Has(":" + server->Name() + " 372 alice ", {"Welcome to the Tavlo test server"}));
  EXPECT_EQ(alice->irc->ServerSocket().State(), SocketState::Connected);
  EXPECT_EQ(alice->irc->ServerSocket().LocalIP(), "127.0.0.1");
  EXPECT_GT(alice->irc->TotalBytes(), 0u);
  EXPECT_TRUE(alice->log.closeReasons.empty());
  for (const auto& line : alice->log.raw) {
    EXPECT_FALSE(line.empty()) << "ngircd sends no empty lines";
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

TEST_F(IrcNgircdTest, MessagesReachTheOtherClientOneLineEach) {
  auto alice = NewClient("alice");
  auto bob = NewClient("bob");
  ASSERT_NO_FATAL_FAILURE(Register(*alice));
  ASSERT_NO_FATAL_FAILURE(Register(*bob));

  alice->irc->PrivateChat("bob", "hello bob");
  ASSERT_TRUE(Wait([&] { return bob->log.Has(":alice!", {" PRIVMSG bob :hello bob"}); }));

  // A line break in a message is a second message, never a second command.
  alice->irc->PrivateChat("bob", "first\r\nQUIT :injected");
  ASSERT_TRUE(Wait([&] { return bob->log.Has(":alice!", {" PRIVMSG bob :QUIT :injected"}); }));
  EXPECT_TRUE(bob->log.Has(":alice!", {" PRIVMSG bob :first"}));
  EXPECT_EQ(alice->irc->ServerSocket().State(), SocketState::Connected);

  ASSERT_NO_FATAL_FAILURE(JoinBoth(*alice, *bob, "#tavlo"));
  alice->irc->ChannelChat("#tavlo", "hi all");
  ASSERT_TRUE(Wait([&] { return bob->log.Has(":alice!", {" PRIVMSG #tavlo :hi all"}); }));
}

TEST_F(IrcNgircdTest, DisconnectDropsTheConnectionSilently) {
  auto alice = NewClient("alice");
  auto bob = NewClient("bob");
  ASSERT_NO_FATAL_FAILURE(Register(*alice));
  ASSERT_NO_FATAL_FAILURE(Register(*bob));
  ASSERT_NO_FATAL_FAILURE(JoinBoth(*alice, *bob, "#tavlo"));

  alice->irc->Disconnect();
  EXPECT_EQ(alice->irc->ServerSocket().State(), SocketState::Closed);
  const auto namesAtDisconnect = alice->log.names;
  ASSERT_TRUE(Wait([&] { return bob->log.Has(":alice!", {" QUIT "}); })) << "the server did not report the quit";
  EXPECT_EQ(alice->log.names, namesAtDisconnect) << "Disconnect raises no event";

  // The same component connects again.
  alice->log.Clear();
  Register(*alice);
  EXPECT_TRUE(alice->log.closeReasons.empty());
}

TEST_F(IrcNgircdTest, FailedConnectsRaiseOnlyConnectionClosed) {
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"refused port", "127.0.0.1", FreeTcpPort()},
      {"unresolvable host", "tavlo-nowhere.invalid", server->Port()},
  };
  auto alice = NewClient("alice");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alice->log.Clear();
    alice->irc->Connect(c.host, std::to_string(c.port));
    EXPECT_TRUE(alice->log.names.empty()) << "Connect returns before the outcome is known";
    ASSERT_TRUE(Wait([&] { return !alice->log.names.empty(); }));
    RunUntil(loop, [] { return false; }, 100ms);  // anything else would show now
    EXPECT_EQ(alice->log.names, std::vector<std::string>{"ConnectionClosed"});
    ASSERT_EQ(alice->log.closeReasons.size(), 1u);
    EXPECT_FALSE(alice->log.closeReasons.front().empty());

    alice->log.Clear();
    Register(*alice);
    EXPECT_EQ(alice->irc->ServerSocket().State(), SocketState::Connected);
    alice->irc->Disconnect();
  }
}

TEST_F(IrcNgircdTest, ServerGoingAwayIsReportedAndARestartedServerTakesTheNextConnect) {
  auto alice = NewClient("alice");
  Register(*alice);
  server->Stop();
  ASSERT_TRUE(Wait([&] { return !alice->log.closeReasons.empty(); }));
  EXPECT_NE(alice->irc->ServerSocket().State(), SocketState::Connected);

  server->Start();
  alice->log.Clear();
  Register(*alice);
  EXPECT_TRUE(alice->log.closeReasons.empty());
}

}  // namespace
