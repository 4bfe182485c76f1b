// PRIVMSG: chat, CTCP requests, channel actions and DCC offers. Lines are
// written in caret notation: ^A is the CTCP marker.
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
using tavlo::testing::Row;

class DispatchMessages : public ConnectedIrcTest {
 protected:
  DispatchMessages() : ConnectedIrcTest("me", 0) {}
  // Rows give what follows ":alice!ali@host1 PRIVMSG ".
  // No CTCP request is answered.
  void ExpectRows(const std::vector<Row>& rows) { ExpectRowsAndNothingSent(rows, ":alice!ali@host1 PRIVMSG "); }
};

TEST_F(DispatchMessages, ChannelTextChatActionOrCtcp) {
  ExpectRows({
      {"#room :hello all", {"ChannelChat(alice|ali@host1|#room|hello all)"}},
      {"#room :  hi", {"ChannelChat(alice|ali@host1|#room|  hi)"}},
      {"#room :", {"ChannelChat(alice|ali@host1|#room|)"}},
      {"#room :^AACTION waves at you^A", {"NickAction(alice|#room|waves at you)"}},
      {"#room :^AACTION waves^A", {"NickAction(alice|#room|waves)"}},
      {"#room :^AACTION^A", {"NickAction(alice|#room|)"}},
      {"#room :^AACTION waves", {"NickAction(alice|#room|waves)"}},
      {"#room :^AVERSION^A", {"CTCP(alice|ali@host1|^AVERSION^A)"}},
      // ACTION counts in upper case only, anywhere in quoted text.
      {"#room :see ^Aaction^A", {"CTCP(alice|ali@host1|see ^Aaction^A)"}},
      {"#room :x ^AACTION y^A", {"NickAction(alice|#room|)"}},
      // Offers in a channel are not offers.
      {"#room :^ADCC SEND f 1 2 3^A", {"CTCP(alice|ali@host1|^ADCC SEND f 1 2 3^A)"}},
  });
}

TEST_F(DispatchMessages, PrivateTextChatOrCtcp) {
  ExpectRows({
      {"&local :hi", {"PrivateChat(alice|ali@host1|hi)"}},
      {"me :hi there", {"PrivateChat(alice|ali@host1|hi there)"}},
      {"me :x^AVERSION^A", {"PrivateChat(alice|ali@host1|x^AVERSION^A)"}},
      {"bob :^AACTION waves^A", {"CTCP(alice|ali@host1|^AACTION waves^A)"}},
      {"bob :^AVERSION^A", {"CTCP(alice|ali@host1|^AVERSION^A)"}},
      {"bob :^A", {"CTCP(alice|ali@host1|^A)"}},
      {"bob :^ADCCX SEND f 1 2 3^A", {"CTCP(alice|ali@host1|^ADCCX SEND f 1 2 3^A)"}},
  });
  EXPECT_EQ(Feed(":hub PRIVMSG bob :hi"), Events{"PrivateChat(hub||hi)"});
  EXPECT_EQ(Feed(":alice!a@h PRIVMSG"), Events{"PrivateChat(alice|a@h|)"});
}

