// QUIT, PART, JOIN and MODE, with the component's nick 'alice'.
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

class DispatchMembership : public ConnectedIrcTest {
 protected:
  DispatchMembership() : ConnectedIrcTest("alice", 0) {}
};

TEST_F(DispatchMembership, QuitAndPartReportAnyoneOurselvesIncluded) {
  ExpectRows({
      {":bob!b@host2 QUIT :Quit: gone fishing", {"Disconnect(bob|b@host2|Quit: gone fishing)"}},
      {":bob!b@host2 QUIT :bye", {"Disconnect(bob|b@host2|bye)"}},
      {":bob!b@host2 QUIT", {"Disconnect(bob|b@host2|)"}},
      {":alice!a@host1 QUIT :me too", {"Disconnect(alice|a@host1|me too)"}},
      {" QUIT :x", {"Disconnect(||x)"}},
      {":bob!b@host2 PART #room :see you", {"Part(bob|b@host2|#room|see you)"}},
      {":bob!b@host2 PART #room", {"Part(bob|b@host2|#room|)"}},
      {":Alice!a@host1 PART #room", {"Part(Alice|a@host1|#room|)"}},
      {":hub PART #room", {"Part(hub||#room|)"}},
      {":bob!b@host2!x PART #room", {"Part(bob|b@host2|#room|)"}},
  });
  EXPECT_TRUE(server.SentLines().empty());
}

TEST_F(DispatchMembership, OthersJoinOurOwnJoinAsksForTheModes) {
  ExpectRows({
      {":bob!b@host2 JOIN #room", {"Join(bob|b@host2|#room)"}},
      {":bob!b@host2 JOIN :#room", {"Join(bob|b@host2|#room)"}},
      {":bob!b@host2 JOIN #room bobacct :Bob Smith", {"Join(bob|b@host2|#room)"}},
      {":hub JOIN #room", {}},
      {":Alice!a@host1 JOIN #room", {}},
      {":alice!a@host1 JOIN :#hall", {}},
  });
  EXPECT_EQ(server.SentLines(), (std::vector<std::string>{"MODE #room", "MODE #hall"}));
}

TEST_F(DispatchMembership, ModeChangesWithAndWithoutParameters) {
  ExpectRows({
      {":bob!b@host2 MODE #room +o alice", {"ModeStatus(bob|b@host2|alice|#room|+o|ModeForNick)"}},
      {":hub MODE #room +o alice", {"ModeStatus(hub||alice|#room|+o|ModeForNick)"}},
      {":bob!b@host2 MODE #room +ov alice carol", {"ModeStatus(bob|b@host2|alice carol|#room|+ov|ModeForNick)"}},
      {":bob!b@host2 MODE #room +m", {"ModeStatus(bob|b@host2||#room|+m|ModeForServer)"}},
      {":hub MODE #room +nt", {"ModeStatus(hub|||#room|+nt|ModeForServer)"}},
      {":bob!b@host2 MODE #room", {"ModeStatus(bob|b@host2||#room||ModeForServer)"}},
      // Our own user modes: the whole prefix, our nick as receiver, no channel.
      {":alice MODE Alice +i", {"ModeStatus(alice||alice||+i|ModeForServer)"}},
      {":alice!a@host1 MODE alice +i", {"ModeStatus(alice!a@host1|a@host1|alice||+i|ModeForServer)"}},
      // Another user's modes count as a channel's.
      {":hub MODE bob +i", {"ModeStatus(hub|||bob|+i|ModeForServer)"}},
  });
}

TEST_F(DispatchMembership, ModeWordsNeverCarryTheFinalParameterColon) {
  ExpectRows({
      {":hub MODE #test +l :10", {"ModeStatus(hub||10|#test|+l|ModeForNick)"}},
      {":hub MODE #test :+nt", {"ModeStatus(hub|||#test|+nt|ModeForServer)"}},
      {":alice!a@host1 MODE alice :+iw", {"ModeStatus(alice!a@host1|a@host1|alice||+iw|ModeForServer)"}},
      {":bob!b@h MODE #room +ov alice :carol", {"ModeStatus(bob|b@h|alice carol|#room|+ov|ModeForNick)"}},
      {":bob!b@h MODE #room +l  :10", {"ModeStatus(bob|b@h|10|#room|+l|ModeForNick)"}},
      // Colons inside parameters are content.
      {":bob!b@h MODE #room +b *!*@2001:db8::1", {"ModeStatus(bob|b@h|*!*@2001:db8::1|#room|+b|ModeForNick)"}},
      {":bob!b@h MODE #room +b :*!*@2001:db8::1", {"ModeStatus(bob|b@h|*!*@2001:db8::1|#room|+b|ModeForNick)"}},
      {":bob!b@h MODE #room +k a:b", {"ModeStatus(bob|b@h|a:b|#room|+k|ModeForNick)"}},
  });
}

TEST_F(DispatchMembership, OwnModesNameTheNickAsItStandsWhenTheLineArrives) {
  events.onEvent = [&](const std::string& record) {
    if (record.rfind("ModeStatus", 0) == 0) irc.SetNick("a-much-longer-nick-than-before");
  };
  EXPECT_EQ(Feed(":alice MODE alice +i"), Events{"ModeStatus(alice||alice||+i|ModeForServer)"});
  EXPECT_EQ(Feed(":x MODE a-much-longer-nick-than-before +w"),
            Events{"ModeStatus(x||a-much-longer-nick-than-before||+w|ModeForServer)"});
}

}  // namespace
