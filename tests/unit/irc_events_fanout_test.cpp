// The event list and what is made from it: IrcEventsFanout hands every event
// to every sink, and the recorder writes every event down.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tavlo/irc_events_fanout.hpp"
#include "every_irc_event.hpp"
#include "recording_events.hpp"

namespace {

using tavlo::IrcEvents;
using tavlo::IrcEventsFanout;
using tavlo::Request;
using tavlo::testing::EveryIrcEvent;
using tavlo::testing::ListedEvent;
using tavlo::testing::RecordingEvents;

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(IrcEventsFanout, EveryListedEventReachesEverySinkInOrder) {
  std::vector<std::string> seen;
  RecordingEvents first, second;
  first.onEvent = [&](const std::string& record) { seen.push_back("first " + record); };
  second.onEvent = [&](const std::string& record) { seen.push_back("second " + record); };
  IrcEventsFanout fanout{&first, nullptr, &second};
  EXPECT_EQ(fanout.Size(), 2u);
  for (const ListedEvent& event : EveryIrcEvent()) {
    SCOPED_TRACE(event.name);
    seen.clear();
    event.raise(fanout);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(StartsWith(seen[0], std::string("first ") + event.name + "(")) << seen[0];
    EXPECT_EQ(seen[1], "second" + seen[0].substr(5));
  }
  // The extensions are on the list, PassiveDCC among them.
  EXPECT_EQ(first.Take().size(), EveryIrcEvent().size());
}

TEST(IrcEventsFanout, ALaterSinkSeesTheRequestTypeAnEarlierOneWrote) {
  RecordingEvents first{"RawData"}, second;
  first.requestTypeReply = Request::DCC_CHAT;
  IrcEventsFanout fanout{&first, &second};
  Request type = Request::DCC_RECV;
  fanout.RequestDCC("bob", "b@h", "f.txt", "127.0.0.1", 10, 4000, type);
  fanout.PassiveDCC("bob", "b@h", "f.txt", "0.0.0.0", 10, "77", type);
  EXPECT_EQ(type, Request::DCC_CHAT);
  EXPECT_EQ(first.Take(), (std::vector<std::string>{"RequestDCC(bob|b@h|f.txt|127.0.0.1|10|4000|DCC_RECV)",
                                                     "PassiveDCC(bob|b@h|f.txt|0.0.0.0|10|77|DCC_CHAT)"}));
  EXPECT_EQ(second.Take(), (std::vector<std::string>{"RequestDCC(bob|b@h|f.txt|127.0.0.1|10|4000|DCC_CHAT)",
                                                      "PassiveDCC(bob|b@h|f.txt|0.0.0.0|10|77|DCC_CHAT)"}));
}

// Sinks changed from inside a handler: the walk under way neither calls a
// removed sink nor one added behind it, and the next event sees the new list.
TEST(IrcEventsFanout, SinksChangedInAHandlerTakePartFromTheNextEvent) {
  RecordingEvents first, second, third;
  IrcEventsFanout fanout;
  fanout.Add(first);
  fanout.Add(second);
  first.onEvent = [&](const std::string&) {
    fanout.Remove(second);
    fanout.Add(third);
    fanout.Remove(first);
    first.onEvent = nullptr;
  };
  fanout.WHO("one");
  EXPECT_EQ(first.Take(), std::vector<std::string>{"WHO(one)"});
  EXPECT_TRUE(second.Take().empty());
  EXPECT_TRUE(third.Take().empty());
  EXPECT_EQ(fanout.Size(), 1u);
  fanout.WHO("two");
  EXPECT_TRUE(first.Take().empty());
  EXPECT_TRUE(second.Take().empty());
  EXPECT_EQ(third.Take(), std::vector<std::string>{"WHO(two)"});
}

// A handler that raises an event on the fan-out (as one that pumps the loop
// may) and removes a sink inside it: both walks stay on their own sinks.
TEST(IrcEventsFanout, ANestedEventKeepsBothWalksValid) {
  RecordingEvents first, second, third;
  IrcEventsFanout fanout{&first, &second, &third};
  second.onEvent = [&](const std::string& record) {
    if (record != "WHO(outer)") return;
    fanout.Remove(first);
    fanout.WHO("inner");
    fanout.Remove(third);
  };
  fanout.WHO("outer");
  EXPECT_EQ(first.Take(), std::vector<std::string>{"WHO(outer)"});
  EXPECT_EQ(second.Take(), (std::vector<std::string>{"WHO(outer)", "WHO(inner)"}));
  EXPECT_EQ(third.Take(), std::vector<std::string>{"WHO(inner)"});
  EXPECT_EQ(fanout.Size(), 1u);
}

TEST(IrcEventsFanout, ASinkThatThrowsLeavesTheFanoutUsable) {
  RecordingEvents first, second;
  IrcEventsFanout fanout{&first, &second};
  first.onEvent = [&](const std::string&) {
    fanout.Remove(second);
    throw std::runtime_error("handler failed");
  };
  EXPECT_THROW(fanout.MOTD("x"), std::runtime_error);
  first.onEvent = nullptr;
  fanout.Add(second);
  fanout.MOTD("y");
  EXPECT_EQ(first.Take(), (std::vector<std::string>{"MOTD(x)", "MOTD(y)"}));
  EXPECT_EQ(second.Take(), std::vector<std::string>{"MOTD(y)"});
  EXPECT_EQ(fanout.Size(), 2u);
}

}  // namespace
