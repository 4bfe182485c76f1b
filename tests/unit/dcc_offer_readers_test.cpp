// The component's dispatcher and ParseDccOffer read offers with the same
// tokenizer: one table, run through both. Where the dispatcher raises
// RequestDCC or PassiveDCC, ParseDccOffer reads the same offer; where the
// dispatcher shows the text as CTCP, ParseDccOffer reads none.
#include <gtest/gtest.h>

#include "connected_irc_fixture.hpp"
#include "tavlo/dcc_offer_text.hpp"

namespace {

struct OfferRow {
  std::string body;     // between the CTCP markers
  std::string event;    // what the dispatcher raises for it
  std::string parsed;   // ParseDccOffer's reading as file|address|port|size|token, or "-" for none
};

class DccOfferReaders : public tavlo::testing::ConnectedIrcTest {};

std::string Parsed(std::string_view body) {
  const auto offer = tavlo::ParseDccOffer(body);
  if (!offer) return "-";
  return offer->file + "|" + offer->address + "|" + std::to_string(offer->port) + "|" + std::to_string(offer->size) +
         "|" + offer->token;
}

TEST_F(DccOfferReaders, AgreeOnEveryOffer) {
  const std::vector<OfferRow> rows = {
      {"DCC SEND file.txt 2130706433 5000 1024", "RequestDCC(bob|b@h|file.txt|127.0.0.1|1024|5000|DCC_RECV)",
       "file.txt|127.0.0.1|5000|1024|"},
      // Two spaces make an empty address token: no offer for either reader.
      {"DCC SEND file.txt  2130706433 5000 1024", "CTCP(bob|b@h|^ADCC SEND file.txt  2130706433 5000 1024^A)", "-"},
      {"DCC SEND \"my file.txt\" 2130706433 5000 1024 t7",
       "RequestDCC(bob|b@h|my file.txt|127.0.0.1|1024|5000|DCC_RECV)", "my file.txt|127.0.0.1|5000|1024|t7"},
      {"DCC SEND f 0 0 10 99", "PassiveDCC(bob|b@h|f|0.0.0.0|10|99|DCC_RECV)", "f|0.0.0.0|0|10|99"},
      {"DCC SEND f ::1 7 8", "RequestDCC(bob|b@h|f|::1|8|7|DCC_RECV)", "f|::1|7|8|"},
      {"DCC CHAT chat 2130706433 6000", "RequestDCC(bob|b@h||127.0.0.1|0|6000|DCC_CHAT)", "|127.0.0.1|6000|0|"},
      {"DCC SEND f 4294967296 1 1", "CTCP(bob|b@h|^ADCC SEND f 4294967296 1 1^A)", "-"},
      {"DCC SEND f 1 65536 1", "CTCP(bob|b@h|^ADCC SEND f 1 65536 1^A)", "-"},
      {"DCC SEND f host.example 1 1", "CTCP(bob|b@h|^ADCC SEND f host.example 1 1^A)", "-"},
  };
  for (const OfferRow& row : rows) {
    const auto raised = Feed(":bob!b@h PRIVMSG me :^A" + row.body + "^A");
    ASSERT_FALSE(raised.empty()) << row.body;
    EXPECT_EQ(raised.front(), row.event) << row.body;
    EXPECT_EQ(Parsed(row.body), row.parsed) << row.body;
  }
}

}  // namespace
