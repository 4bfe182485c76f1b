// Offer and resume texts: what we write, what we read back, what we refuse.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tavlo/dcc_offer_text.hpp"

namespace {

// Checks the exact text for each kind of message. Addresses go out as one 32-bit number for IPv4,
// up to 4294967295, and as text for IPv6. Sizes are wider than 32 bits, as the 5368709120 row
// shows, and a name is quoted only when it holds spaces. A token, if given, comes last.
TEST(DccOfferText, SendAndChatTexts) {
  struct Case {
    std::string made, expected;
  };
  const Case cases[] = {
      {tavlo::DccSendText("file.bin", "127.0.0.1", 5000, 1024), "DCC SEND file.bin 2130706433 5000 1024"},
      {tavlo::DccSendText("name with spaces.txt", "10.0.0.1", 65535, 0),
       "DCC SEND \"name with spaces.txt\" 167772161 65535 0"},
      {tavlo::DccSendText("f", "255.255.255.255", 1, 5368709120ull), "DCC SEND f 4294967295 1 5368709120"},
      {tavlo::DccSendText("f", "::1", 4000, 3), "DCC SEND f ::1 4000 3"},
      {tavlo::DccSendText("f", "0.0.0.0", 0, 9, "77"), "DCC SEND f 0 0 9 77"},
      {tavlo::DccChatText("127.0.0.1", 6000), "DCC CHAT chat 2130706433 6000"},
      {tavlo::DccChatText("2001:db8::5", 6000, "t1"), "DCC CHAT chat 2001:db8::5 6000 t1"},
      {tavlo::DccResumeText("my file", 5000, 4096), "DCC RESUME \"my file\" 5000 4096"},
      {tavlo::DccAcceptText("a.bin", 5000, 0), "DCC ACCEPT a.bin 5000 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.made, c.expected);
}

TEST(DccOfferText, RefusesWhatCannotBeCarried) {
  // These would break the message around them: a quote ends a quoted name early, CR or LF ends the
  // IRC line, and \x01 ends the CTCP body. An empty name and a tab are refused as well.
  for (const char* name : {"", "a\"b", "a\rb", "a\nb", "a\x01", "tab\there"})
    EXPECT_THROW(tavlo::DccSendText(name, "127.0.0.1", 1, 1), std::invalid_argument) << name;
  // The address must be a complete literal. Host names are not looked up, and even one trailing
  // space is refused rather than trimmed.
  for (const char* address : {"", "localhost", "1.2.3", "::g", "127.0.0.1 "})
    EXPECT_THROW(tavlo::DccChatText(address, 1), std::invalid_argument) << address;
}

TEST(DccOfferText, ReadsResumeAndAccept) {
  // The fields after read count only when read is true; refused rows fill them with placeholders.
  struct Case {
    const char* text;
    bool read;
    bool accept;
    const char* file;
    std::uint16_t port;
    std::uint64_t position;
    const char* token;
  };
  // The marker is a literal of its own because a hex escape takes in every hex digit after it, and
  // the D and C of DCC are hex digits. Numbers out of range are refused, not wrapped: 65536 for a
  // port, 18446744073709551616 (2 to the 64th) for a position. Repeated spaces are skipped here,
  // while ParseDccOffer takes them as an empty field.
  const Case cases[] = {
      {"DCC RESUME file.bin 5000 1024", true, false, "file.bin", 5000, 1024, ""},
      {"\x01" "DCC ACCEPT file.bin 5000 1024\x01", true, true, "file.bin", 5000, 1024, ""},
      {"dcc resume \"my file.txt\" 65535 0", true, false, "my file.txt", 65535, 0, ""},
      {"DCC RESUME f 0 6000000000 tok", true, false, "f", 0, 6000000000ull, "tok"},
      {"DCC  RESUME  f  7  8", true, false, "f", 7, 8, ""},
      {"DCC RESUME f 65536 1", false, false, "", 0, 0, ""},
      {"DCC RESUME f 1 -1", false, false, "", 0, 0, ""},
      {"DCC RESUME f 1 18446744073709551616", false, false, "", 0, 0, ""},
      {"DCC RESUME f 1", false, false, "", 0, 0, ""},
      {"DCC RESUME", false, false, "", 0, 0, ""},
      {"DCC SEND f 1 2 3", false, false, "", 0, 0, ""},
      {"VERSION", false, false, "", 0, 0, ""},
      {"", false, false, "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    const auto read = tavlo::ParseDccResume(c.text);
    // Must stop the test on a mismatch, since the lines below dereference read.
    ASSERT_EQ(read.has_value(), c.read) << c.text;
    if (!read) continue;
    EXPECT_EQ(read->accept, c.accept) << c.text;
    EXPECT_EQ(read->file, c.file) << c.text;
    EXPECT_EQ(read->port, c.port) << c.text;
    EXPECT_EQ(read->position, c.position) << c.text;
    EXPECT_EQ(read->token, c.token) << c.text;
  }
}

TEST(DccOfferText, ReadsOffersWithTheirTokens) {
  struct Case {
    const char* text;
    bool read;
    bool chat;
    const char* file;
    const char* address;
    std::uint16_t port;
    std::uint64_t size;
    const char* token;
  };
  // A chat offer gives an empty file and size 0, although its text has the word chat in the name's
  // place. A send without its size is refused, and so is a RESUME, which belongs to
  // ParseDccResume.
  const Case cases[] = {
      {"DCC SEND \"my file\" 2130706433 5000 1024 t7", true, false, "my file", "127.0.0.1", 5000, 1024, "t7"},
      {"\x01" "dcc send f 0 0 10 99\x01", true, false, "f", "0.0.0.0", 0, 10, "99"},
      {"DCC SEND f ::1 7 8", true, false, "f", "::1", 7, 8, ""},
      {"DCC CHAT chat 2130706433 6000 k", true, true, "", "127.0.0.1", 6000, 0, "k"},
      {"DCC SEND f 4294967296 1 1", false, false, "", "", 0, 0, ""},
      {"DCC SEND f host.example 1 1", false, false, "", "", 0, 0, ""},
      {"DCC SEND f 1 65536 1", false, false, "", "", 0, 0, ""},
      {"DCC SEND f 1 1", false, false, "", "", 0, 0, ""},
      {"DCC RESUME f 1 1", false, false, "", "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    const auto read = tavlo::ParseDccOffer(c.text);
    ASSERT_EQ(read.has_value(), c.read) << c.text;
    if (!read) continue;
    EXPECT_EQ(read->chat, c.chat) << c.text;
    EXPECT_EQ(read->file, c.file) << c.text;
    EXPECT_EQ(read->address, c.address) << c.text;
    EXPECT_EQ(read->port, c.port) << c.text;
    EXPECT_EQ(read->size, c.size) << c.text;
    EXPECT_EQ(read->token, c.token) << c.text;
  }
}

}  // namespace