TEST_F(DispatchMessages, DccOffersCarryRealAddressesPortsAndSizes) {
  ExpectRows({
      {"bob :^Adcc chat chat 2130706433 5000^A", {"RequestDCC(alice|ali@host1||127.0.0.1|0|5000|DCC_CHAT)"}},
      {"bob :^ADCC SEND report.txt 167772161 4000 1024^A",
       {"RequestDCC(alice|ali@host1|report.txt|10.0.0.1|1024|4000|DCC_RECV)"}},
      // The whole unsigned range of addresses and ports, sizes past 4 GiB.
      {"bob :^ADCC CHAT chat 3232235777 65535^A", {"RequestDCC(alice|ali@host1||192.168.1.1|0|65535|DCC_CHAT)"}},
      {"bob :^ADCC SEND big.iso 4294967295 40000 5000000000^A",
       {"RequestDCC(alice|ali@host1|big.iso|255.255.255.255|5000000000|40000|DCC_RECV)"}},
      {"bob :^ADCC SEND \"my file.txt\" 3232235777 4000 18446744073709551615^A",
       {"RequestDCC(alice|ali@host1|my file.txt|192.168.1.1|18446744073709551615|4000|DCC_RECV)"}},
      {"bob :^ADCC SEND \"\" 16909060 1 2^A", {"RequestDCC(alice|ali@host1||1.2.3.4|2|1|DCC_RECV)"}},
      // A quote that does not close a whole token is an ordinary character.
      {"bob :^ADCC SEND \"half 16909060 1 2^A", {"RequestDCC(alice|ali@host1|\"half|1.2.3.4|2|1|DCC_RECV)"}},
      {"bob :^ADCC SEND a\"b\" 16909060 1 2^A", {"RequestDCC(alice|ali@host1|a\"b\"|1.2.3.4|2|1|DCC_RECV)"}},
      // Absent tokens count as empty or 0; tokens past the last are not read.
      {"bob :^ADCC SEND^A", {"RequestDCC(alice|ali@host1||0.0.0.0|0|0|DCC_RECV)"}},
      {"bob :^ADCC CHAT^A", {"RequestDCC(alice|ali@host1||0.0.0.0|0|0|DCC_CHAT)"}},
      {"bob :^ADCC SEND f 2130706433 4000^A", {"RequestDCC(alice|ali@host1|f|127.0.0.1|0|4000|DCC_RECV)"}},
      {"bob :^ADCC CHAT chat 2130706433 5000 x y^A", {"RequestDCC(alice|ali@host1||127.0.0.1|0|5000|DCC_CHAT)"}},
      {"bob :^ADCC SEND f 1 2 3", {"RequestDCC(alice|ali@host1|f|0.0.0.1|3|2|DCC_RECV)"}},
      // Types other than CHAT and SEND are dropped.
      {"bob :^ADCC RESUME report.txt 4000 512^A", {}},
      {"bob :^ADCC ACCEPT report.txt 4000 512^A", {}},
      {"bob :^ADCC^A", {}},
  });
}

TEST_F(DispatchMessages, OffersWithNumbersOutOfRangeAreShownAsCtcp) {
  const std::vector<std::string> bodies = {
      "DCC CHAT chat 4294967296 5000",                               // address past 32 bits
      "DCC CHAT chat 1234567890123456789012345678901234567890 5000",  // 40 digits
      "DCC CHAT chat 2130706433 65536",                              // port past 16 bits
      "DCC CHAT chat 2130706433 1234567890123456789012345678901234567890",
      "DCC CHAT chat -1 5000",
      "DCC CHAT chat +1 5000",
      "DCC CHAT chat 0x7f000001 5000",
      "DCC CHAT chat 2130706433 50.5",
      "DCC SEND f 1 2 18446744073709551616",  // size past 64 bits
      "DCC SEND f 1 2 1.5",
      "DCC SEND f 1 2 1e3",
      "DCC SEND my file.txt 3232235777 4000 1024",  // unquoted: the name shifts the numbers
      "DCC SEND f  2 3",                            // empty address between two spaces
      "DCC SEND f 1 2 ",
  };
  for (const std::string& body : bodies) {
    const std::string trailing = "^A" + body + "^A";
    EXPECT_EQ(Feed(":alice!ali@host1 PRIVMSG me :" + trailing), Events{"CTCP(alice|ali@host1|" + trailing + ")"})
        << body;
  }
}

TEST_F(DispatchMessages, TheHostsRequestTypeIsNotReadBack) {
  events.requestTypeReply = tavlo::Request::DCC_CHAT;
  ExpectRows({
      {"me :^ADCC SEND a 1 2 3^A", {"RequestDCC(alice|ali@host1|a|0.0.0.1|3|2|DCC_RECV)"}},
      {"me :^ADCC SEND b 1 2 3^A", {"RequestDCC(alice|ali@host1|b|0.0.0.1|3|2|DCC_RECV)"}},
  });
}

}  // namespace
