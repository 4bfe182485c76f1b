// Channel state replies (324, 332, 333, 329, 353) as ChannelStatus. The zone
// is one hour east of UTC (bias -60).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "fake_socket.hpp"
#include "connected_irc_fixture.hpp"
#include "recording_events.hpp"

namespace {

using tavlo::testing::ConnectedIrcTest;

class DispatchChannelState : public ConnectedIrcTest {
 protected:
  // The bias is the number of minutes added to local time to get UTC, so -60 puts local time an
  // hour ahead. The time 963000000 is 20:00:00 UTC and is expected as 21:00:00.
  DispatchChannelState() : ConnectedIrcTest("me", -60) {}
};

TEST_F(DispatchChannelState, ModesTopicAndTimes) {
  // A missing parameter gives an empty field, not a dropped event. Only the mode word itself is
  // reported, so the 40 after +tnl is left out. One colon is taken off the topic, which turns
  // ":::x :y" into "::x :y", and a colon inside a word, as in #a:b or an IPv6 mask, starts
  // nothing. A time that is absent, not a number or too large becomes a fixed error text, and the
  // setter's name is kept.
  ExpectRowsAndNothingSent({
      {":hub 324 me #room +tnl 40", {"ChannelStatus(#room|+tnl|stMode)"}},
      {":hub 324 me #room", {"ChannelStatus(#room||stMode)"}},
      {":hub 324 me", {"ChannelStatus(||stMode)"}},
      {":hub 332 me #room :Welcome all", {"ChannelStatus(#room|Welcome all|stTopic)"}},
      // The topic is the whole final parameter, its own colons included.
      {":hub 332 me #room :News: none", {"ChannelStatus(#room|News: none|stTopic)"}},
      {":hub 332 me #room :::x :y", {"ChannelStatus(#room|::x :y|stTopic)"}},
      {":hub 332 me #a:b :topic", {"ChannelStatus(#a:b|topic|stTopic)"}},
      {":hub 332 me #room :", {"ChannelStatus(#room||stTopic)"}},
      {":hub 332 me #room", {"ChannelStatus(#room||stTopic)"}},
      {":hub 333 me #room bob 963000000", {"ChannelStatus(#room|bob on Fri Jul 07 2000 21:00:00|stSetBy)"}},
      {":hub 333 me #room bob!b@2001:db8::1 963000000",
       {"ChannelStatus(#room|bob!b@2001:db8::1 on Fri Jul 07 2000 21:00:00|stSetBy)"}},
      {":hub 333 me #room bob", {"ChannelStatus(#room|bob on Invalid date/time format|stSetBy)"}},
      {":hub 333 me #room bob soon", {"ChannelStatus(#room|bob on Invalid date/time format|stSetBy)"}},
      {":hub 329 me #room 963000000", {"ChannelStatus(#room|Fri Jul 07 2000 21:00:00|stCreation)"}},
      {":hub 329 me #room", {"ChannelStatus(#room|Invalid date/time format|stCreation)"}},
      {":hub 329 me #room 99999999999999999999999999999999999999",
       {"ChannelStatus(#room|Invalid date/time format|stCreation)"}},
  });
}

TEST_F(DispatchChannelState, WordsNeverCarryTheFinalParameterColon) {
  // As InspIRCd sends them.
  ExpectRowsAndNothingSent({
      {":hub 324 me #test :+nt", {"ChannelStatus(#test|+nt|stMode)"}},
      {":hub 324 me #test +kl secret :10", {"ChannelStatus(#test|+kl|stMode)"}},
      {":hub 329 me #test :1797943870", {"ChannelStatus(#test|Tue Dec 22 2026 13:51:10|stCreation)"}},
      {":hub 333 me #test alice :1797943871",
       {"ChannelStatus(#test|alice on Tue Dec 22 2026 13:51:11|stSetBy)"}},
  });
}

TEST_F(DispatchChannelState, NamesListInEveryForm) {
  // The names start at a colon that follows a space, and the channel is the word before it, unless
  // that word is just the type sign. In "=:bob" the colon is inside a word, so there is no final
  // parameter and the rest of the line is reported as names, just as in "= #room bob".
  ExpectRowsAndNothingSent({
      {":hub 353 me = #room :@bob +carol dave", {"ChannelStatus(#room|@bob +carol dave|stPeople)"}},
      {":hub 353 me @ #r :x", {"ChannelStatus(#r|x|stPeople)"}},
      {":hub 353 me * #room :bob", {"ChannelStatus(#room|bob|stPeople)"}},
      // The older form without the channel type.
      {":hub 353 me #room :bob carol", {"ChannelStatus(#room|bob carol|stPeople)"}},
      {":hub 353 me = #a:b :bob", {"ChannelStatus(#a:b|bob|stPeople)"}},
      {":hub 353 me = #room :", {"ChannelStatus(#room||stPeople)"}},
      // No channel before the names, or no colon at all: reported without one.
      {":hub 353 me :bob", {"ChannelStatus(|bob|stPeople)"}},
      {":hub 353 me = :bob", {"ChannelStatus(|bob|stPeople)"}},
      {":hub 353 me =:bob", {"ChannelStatus(|=:bob|stPeople)"}},
      {":hub 353 me = #room bob", {"ChannelStatus(|= #room bob|stPeople)"}},
      {":hub 353 me", {"ChannelStatus(||stPeople)"}},
      {":hub 353", {"ChannelStatus(||stPeople)"}},
  });
}

}  // namespace
