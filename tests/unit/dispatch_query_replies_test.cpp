// Query replies: MOTD, WHO, WHOIS (and its idle sentence), WHOWAS, USERHOST,
// channel list entries and the end of a names list. The zone is one hour east
// of UTC (bias -60).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "fake_socket.hpp"
#include "connected_irc_fixture.hpp"
#include "recording_events.hpp"

namespace {

using tavlo::testing::ConnectedIrcTest;
using tavlo::testing::Events;

class DispatchQueryReplies : public ConnectedIrcTest {
 protected:
  DispatchQueryReplies() : ConnectedIrcTest("me", -60) {}
};

TEST_F(DispatchQueryReplies, MotdAndWhowasKeepTheirText) {
  ExpectRowsAndNothingSent({
      {":hub 372 me :- Welcome: rules apply", {"MOTD(- Welcome: rules apply)"}},
      {":hub 376 me :End of /MOTD command.", {"MOTD(End of /MOTD command.)"}},
      {":hub 375 me", {"MOTD()"}},
      {":hub 314 me bob bob host1 * :Bob Smith", {"WHOWAS(bob bob host1 * :Bob Smith)"}},
      {":hub 369 me bob :End of WHOWAS", {"WHOWAS(bob :End of WHOWAS)"}},
  });
}

TEST_F(DispatchQueryReplies, WhoAndWhoisLoseOnlyTheFinalParameterColon) {
  ExpectRowsAndNothingSent({
      {":hub 352 me #room bob host1 hub bob H :0 Bob Smith", {"WHO(#room bob host1 hub bob H 0 Bob Smith)"}},
      {":hub 315 me #room :End of /WHO list.", {"WHO(#room End of /WHO list.)"}},
      {":hub 352 me #room bob 2001:db8::1 hub bob H :0 Bob", {"WHO(#room bob 2001:db8::1 hub bob H 0 Bob)"}},
      {":hub 311 me bob bob host1 * :Bob Smith", {"WHOIS(bob bob host1 * Bob Smith)"}},
      {":hub 311 me bob bob 2001:db8::1 * :Bob Smith", {"WHOIS(bob bob 2001:db8::1 * Bob Smith)"}},
      {":hub 312 me bob irc.example.net :Example: the server", {"WHOIS(bob irc.example.net Example: the server)"}},
      {":hub 313 me bob :is an IRC operator", {"WHOIS(bob is an IRC operator)"}},
      {":hub 318 me bob :End of /WHOIS list.", {"WHOIS(bob End of /WHOIS list.)"}},
      {":hub 319 me bob :@#room #hall", {"WHOIS(bob @#room #hall)"}},
      {":hub 319 me bob #a:b", {"WHOIS(bob #a:b)"}},
      {":hub 311 me", {"WHOIS()"}},
  });
}

TEST_F(DispatchQueryReplies, IdleSentence) {
  ExpectRowsAndNothingSent({
      {":hub 317 me bob 300 963000000 :seconds idle, signon time",
       {"WHOIS(bob has been idle5 minutes 0 second , signed on Fri Jul 07 2000 21:00:00)"}},
      {":hub 317 me bob 3661 :seconds idle",
       {"WHOIS(bob has been idle1 hour 1 minute 1 second , signed on Invalid date/time format)"}},
      {":hub 317 me bob 300 :963000000",
       {"WHOIS(bob has been idle5 minutes 0 second , signed on Fri Jul 07 2000 21:00:00)"}},
      {":hub 317 me bob", {"WHOIS(bob has been idle0 second , signed on Invalid date/time format)"}},
  });
}

// A count that is not a plain 32-bit number still gives a sentence: text
// reads as 0, a count past the range is clamped, a fraction is cut off.
TEST_F(DispatchQueryReplies, IdleCountsThatAreNotPlainNumbers) {
  const std::string max = "3550 weeks 5 days 3 hours 14 minutes 7 seconds ";
  const std::vector<std::pair<std::string, std::string>> counts = {
      {"abc", "0 second "},
      {"12abc", "0 second "},
      {"", "0 second "},
      {"2147483647", max},
      {"2147483648", max},
      {"99999999999999999999999999999999999999", max},
      {"2.9", "2 seconds "},
      {"+61", "1 minute 1 second "},
      {"1.2.3", "0 second "},
  };
  for (const auto& [count, duration] : counts) {
    server.Arrive(":hub 317 me bob " + count + " 963000000 :seconds idle\r\n");
    EXPECT_EQ(events.Take(),
              Events{"WHOIS(bob has been idle" + duration + ", signed on Fri Jul 07 2000 21:00:00)"})
        << count;
  }
}

TEST_F(DispatchQueryReplies, UserhostListAndNamesEnd) {
  ExpectRowsAndNothingSent({
      {":hub 302 me :bob=+b@host1 carol*=-c@host2", {"DNS(bob b@host1 carol*=-c@host2)"}},
      {":hub 302 me :a=+b=+c =+", {"DNS(a b c  )"}},
      {":hub 302 me :", {"DNS()"}},
      {":hub 322 me #room 12 :Talk here", {"ListChannel(#room|12|Talk here)"}},
      {":hub 322 me #room 12 :Rules: none", {"ListChannel(#room|12|Rules: none)"}},
      {":hub 322 me #room 12 :[+nt] ", {"ListChannel(#room|12|[+nt])"}},
      {":hub 322 me #room 12", {"ListChannel(#room|12|)"}},
      {":hub 322 me", {"ListChannel(||)"}},
      {":hub 366 me #room :End of /NAMES list.", {"NAMES(#room|End of /NAMES list.)"}},
      {":hub 366 me #room", {"NAMES(#room|)"}},
      {":hub 366 me :#room", {"NAMES(#room|#room)"}},
      {":hub 353 me = #room :bob", {"ChannelStatus(#room|bob|stPeople)"}},
  });
}

}  // namespace
