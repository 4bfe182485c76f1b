// Numeric error replies reported as Error(number, text).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tavlo/irc.hpp"
#include "fake_socket.hpp"
#include "connected_irc_fixture.hpp"
#include "recording_events.hpp"

namespace {

using tavlo::testing::ConnectedIrcTest;
using tavlo::testing::Events;

class DispatchErrorReplies : public ConnectedIrcTest {
 protected:
  DispatchErrorReplies() : ConnectedIrcTest("me", 0) {}
};

TEST_F(DispatchErrorReplies, OnlyTheColonThatStartsTheTextIsDropped) {
  const std::vector<std::pair<std::string, Events>> rows = {
      {":hub 433 * me :Nickname is already in use", {"Error(433|* me Nickname is already in use)"}},
      {":hub 401 me bob :No such nick/channel", {"Error(401|me bob No such nick/channel)"}},
      {":hub 451 * :You have not registered", {"Error(451|* You have not registered)"}},
      {":hub 482 me #room :Not channel operator", {"Error(482|me #room Not channel operator)"}},
      {":hub 432 me a:b :Erroneous nickname", {"Error(432|me a:b Erroneous nickname)"}},
      {":hub 403 me #a:b :No such channel", {"Error(403|me #a:b No such channel)"}},
      {":hub 401 me bob :No such nick: bob", {"Error(401|me bob No such nick: bob)"}},
      {":hub 465 me :::x", {"Error(465|me ::x)"}},
      {":hub 421 me", {"Error(421|me )"}},
      {":hub 421", {"Error(421| )"}},
      {":hub 461 :me", {"Error(461|me )"}},
      {":hub 494 me :Your own modes", {"Error(494|me Your own modes)"}},
      // Not in the list: unclaimed.
      {":hub 491 me :No O-lines for your host", {"ReadData(hub|491|me|No O-lines for your host)"}},
      {":hub 408 me x :No such service", {"ReadData(hub|408|me|x :No such service)"}},
  };
  for (const auto& [line, expected] : rows) EXPECT_EQ(Feed(line), expected) << line;
  EXPECT_TRUE(server.SentLines().empty());
  EXPECT_EQ(irc.Nick(), "me");
}

TEST_F(DispatchErrorReplies, ExactlyTheFortyFourListedNumbers) {
  const std::set<int> listed = {401, 402, 403, 404, 405, 406, 407, 409, 411, 412, 413, 414, 421, 422, 423,
                                424, 431, 432, 433, 436, 441, 442, 443, 444, 445, 446, 451, 461, 462, 463,
                                464, 465, 467, 471, 472, 473, 474, 475, 481, 482, 483, 494, 501, 502};
  ASSERT_EQ(listed.size(), 44u);
  for (int number = 400; number <= 502; ++number) {
    const std::string n = std::to_string(number);
    const std::string expected =
        listed.count(number) ? "Error(" + n + "|me x why)" : "ReadData(hub|" + n + "|me|x :why)";
    EXPECT_EQ(Feed(":hub " + n + " me x :why"), Events{expected});
  }
}

}  // namespace
