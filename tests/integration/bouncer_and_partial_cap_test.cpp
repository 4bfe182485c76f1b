// PASS through ZNC 1.8 in front of ngIRCd, and ngIRCd 26.1 itself, whose CAP
// offers none of what is asked: registration goes on as without CAP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loop_helpers.hpp"
#include "ngircd_server.hpp"
#include "raw_irc_client.hpp"
#include "tavlo/asio_event_loop.hpp"
#include "tavlo/irc.hpp"
#include "znc_bouncer.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::platform::AsioEventLoop;
using tavlo::testing::NgircdServer;
using tavlo::testing::RawIrcClient;
using tavlo::testing::RunUntil;
using tavlo::testing::ZncBouncer;

// The tests run an IRC component on a real event loop against live servers. Seen records what the
// component reports through its callbacks, and RunUntil turns the loop until a condition on those
// records holds or the wait runs out. The fixture ties loop, records and component together, and
// each test sets password, capabilities or SASL before Connect, then reads the records.
constexpr auto kWait = 15s;

struct Seen : tavlo::IrcEvents {
  std::vector<std::string> sasl, errors, privates;
  bool welcomed = false;
  void SaslResult(std::int16_t number, std::string_view, std::string_view message) override {
    // Number and text share one string, so a whole result compares at once, as in "0|the server
    // does not offer SASL".
    sasl.push_back(std::to_string(number) + "|" + std::string(message));
  }
  void RawData(std::string_view line) override {
    // The spaces on both sides match 001 as a separate word of the raw line, not as digits inside
    // a longer one.
    if (line.find(" 001 ") != std::string_view::npos) welcomed = true;
  }
  void Error(std::int16_t number, std::string_view) override { errors.push_back(std::to_string(number)); }
  void PrivateChat(std::string_view sender, std::string_view, std::string_view message) override {
    privates.push_back(std::string(sender) + ": " + std::string(message));
  }
};

class Registering : public ::testing::Test {
 protected:
  Registering() : irc(loop, &seen) {
    irc.SetNick("bot");
    irc.SetEmail("bot");
    irc.SetRealName("Tavlo");
  }
  // The component is built from the loop and a pointer to seen, so both are declared before it and
  // destroyed after it.
  AsioEventLoop loop;
  Seen seen;
  tavlo::iRC irc;
};

TEST_F(Registering, ThroughZncWithItsPassword) {
  if (!ZncBouncer::Available()) GTEST_SKIP() << "needs znc and ngircd (bash scripts/install-deps.sh)";
  ZncBouncer znc;
  irc.SetServerPassword(znc.Login());
  irc.SetCapabilities({"server-time"});
  irc.Connect(znc.Host(), std::to_string(znc.Port()));
  ASSERT_TRUE(RunUntil(loop, [&] { return seen.welcomed; }, kWait)) << znc.Log();
  EXPECT_EQ(irc.AcknowledgedCapabilities(), std::vector<std::string>{"server-time"});
  // A user on the server behind the bouncer reaches the component.
  RawIrcClient alice(znc.Upstream().Port());
  ASSERT_TRUE(alice.Register("alice", kWait));
  alice.Send("PRIVMSG bot :hello via znc");
  ASSERT_TRUE(RunUntil(loop, [&] { return !seen.privates.empty(); }, kWait));
  EXPECT_EQ(seen.privates.front(), "alice: hello via znc");
  irc.PrivateChat("alice", "hello back");
  EXPECT_TRUE(alice.WaitFor("PRIVMSG alice :hello back", kWait));
}

TEST_F(Registering, ThroughZncAWrongPasswordIsRefused) {
  if (!ZncBouncer::Available()) GTEST_SKIP() << "needs znc and ngircd (bash scripts/install-deps.sh)";
  ZncBouncer znc;
  irc.SetServerPassword("bot/net:wrong");
  irc.Connect(znc.Host(), std::to_string(znc.Port()));
  // The wait is for an error rather than a welcome; 464 is the IRC numeric for a wrong password.
  ASSERT_TRUE(RunUntil(loop, [&] { return !seen.errors.empty(); }, kWait)) << znc.Log();
  EXPECT_EQ(seen.errors.front(), "464");
  EXPECT_FALSE(seen.welcomed);
}

TEST_F(Registering, OnNgircdWhoseCapOffersNoneOfIt) {
  if (!NgircdServer::Available()) GTEST_SKIP() << "needs ngircd";
  NgircdServer server;
  struct Case {
    const char* name;
    std::vector<std::string> caps;
    bool sasl;
    std::vector<std::string> expectedSasl;
  };
  for (const Case& c : std::vector<Case>{{"a capability", {"server-time", "message-tags"}, false, {}},
                                         {"SASL", {}, true, {"0|the server does not offer SASL"}}}) {
    // Assigning in place keeps the address the component holds. Without the reset, the first
    // case's welcome would end the second case's wait at once.
    seen = Seen{};
    irc.SetCapabilities(c.caps);
    // Nothing in the loop takes this login back, so the SASL case has to come last.
    if (c.sasl) irc.SetSaslPlain("bot", "pw");
    irc.Connect(server.Host(), std::to_string(server.Port()));
    // EXPECT rather than ASSERT lets a failing case still reach Disconnect and the next one.
    EXPECT_TRUE(RunUntil(loop, [&] { return seen.welcomed && !irc.IrcServer().empty(); }, kWait)) << c.name;
    EXPECT_TRUE(irc.AcknowledgedCapabilities().empty()) << c.name;
    EXPECT_EQ(seen.sasl, c.expectedSasl) << c.name;
    EXPECT_TRUE(seen.errors.empty()) << c.name;
    irc.Disconnect();
  }
}

}  // namespace
