// tavlo::Message: the IRCv3 reading of a line, the four-field reading taken
// from the same scan, and CurrentMessage() during a component's events.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "client/line_scan.hpp"
#include "client/parsed_message.hpp"
#include "connected_irc_fixture.hpp"
#include "tavlo/message.hpp"

namespace {

using tavlo::Message;
using tavlo::client::ParsedMessage;
using tavlo::client::ScanLine;

// The expected reading of one line. An empty string stands for a part the line does not have.
struct MessageCase {
  std::string line;
  std::string source, nick, user, host, command;
  std::vector<std::string> params;
  // True when the last parameter was written with a leading colon; the colon itself is not part of
  // the parameter.
  bool trailing = false;
};

// Copies the parameters into strings, so a mismatch prints as a plain list and compares directly
// with the expected vector.
std::vector<std::string> Params(const Message& m) { return {m.Params().begin(), m.Params().end()}; }

TEST(Message, ReadsTheIrcv3Format) {
  // A source with neither '!' nor '@' is also the nick, so a server name shows up in both. In
  // "a!b!c@d" the first '!' ends the nick and the second stays in the user, "b!c". "PRIVMSG #c :"
  // has two parameters, the second empty, which differs from having one.
  const std::vector<MessageCase> cases = {
      {":alice!ali@host1 PRIVMSG #room :hello all", "alice!ali@host1", "alice", "ali", "host1", "PRIVMSG",
       {"#room", "hello all"}, true},
      {":irc.example.org 001 me :Welcome to it", "irc.example.org", "irc.example.org", "", "", "001",
       {"me", "Welcome to it"}, true},
      // One or more spaces separate parameters; none is empty between two.
      {":a!b@c   MODE  #c   +o   bob", "a!b@c", "a", "b", "c", "MODE", {"#c", "+o", "bob"}, false},
      // The final parameter may be empty or hold spaces and colons.
      {":s PRIVMSG #c :", "s", "s", "", "", "PRIVMSG", {"#c", ""}, true},
      {":s PRIVMSG #c :a :b  c: ", "s", "s", "", "", "PRIVMSG", {"#c", "a :b  c: "}, true},
      {":s PRIVMSG #c  :two spaces before", "s", "s", "", "", "PRIVMSG", {"#c", "two spaces before"}, true},
      {":n!u@h QUIT :Quit: leaving now", "n!u@h", "n", "u", "h", "QUIT", {"Quit: leaving now"}, true},
      {":n!u@h JOIN #room", "n!u@h", "n", "u", "h", "JOIN", {"#room"}, false},
      // A colon inside a middle parameter is content.
      {":s 352 me #c ~u 2001:db8::1 srv bob H :0 Bob", "s", "s", "", "", "352",
       {"me", "#c", "~u", "2001:db8::1", "srv", "bob", "H", "0 Bob"}, true},
      // No source.
      {"PING :irc.example.org", "", "", "", "", "PING", {"irc.example.org"}, true},
      {"PING x y", "", "", "", "", "PING", {"x", "y"}, false},
      {"ERROR :Closing link", "", "", "", "", "ERROR", {"Closing link"}, true},
      {"  PING  x", "", "", "", "", "PING", {"x"}, false},
      {"CMD", "", "", "", "", "CMD", {}, false},
      {":only.source", "only.source", "only.source", "", "", "", {}, false},
      {":src CMD", "src", "src", "", "", "CMD", {}, false},
      {"", "", "", "", "", "", {}, false},
      // Sources without a user or without a host.
      {":nick!user CMD x", "nick!user", "nick", "user", "", "CMD", {"x"}, false},
      {":nick@host CMD x", "nick@host", "nick", "", "host", "CMD", {"x"}, false},
      {":a!b!c@d CMD", "a!b!c@d", "a", "b!c", "d", "CMD", {}, false},
      // After fourteen parameters the rest of the line is the fifteenth.
      {"CMD 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 :17", "", "", "", "", "CMD",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15 16 :17"}, false},
      {"CMD 1 2 3 4 5 6 7 8 9 10 11 12 13 14 :15 16", "", "", "", "", "CMD",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15 16"}, true},
  };
  for (const MessageCase& c : cases) {
    const Message m = ScanLine(c.line, {}).message;
    EXPECT_EQ(m.Source(), c.source) << c.line;
    EXPECT_EQ(m.Nick(), c.nick) << c.line;
    EXPECT_EQ(m.User(), c.user) << c.line;
    EXPECT_EQ(m.Host(), c.host) << c.line;
    EXPECT_EQ(m.Command(), c.command) << c.line;
    EXPECT_EQ(Params(m), c.params) << c.line;
    EXPECT_EQ(m.HasTrailing(), c.trailing) << c.line;
    EXPECT_EQ(m.ParamCount(), c.params.size()) << c.line;
    // Asks for one parameter past the last: the answer is an empty string, so a handler may read a
    // parameter without checking the count first.
    EXPECT_EQ(m.Param(c.params.size()), "") << c.line;
  }
  // A Message that was never filled must read like the one scanned from an empty line.
  const Message empty;
  EXPECT_EQ(empty.ParamCount(), 0u);
  EXPECT_TRUE(empty.Tags().empty());
  EXPECT_EQ(empty.Command(), "");
  EXPECT_EQ(empty.Source(), "");
}

// The plain reading both scans must agree with, byte for byte.
struct Reference {
  // The source is kept without its leading colon, and the command is empty when the line ends
  // after the source.
  std::string source, command;
  std::vector<std::string> params;
  bool trailing = false;
};

// Moves one position, i, through the line; skip and word both advance it, so the order of the
// calls decides what is read. For ":s MODE #c  +o" word takes ":s", then "MODE", then "#c" and
// "+o", with skip passing the one or two spaces before each.
Reference ReadPlainly(const std::string& line) {
  Reference r;
  std::size_t i = 0;
  const auto skip = [&] {
    while (i < line.size() && line[i] == ' ') ++i;
  };
  const auto word = [&] {
    // find gives npos when no space is left, and the minimum turns that into the line's end. So i
    // never passes line.size(), which keeps the substr calls in range.
    const std::size_t end = std::min(line.find(' ', i), line.size());
    std::string w = line.substr(i, end - i);
    i = end;
    return w;
  };
  // The colon marks a source only as the very first byte. In " :x" a space comes first, so there
  // is no source and ":x" is the command. A lone ":" gives an empty source, since substr(1) of a
  // one-byte string is allowed.
  if (!line.empty() && line[0] == ':') r.source = word().substr(1);
  skip();
  if (i < line.size()) r.command = word();
  for (;;) {
    skip();
    // Checked after the skip, so spaces at the end of the line do not add an empty parameter.
    if (i >= line.size()) break;
    // Two things end the list: a colon at the start of a parameter, or fourteen parameters already
    // read. In the second case the rest is taken with its spaces, so "15 16 :17" stays one
    // parameter, and trailing is false because it starts with '1'.
    if (line[i] == ':' || r.params.size() == 14) {
      r.trailing = line[i] == ':';
      // When the colon is the last byte, the start equals line.size() and substr returns an empty
      // string, which is how the empty final parameter comes about.
      r.params.push_back(line.substr(i + (r.trailing ? 1 : 0)));
      break;
    }
    r.params.push_back(word());
  }
  return r;
}

// The four fields as the first three single spaces cut them, each found
// with a plain search.
tavlo::client::LineFields CutPlainly(std::string_view line) {
  // Every mark starts as npos, meaning not found, and the loop below leaves the remaining ones
  // that way when it stops early.
  tavlo::client::LineMarks marks{{std::string_view::npos, std::string_view::npos, std::string_view::npos},
                                 {std::string_view::npos, std::string_view::npos}};
  std::size_t from = 0;
  for (std::size_t& space : marks.spaces) {
    space = line.find(' ', from);
    if (space == std::string_view::npos) break;
    // Goes past one space, not a run of them. In "a  b" the first two marks are 1 and 2 with an
    // empty field between them, where ReadPlainly would see no field at all.
    from = space + 1;
  }
  // Without a space the mark is npos and substr takes the whole line. The piece starts at offset
  // 0, so positions found in it are also positions in the line.
  const std::string_view first = line.substr(0, marks.spaces[0]);
  marks.bangs[0] = first.find('!');
  // For ":a!b!c@d CMD" the two marks are 2 and 4. A '!' after the first space is not looked for.
  if (marks.bangs[0] != std::string_view::npos) marks.bangs[1] = first.find('!', marks.bangs[0] + 1);
  // The marks are found independently here, but cutting the line at them is left to the client's
  // own CutFields.
  return tavlo::client::CutFields(line, marks);
}

TEST(Message, BothReadingsAgreeWithPlainReadsOfRandomLines) {
  // Few distinct bytes, so spaces, colons, '!' and '@' meet in every
  // arrangement, at every offset from a sixteen-byte boundary.
  const std::string alphabet = "  ::!@abP";
  // The seed is fixed and the standard defines the sequence of mt19937. Taking remainders instead
  // of using a distribution keeps the lines the same with every library, so a failing line comes
  // back on the next run.
  std::mt19937 random(20261225);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    // Lengths run from 0 to 89, so empty lines are among those tried.
    const std::size_t length = random() % 90;
    for (std::size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
    if (round % 3 == 0) line.insert(0, ":");
    if (round % 5 == 0) line.insert(line.size() / 2, " :");
    // Puts a run of 40 to 89 equal bytes in front, long enough to cross several sixteen-byte
    // blocks: round 7 gets 47 '!' and round 14 gets 54 'n'. It goes before the colon added above,
    // so in round 21 that colon is no longer first and marks no source.
    if (round % 7 == 0) line.insert(0, std::string(40 + round % 50, round % 2 == 0 ? 'n' : '!'));
    const tavlo::client::ScannedLine scanned = ScanLine(line, {});
    const Reference want = ReadPlainly(line);
    // ASSERT ends the test at the first line that disagrees, instead of printing thousands. The
    // quotes around the line make spaces at its ends visible.
    ASSERT_EQ(scanned.message.Source(), want.source) << '"' << line << '"';
    ASSERT_EQ(scanned.message.Command(), want.command) << '"' << line << '"';
    ASSERT_EQ(Params(scanned.message), want.params) << '"' << line << '"';
    ASSERT_EQ(scanned.message.HasTrailing(), want.trailing) << '"' << line << '"';

    // The second half compares the four-field reading, getter by getter, with one built from the
    // plain cut of the same line.
    const ParsedMessage cut(CutPlainly(line));
    const ParsedMessage& got = scanned.parsed;
    ASSERT_EQ(got.RawPrefix(), cut.RawPrefix()) << '"' << line << '"';
    ASSERT_EQ(got.Prefix(), cut.Prefix()) << '"' << line << '"';
    ASSERT_EQ(got.Command(), cut.Command()) << '"' << line << '"';
    ASSERT_EQ(got.RawMiddle(), cut.RawMiddle()) << '"' << line << '"';
    ASSERT_EQ(got.Middle(), cut.Middle()) << '"' << line << '"';
    ASSERT_EQ(got.RawTrailing(), cut.RawTrailing()) << '"' << line << '"';
    ASSERT_EQ(got.Trailing(), cut.Trailing()) << '"' << line << '"';
    ASSERT_EQ(got.Nick(), cut.Nick()) << '"' << line << '"';
    ASSERT_EQ(got.Mask(), cut.Mask()) << '"' << line << '"';
    ASSERT_EQ(got.PrefixHasBang(), cut.PrefixHasBang()) << '"' << line << '"';
    ASSERT_EQ(got.SenderBeforeBang(), cut.SenderBeforeBang()) << '"' << line << '"';
  }
}

// A host reading the message from its handlers.
class MessageReader : public tavlo::testing::RecordingEvents {
 public:
  // Takes a reference to the pointer, not its value: the reader has to exist before the component
  // that is given its address, so the pointer is still null at this time.
  explicit MessageReader(tavlo::iRC*& irc) : RecordingEvents{"RawData"}, irc_(irc) {}
  void RawData(std::string_view line) override {
    // Asked for afresh in each handler, because the message belongs to the line being handled and
    // is emptied afterwards.
    const Message& m = irc_->CurrentMessage();
    seen.push_back("RawData " + std::string(m.Command()) + " " + std::string(m.Param(0)) + " tags " +
                   std::to_string(m.Tags().size()));
    RecordingEvents::RawData(line);
  }
  void ChannelChat(std::string_view sender, std::string_view mask, std::string_view channel,
                   std::string_view message) override {
    const Message& m = irc_->CurrentMessage();
    seen.push_back("ChannelChat " + std::string(m.Host()) + " " + std::string(m.Param(1)) + " time " +
                   std::string(m.Tag("time").value_or("-")));
    RecordingEvents::ChannelChat(sender, mask, channel, message);
  }
  std::vector<std::string> seen;

 private:
  tavlo::iRC*& irc_;
};

// The observer is a plain function without arguments, so the count has to live outside the test.
int scans = 0;
void CountScan() { ++scans; }

TEST(Message, CurrentMessageDuringEveryEventOfItsLine) {
  tavlo::testing::FakeServices services;
  tavlo::iRC* component = nullptr;
  MessageReader reader(component);
  tavlo::iRC irc(services, &reader);
  // Must come before the first line arrives, since the handlers follow this pointer.
  component = &irc;
  irc.SetNick("me");
  auto& server = services.Socket(0);
  // Sets the socket to connected directly, so lines can arrive without going through Connect and
  // registration.
  server.SetState(tavlo::platform::SocketState::Connected);
  // Two lines in one arrival: the second event must see PING with no tags, not what is left of the
  // PRIVMSG before it.
  server.Arrive("@time=2026-12-25T10:00:00Z;+x :a!b@host.example PRIVMSG #c :hi there\r\nPING :srv\r\n");
  EXPECT_EQ(reader.seen, (std::vector<std::string>{"RawData PRIVMSG #c tags 2",
                                                   "ChannelChat host.example hi there time 2026-12-25T10:00:00Z",
                                                   "RawData PING srv tags 0"}));
  EXPECT_EQ(irc.CurrentMessage().Command(), "");
  EXPECT_EQ(irc.CurrentMessage().ParamCount(), 0u);
}

// Every reader of a line (handlers, CAP and SASL, ISUPPORT, own-mask
// learning, the host) takes it from one scan: the scan runs once per line.
TEST(Message, EachLineIsScannedOnce) {
  tavlo::testing::FakeServices services;
  tavlo::testing::RecordingEvents events{"RawData"};
  tavlo::iRC irc(services, &events);
  irc.SetNick("me");
  irc.SetEmail("me");
  irc.SetRealName("Me");
  // The capability and the SASL login are requested so that the CAP and AUTHENTICATE lines below
  // have readers in the component.
  irc.SetCapabilities({"server-time"});
  irc.SetSaslPlain("me", "secret");
  auto& server = services.Socket(0);
  irc.Connect("irc.example.org", "6667");
  server.CompleteConnect();
  // The lines follow the order of a real login, because each step depends on the one before:
  // capabilities, SASL, welcome, server support, then ordinary traffic.
  const std::vector<std::string> lines = {
      ":srv CAP * LS :server-time sasl",
      ":srv CAP me ACK :server-time sasl",
      "AUTHENTICATE +",
      ":srv 900 me me!u@h me :You are now logged in",
      ":srv 903 me :SASL authentication successful",
      ":srv 001 me :Welcome me!u@h",
      ":srv 005 me CASEMAPPING=ascii NICKLEN=30 :are supported",
      "@time=2026-12-25T10:00:00Z :me!u@h JOIN #c",
      ":a!b@c PRIVMSG #c :hello",
      "PING :srv",
  };
  // Reset just before the observer is set, so scans made while connecting do not count.
  scans = 0;
  tavlo::client::SetScanObserver(CountScan);
  for (const std::string& line : lines) server.Arrive(line + "\r\n");
  // The observer is not tied to this component, so it is removed before the test ends; otherwise
  // it would go on counting in later tests.
  tavlo::client::SetScanObserver(nullptr);
  EXPECT_EQ(scans, static_cast<int>(lines.size()));
  // These three values show that the lines were also understood, not just scanned once: the
  // account comes from the login lines, NICKLEN from 005, and the user and host from lines that
  // carry me!u@h.
  EXPECT_EQ(irc.Account(), "me");
  EXPECT_EQ(irc.ServerSupportValue("NICKLEN"), "30");
  EXPECT_EQ(irc.UserHost(), "u@h");
}

}  // namespace
