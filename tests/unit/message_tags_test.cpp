// IRCv3 message tags: unescaping, the cut before dispatch, what the host
// reads during an event, and server-time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/message_tags.hpp"
#include "connected_irc_fixture.hpp"

namespace {

using tavlo::client::MessageTags;
using tavlo::client::ParseServerTime;
using tavlo::client::UnescapeTagValue;
using tavlo::testing::ConnectedIrcTest;

// Escaped inputs are raw string literals, so R"(a\:b)" is the four bytes a, backslash, colon, b.
// The result goes into the second argument, and out is declared inside the loop so that each case
// starts from an empty string.
TEST(MessageTagValue, EscapesAreUndone) {
  struct Case {
    std::string escaped, expected;
  };
  // With three backslashes the first two make one backslash and the third, left alone at the end,
  // is dropped, so a single backslash comes out.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {R"(a\:b)", "a;b"},
      {R"(a\sb)", "a b"},
      {R"(a\\b)", R"(a\b)"},
      {R"(a\rb\nc)", "a\rb\nc"},
      {R"(\b\x)", "bx"},         // a backslash before any other byte is dropped
      {R"(end\)", "end"},        // a lone trailing backslash is dropped
      {R"(\\\)", R"(\)"},
      {R"(\\s)", R"(\s)"},       // an escaped backslash does not escape the next byte
      {"", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    std::string out;
    UnescapeTagValue(c.escaped, out);
    EXPECT_EQ(out, c.expected) << c.escaped;
  }
}

// Cut stores the tags in the object and returns what follows them, without the spaces in between.
// A line that does not begin with '@' comes back whole.
TEST(MessageTagCut, TagsAreReadAndTheRestIsReturned) {
  struct Case {
    std::string line, rest;
    // Tags are listed in line order with duplicates kept, which is why this is a vector of pairs
    // and not a map.
    std::vector<std::pair<std::string, std::string>> tags;
  };
  // A key without '=' and a key with nothing after '=' both read as an empty value, as b and e do
  // in the third case. There "\\s" is an ordinary literal, so the line holds backslash and s, and
  // the value is one space.
  const std::vector<Case> cases = {
      {":a PRIVMSG #c :hi", ":a PRIVMSG #c :hi", {}},
      {"@time=x :a PRIVMSG #c :hi", ":a PRIVMSG #c :hi", {{"time", "x"}}},
      {"@a=1;b;+c/d=\\s;e= :s 001 me", ":s 001 me", {{"a", "1"}, {"b", ""}, {"+c/d", " "}, {"e", ""}}},
      {"@a=1;;;b=2;=orphan   PING :x", "PING :x", {{"a", "1"}, {"b", "2"}}},  // empty items, empty key
      {"@a=1;a=2 PING", "PING", {{"a", "1"}, {"a", "2"}}},
      {"@only=tags", "", {{"only", "tags"}}},
      {"@", "", {}},
      {"@ PING", "PING", {}},
  };
  for (const Case& c : cases) {
    MessageTags tags;
    EXPECT_EQ(tags.Cut(c.line), c.rest) << c.line;
    std::vector<std::pair<std::string, std::string>> read;
    for (const auto& tag : tags.All()) read.emplace_back(tag.Key, tag.Value);
    EXPECT_EQ(read, c.tags) << c.line;
  }
  // One object is used for several lines here, unlike in the loop above, to show that a later Cut
  // replaces what an earlier one stored.
  MessageTags tags;
  tags.Cut("@a=1;a=2 PING");
  EXPECT_EQ(tags.Find("a"), "2");  // the last one counts
  EXPECT_EQ(tags.Find("b"), std::nullopt);
  // A line without tags must empty the list too, or the tags of the line before would seem to
  // belong to this one.
  tags.Cut("PING");
  EXPECT_TRUE(tags.All().empty());
}

TEST(MessageTagTime, ServerTimeIsRead) {
  using namespace std::chrono;
  // The sum has whole seconds, so the cases can add milliseconds or microseconds to it and still
  // convert to the clock's time point without a cast.
  const auto base = sys_days(year(2026) / 12 / 23) + hours(22) + minutes(31) + seconds(43);
  struct Case {
    std::string text;
    std::optional<system_clock::time_point> expected;
  };
  // Digits past the microsecond are cut, not rounded: .1234567 gives 123456 microseconds, not
  // 123457. A clock that counts nanoseconds in 64 bits ends in the year 2262, so 2200 fits and
  // 9999 does not. February 29 is accepted in 2024, a leap year, while February 30 is refused
  // instead of rolling over into March.
  const std::vector<Case> cases = {
      {"2026-12-23T22:31:43.976Z", base + milliseconds(976)},
      {"2026-12-23T22:31:43Z", base},
      {"2026-12-23T22:31:43.1234567Z", base + microseconds(123456)},
      {"2024-02-29T00:00:00.000Z", sys_days(year(2024) / 2 / 29)},
      {"2026-12-23T22:31:43.976", std::nullopt},   // no zone
      {"2026-12-23T22:31:43.Z", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-12-23T24:00:00Z", std::nullopt},
      {"2026-12-23 22:31:43Z", std::nullopt},
      {"1798065103", std::nullopt},
      {"9999-12-31T23:59:59.999Z", std::nullopt},  // beyond what the clock holds
      {"1899-12-31T23:59:59Z", std::nullopt},
      {"2200-12-31T23:59:59Z", sys_days(year(2200) / 12 / 31) + hours(23) + minutes(59) + seconds(59)},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseServerTime(c.text), c.expected) << c.text;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class TaggedLines : public ConnectedIrcTest {};

// Every kind of line the dispatcher claims, and one it does not: tags in
// front must change nothing the host sees but the tags themselves.
TEST_F(TaggedLines, RaiseTheSameEventsAsWithoutTags) {
  const std::vector<std::string> lines = {
      ":alice!ali@host1 PRIVMSG #room :hello all",
      ":alice!ali@host1 PRIVMSG me :hi",
      ":alice!ali@host1 PRIVMSG me :^AVERSION^A",
      ":alice!ali@host1 PRIVMSG #room :^AACTION waves^A",
      ":alice!ali@host1 JOIN #room",
      ":alice!ali@host1 JOIN :#room",
      ":alice!ali@host1 PART #room :bye",
      ":alice!ali@host1 QUIT :gone",
      ":alice!ali@host1 MODE #room +o bob",
      ":srv NOTICE me :notice text",
      ":srv 001 me :Welcome",
      ":srv 433 * me :Nickname is already in use",
      ":srv 353 me = #room :me @alice",
      ":srv 332 me #room :the topic",
      ":srv 372 me :- motd",
      ":srv 904 me :SASL authentication failed",
      ":srv CAP me ACK :server-time",
      "PING :hub",
      ":alice!ali@host1 NICK :alice2",
  };
  // The string ends in the space that closes the tags, so it can be put straight in front of a
  // line. The colons in the time value must not be taken for the start of a source.
  const std::string tags = "@time=2026-12-23T22:31:43.976Z;msgid=835~1798065103~0;+draft/reply=a\\sb ";
  for (const std::string& line : lines) {
    // Both feeds go to the same component, so state left by the untagged line is there when the
    // tagged one arrives. RawData would differ between the two, since it carries the tags; the
    // comparison relies on the fixture's ignored list to leave it out.
    const auto untagged = Feed(line);
    // Taken between the two feeds, so that replies to the first are not counted with those to the
    // second.
    const auto untaggedSent = server.TakeSent();
    EXPECT_EQ(Feed(tags + line), untagged) << line;
    EXPECT_EQ(server.TakeSent(), untaggedSent) << line;
  }
}

TEST_F(TaggedLines, RawDataShowsTheWholeLine) {
  // With nothing ignored, RawData is recorded as well.
  events.ignored.clear();
  const auto seen = Feed("@time=2026-12-23T22:31:43Z :a!b@c JOIN #room");
  // Stops the test here when nothing was recorded, because front() on an empty vector is
  // undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "RawData(@time=2026-12-23T22:31:43Z :a!b@c JOIN #room)");
}

TEST_F(TaggedLines, TheHostReadsTheLinesTagsDuringEachEventAndNoneAfter) {
  events.ignored.clear();
  std::vector<std::string> read;
  // Runs inside each event, while the line's tags can still be read. Keys and values are copied
  // into a string at once, so nothing in read depends on the tags after the event.
  events.onEvent = [&](const std::string& record) {
    std::string tags;
    for (const auto& tag : irc.Tags()) tags += std::string(tag.Key) + "=" + std::string(tag.Value) + ";";
    const auto time = irc.ServerTime();
    read.push_back(record + " " + tags + (time ? " timed" : ""));
  };
  Feed("@time=2026-12-23T22:31:43.976Z;+x=a\\:b :alice!ali@host1 PRIVMSG #room :hi");
  Feed(":alice!ali@host1 PRIVMSG #room :untagged");
  // RawData shows the tag as it was sent, a\:b, while Tags() gives the unescaped a;b. The records
  // of the untagged line end in a space because the separator is added before an empty tag list.
  EXPECT_EQ(read, (std::vector<std::string>{
                      "RawData(@time=2026-12-23T22:31:43.976Z;+x=a\\:b :alice!ali@host1 PRIVMSG #room :hi) "
                      "time=2026-12-23T22:31:43.976Z;+x=a;b; timed",
                      "ChannelChat(alice|ali@host1|#room|hi) time=2026-12-23T22:31:43.976Z;+x=a;b; timed",
                      "RawData(:alice!ali@host1 PRIVMSG #room :untagged) ",
                      "ChannelChat(alice|ali@host1|#room|untagged) ",
                  }));
  EXPECT_TRUE(irc.Tags().empty());
  EXPECT_EQ(irc.Tag("time"), std::nullopt);
}

TEST_F(TaggedLines, TheLargestTagsWithAFullLineBehindThemWork) {
  // 8,191 bytes of tags ('@' and the space after them included) and a rest
  // of 512 bytes with its CR LF.
  const std::string rest = ":alice!ali@host1 PRIVMSG #room :" + std::string(512 - 32 - 2, 'x');
  // "@big=" is 5 bytes and the space after the value is 1, so the value has 8185 bytes. The 32
  // taken off above is the length of the text up to and including the colon before the message.
  const std::string value(8191 - 6, 'v');
  const std::string line = "@big=" + value + " " + rest;
  ASSERT_EQ(line.size(), 8191 + 510);
  std::size_t tagSize = 0;
  // Keeps the size, not the value, since the tag is gone once the event is over; a missing tag
  // would give 0.
  events.onEvent = [&](const std::string&) { tagSize = irc.Tag("big").value_or("").size(); };
  EXPECT_EQ(Feed(line), (tavlo::testing::Events{"ChannelChat(alice|ali@host1|#room|" + rest.substr(32) + ")"}));
  EXPECT_EQ(tagSize, value.size());
}

TEST_F(TaggedLines, ALineOverTheLineLimitIsStillDroppedWhole) {
  const std::string line = "@big=" + std::string(32766, 'v') + " :a!b@c PRIVMSG #room :lost";
  EXPECT_TRUE(Feed(line).empty());
  // The next line must arrive whole, with no remainder of the dropped one in front of it.
  EXPECT_EQ(Feed(":a!b@c PRIVMSG #room :next"), (tavlo::testing::Events{"ChannelChat(a|b@c|#room|next)"}));
}

}  // namespace
