// The ident responder against ngIRCd: with Ident = yes the server asks port
// 113 of 127.0.0.1 which user owns our connection ("37676 , 6667"), and
// WHOIS shows the answer as the user name, without the '~' of an unverified
// one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <system_error>
#include <vector>

#include "tavlo/irc.hpp"
#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "platform/asio_socket.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::iRC;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::NgircdOptions;
using tavlo::testing::NgircdServer;
using tavlo::testing::RunUntil;

// The loop's services, with every listener on 127.0.0.1 instead of all
// interfaces: the test's port 113 is not offered to the network.
class LoopbackServices final : public tavlo::platform::Services {
 public:
  explicit LoopbackServices(AsioEventLoop& loop) : loop_(loop) {}
  std::unique_ptr<tavlo::platform::Socket> CreateSocket() override {
    auto socket = loop_.CreateSocket();
    if (auto* asio = dynamic_cast<tavlo::platform::AsioSocket*>(socket.get())) asio->SetListenAddress("127.0.0.1");
    return socket;
  }
  void Pump() override { loop_.Pump(); }
  const tavlo::platform::TimeZone& Zone() const override { return loop_.Zone(); }

 private:
  AsioEventLoop& loop_;
};

bool SomethingListensOn113() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(113);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) words.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

struct Events : tavlo::IrcEvents {
  bool registered = false;
  std::vector<std::string> whoisUser;  // lines "311"
  void RawData(std::string_view line) override {
    const auto words = Words(line);
    if (words.size() > 1 && words[1] == "001") registered = true;
    if (words.size() > 4 && words[1] == "311") whoisUser.push_back(std::string(line));
  }
};

// Port 113 is one per machine, so both sides of the comparison run in one
// test, one after the other, on one server.
TEST(IdentAgainstNgircd, WhoisShowsOurAnswerAsTheUserNameAndATildeWithoutOne) {
  if (!NgircdServer::Available()) GTEST_SKIP() << "ngircd is not installed";
  NgircdOptions options;
  options.ident = true;
  NgircdServer server(options);
  // The server's start-up check connects once, and ngIRCd asks port 113
  // about that connection too. Our responder takes one asker per Connect,
  // so that lookup has to be over (refused) before we listen.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.Log().find("IDENT lookup for connection") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no ident lookup of the start-up check\n" << server.Log();
    std::this_thread::sleep_for(10ms);
  }

  AsioEventLoop loop;
  LoopbackServices services(loop);
  // The user name WHOIS shows for the client's own nick, once registered.
  const auto whoisUserName = [&](iRC& irc, Events& events) -> std::string {
    if (!RunUntil(loop, [&] { return events.registered; }, 20s)) return "(not registered)";
    irc.SendRaw("WHOIS " + irc.Nick());
    if (!RunUntil(loop, [&] { return !events.whoisUser.empty(); }, 10s)) return "(no WHOIS reply)";
    return Words(events.whoisUser.front())[4];  // ":server 311 me nick user host * :real name"
  };
  const auto configure = [&](iRC& irc, const char* nick, bool allowIdent) {
    irc.SetHost(server.Host());
    irc.SetPort(std::to_string(server.Port()));
    irc.SetNick(nick);
    irc.SetEmail("botuser");
    irc.SetRealName("identok");
    irc.SetAllowIdent(allowIdent);
  };

  if (SomethingListensOn113()) GTEST_SKIP() << "something else answers on port 113; the test needs it free";
  {
    Events events;
    iRC plain(services, &events);
    configure(plain, "plainbot", false);
    plain.Connect();
    EXPECT_EQ(whoisUserName(plain, events), "~botuser") << server.Log();
  }

  Events events;
  iRC identified(services, &events);
  configure(identified, "identbot", true);
  try {
    identified.Connect();
  } catch (const std::system_error& error) {
    GTEST_SKIP() << "cannot listen on port 113 (" << error.what()
                 << "): needs root or CAP_NET_BIND_SERVICE, and the port free";
  }
  EXPECT_EQ(whoisUserName(identified, events), "identok") << server.Log();
}

}  // namespace
