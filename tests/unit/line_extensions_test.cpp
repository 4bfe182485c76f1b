// The events a line raises beyond the component model's 22, each after the line's
// core event: nick changes, kicks, TOPIC, our own JOIN, invitations,
// the DCC resume handshake and answers to our passive offers. Lines are
// written in caret notation: ^A is the CTCP marker.
#include <gtest/gtest.h>

#include "connected_irc_fixture.hpp"

namespace {

using tavlo::testing::Row;

class LineExtensions : public tavlo::testing::ConnectedIrcTest {
 protected:
  LineExtensions() { events.ignored = {"RawData"}; }
};

TEST_F(LineExtensions, EachComesAfterTheSpecifiedEventOfItsLine) {
  ExpectRows({
      {":bob!b@h NICK :robert", {"NickChange(bob|b@h|robert)"}},
      {":bob!b@h NICK robert", {"NickChange(bob|b@h|robert)"}},
      {":hub NICK x", {"NickChange(hub||x)"}},
      {":alice!a@h KICK #room bob :bye now",
       {"ReadData(alice!a@h|KICK|#room|bob :bye now)", "Kick(alice|a@h|#room|bob|bye now)"}},
      {":alice!a@h KICK #room me", {"ReadData(alice!a@h|KICK|#room|me)", "Kick(alice|a@h|#room|me|)"}},
      {":alice!a@h KICK #room", {"ReadData(alice!a@h|KICK|#room|)"}},
      {":alice!a@h TOPIC #room :News: none today",
       {"ReadData(alice!a@h|TOPIC|#room|News: none today)", "TopicChange(alice|a@h|#room|News: none today)"}},
      {":alice!a@h TOPIC #room :", {"ReadData(alice!a@h|TOPIC|#room|)", "TopicChange(alice|a@h|#room|)"}},
      // The reply to a TOPIC query is no change.
      {":srv 332 me #room :the topic", {"ChannelStatus(#room|the topic|stTopic)"}},
      {":me!u@h JOIN #room", {"Joined(#room)"}},
      {":ME!u@h JOIN :#room", {"Joined(#room)"}},
      {":me!u@h JOIN #room account :Real Name", {"Joined(#room)"}},
      {":bob!b@h JOIN #room", {"Join(bob|b@h|#room)"}},
      {":alice!a@h INVITE me :#room", {"ReadData(alice!a@h|INVITE|me|#room)", "Invite(alice|a@h|#room)"}},
      // invite-notify: someone else's invitation is only shown as it was.
      {":alice!a@h INVITE bob :#room", {"ReadData(alice!a@h|INVITE|bob|#room)"}},
  });
  EXPECT_EQ(server.SentLines(), (std::vector<std::string>{"MODE #room", "MODE #room", "MODE #room"}));
}

TEST_F(LineExtensions, OurOwnNickChangeIsFollowedFirst) {
  std::string nickDuringEvent;
  events.onEvent = [&](const std::string& record) {
    if (record.rfind("NickChange", 0) == 0) nickDuringEvent = irc.Nick();
  };
  EXPECT_EQ(Feed(":ME!u@h NICK :me2"), (tavlo::testing::Events{"NickChange(ME|u@h|me2)"}));
  EXPECT_EQ(nickDuringEvent, "me2");
}

TEST_F(LineExtensions, TheResumeHandshakeAndAnswersToPassiveOffers) {
  ExpectRows(
      {
          {"me :^ADCC RESUME report.txt 4000 512^A", {"DccResume(bob|b@h|report.txt|4000|512)"}},
          {"me :^Adcc accept \"my file.txt\" 65535 6000000000^A", {"DccAccept(bob|b@h|my file.txt|65535|6000000000)"}},
          {"me :^ADCC  RESUME  f  7  8^A", {"DccResume(bob|b@h|f|7|8)"}},
          // Numbers that are not numbers in range: nothing, as before.
          {"me :^ADCC RESUME f 65536 1^A", {}},
          {"me :^ADCC RESUME f 1^A", {}},
          {"me :^ADCC ACCEPT f x 1^A", {}},
          // An answer to our passive offer names its token.
          {"me :^ADCC SEND f 2130706433 5000 1024 77^A",
           {"RequestDCC(bob|b@h|f|127.0.0.1|1024|5000|DCC_RECV)", "PassiveDCCAnswer(bob|b@h|f|127.0.0.1|1024|5000|77)"}},
          {"me :^ADCC SEND f 2130706433 5000 1024^A", {"RequestDCC(bob|b@h|f|127.0.0.1|1024|5000|DCC_RECV)"}},
      },
      ":bob!b@h PRIVMSG ");
}

}  // namespace
