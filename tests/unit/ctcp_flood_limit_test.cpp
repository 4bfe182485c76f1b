// The CTCP flood limit: requests beyond N per sender or M in all per window
// raise CtcpDropped instead of their events; ACTION is chat, never counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "tavlo/testing.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::EventRecorder;
using tavlo::testing::FakeServices;
using tavlo::testing::ScriptedServer;

struct Session {
  Session() : server(services) {
    irc.SetNick("bot");
    irc.SetEmail("tavlo");
    irc.SetRealName("Tavlo test");
    irc.SetCtcpFloodLimit(tavlo::CtcpFloodPolicy{3, 5, 10s});
    irc.Connect("irc.test", "6667");
    EXPECT_TRUE(server.WaitForRegistration());
  }
  void Ctcp(const std::string& source, const std::string& request) {
    server.Say(":" + source + " PRIVMSG bot :\x01" + request + "\x01");
    services.RunQueued();
  }
  std::size_t Count(std::string_view event) const { return recorder.Of(event).size(); }
  FakeServices services;
  ScriptedServer server;
  EventRecorder recorder{"RawData", "MOTD", "ReadData"};
  tavlo::iRC irc{services, &recorder};
};

TEST(CtcpFloodLimit, HoldsEachSenderAndEveryoneToTheirShareOfAWindow) {
  Session s;
  for (int i = 0; i < 5; ++i) s.Ctcp("alice!a@host1", "VERSION");
  EXPECT_EQ(s.Count("CTCP"), 3u);
  EXPECT_EQ(s.Count("CtcpDropped"), 2u);
  // Another nick from the same host is the same sender.
  s.Ctcp("alice2!a@host1", "PING 1");
  EXPECT_EQ(s.Count("CTCP"), 3u);
  // Others have their own share, up to the total of 5.
  s.Ctcp("bob!b@host2", "VERSION");
  s.Ctcp("carol!c@host3", "VERSION");
  s.Ctcp("dave!d@host4", "VERSION");
  EXPECT_EQ(s.Count("CTCP"), 5u);
  // DCC offers count as requests; an ACTION is chat and always comes through.
  s.Ctcp("erin!e@host5", "DCC SEND f.txt 2130706433 5000 10");
  s.Ctcp("alice!a@host1", "ACTION waves");
  EXPECT_EQ(s.Count("RequestDCC"), 0u);
  EXPECT_EQ(s.Count("CTCP"), 6u);  // a private ACTION is raised as CTCP, as the component model has it
  EXPECT_EQ(s.irc.DroppedCtcp(), 5u);
  EXPECT_EQ(tavlo::testing::ToJsonLines(s.recorder.Of("CtcpDropped")).back(),
            R"({"event":"CtcpDropped","Sender":"erin","Mask":"e@host5","Message":"\u0001DCC SEND f.txt 2130706433 5000 10\u0001","Dropped":5})");
  // A new window: everyone starts over.
  s.services.Advance(10s);
  s.Ctcp("erin!e@host5", "DCC SEND f.txt 2130706433 5000 10");
  s.Ctcp("alice!a@host1", "VERSION");
  EXPECT_EQ(s.Count("RequestDCC"), 1u);
  EXPECT_EQ(s.Count("CTCP"), 7u);
  // Off: nothing is held back any more, and the count so far stays.
  s.irc.SetCtcpFloodLimit(std::nullopt);
  for (int i = 0; i < 10; ++i) s.Ctcp("alice!a@host1", "VERSION");
  EXPECT_EQ(s.Count("CTCP"), 17u);
  EXPECT_EQ(s.irc.DroppedCtcp(), 5u);
}

TEST(CtcpFloodLimit, ManyHostsCostNoMoreThanTheSendersItCountsApart) {
  Session s;
  s.irc.SetCtcpFloodLimit(tavlo::CtcpFloodPolicy{1, 100000, 10s});
  for (int i = 0; i < 3000; ++i) s.server.Say(":u!u@h" + std::to_string(i) + " PRIVMSG bot :\x01VERSION\x01");
  s.services.RunQueued();
  // Those counted apart had one each; the rest shared the total.
  EXPECT_EQ(s.Count("CTCP"), 3000u);
  s.server.Say(":u!u@h0 PRIVMSG bot :\x01VERSION\x01");
  s.services.RunQueued();
  EXPECT_EQ(s.Count("CtcpDropped"), 1u);
}

}  // namespace
