// The command helpers: the lines they send, the targets they refuse (and
// then send nothing), and free text cut to fit the line the server relays.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "connected_irc_fixture.hpp"

namespace {

using Lines = std::vector<std::string>;

// Starts from a connection that the base fixture has already made, so the tests deal with nothing
// but the commands themselves.
class CommandHelpers : public tavlo::testing::ConnectedIrcTest {
 protected:
  // Empties the socket before the call, so lines left by the connection or an earlier call are not
  // taken for its output, and again after it.
  Lines Sent(const std::function<void()>& call) {
    server.TakeSent();
    call();
    Lines lines = server.SentLines();
    server.TakeSent();
    return lines;
  }
};

TEST_F(CommandHelpers, SendTheirCommands) {
  struct Case {
    std::function<void(tavlo::iRC&)> call;
    Lines sent;
  };
  // An empty argument does not mean the same everywhere: an empty topic still sends the colon,
  // which clears the topic, while an empty mode leaves the parameter out, which asks for the
  // current modes. Notice and Action send one message per line of text, and the notice case shows
  // empty lines skipped. "\x01" stands as a literal of its own because the A and C of ACTION are
  // hex digits and would be read as part of the escape.
  const std::vector<Case> cases = {
      {[](tavlo::iRC& irc) { irc.Join("#room"); }, {"JOIN #room"}},
      {[](tavlo::iRC& irc) { irc.Join("#room", "secret"); }, {"JOIN #room secret"}},
      {[](tavlo::iRC& irc) { irc.Part("#room"); }, {"PART #room"}},
      {[](tavlo::iRC& irc) { irc.Part("#room", "see you: later"); }, {"PART #room :see you: later"}},
      {[](tavlo::iRC& irc) { irc.Notice("bob", "one\r\ntwo\n\nthree"); },
       {"NOTICE bob :one", "NOTICE bob :two", "NOTICE bob :three"}},
      {[](tavlo::iRC& irc) { irc.Action("#room", "waves"); }, {"PRIVMSG #room :\x01" "ACTION waves\x01"}},
      {[](tavlo::iRC& irc) { irc.Action("#room", "waves\nsmiles"); },
       {"PRIVMSG #room :\x01" "ACTION waves\x01", "PRIVMSG #room :\x01" "ACTION smiles\x01"}},
      {[](tavlo::iRC& irc) { irc.Quit(); }, {"QUIT"}},
      {[](tavlo::iRC& irc) { irc.Quit("bye now"); }, {"QUIT :bye now"}},
      {[](tavlo::iRC& irc) { irc.Kick("#room", "bob"); }, {"KICK #room bob"}},
      {[](tavlo::iRC& irc) { irc.Kick("#room", "bob", "behave"); }, {"KICK #room bob :behave"}},
      {[](tavlo::iRC& irc) { irc.SetTopic("#room", "News: none"); }, {"TOPIC #room :News: none"}},
      {[](tavlo::iRC& irc) { irc.SetTopic("#room", ""); }, {"TOPIC #room :"}},
      {[](tavlo::iRC& irc) { irc.Mode("#room", "+o bob"); }, {"MODE #room +o bob"}},
      {[](tavlo::iRC& irc) { irc.Mode("#room", ""); }, {"MODE #room"}},
      {[](tavlo::iRC& irc) { irc.Invite("bob", "#room"); }, {"INVITE bob #room"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Sent([&] { cases[i].call(irc); }), cases[i].sent) << "case " << i;
}

TEST_F(CommandHelpers, RefuseBadTargetsAndSendNothing) {
  // A line break in a reason is refused here, unlike in the text of a notice, which is split:
  // PART, QUIT and TOPIC have no second line to put the rest in. The views with a length of 3 keep
  // the zero byte inside the argument.
  const std::vector<std::function<void()>> calls = {
      [&] { irc.Join("#a b"); },         [&] { irc.Join("#room\r\nQUIT"); }, [&] { irc.Join("#room", "k y"); },
      [&] { irc.Join(""); },             [&] { irc.Part("#a\nb"); },        [&] { irc.Part("#room", "a\r\nQUIT"); },
      [&] { irc.Notice("b ob", "x"); },  [&] { irc.Action(std::string_view("a\0b", 3), "x"); }, [&] { irc.Quit("bye\nJOIN #x"); },
      [&] { irc.Kick("#room", "b b"); }, [&] { irc.SetTopic("#r m", "t"); }, [&] { irc.SetTopic("#room", std::string_view("a\0b", 3)); },
      [&] { irc.Mode("#room\n", "+o"); }, [&] { irc.Mode("#room", "+o\r\nQUIT"); },
      [&] { irc.Invite("bob", "#a b"); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    server.TakeSent();
    EXPECT_THROW(calls[i](), std::invalid_argument) << "call " << i;
    // The check comes before any sending, so a refused call leaves no partial command behind.
    EXPECT_TRUE(server.SentLines().empty()) << "call " << i;
  }
}

// ':me!' USERLEN+1 '@' HOSTLEN ' ' while the server has not told our mask.
TEST_F(CommandHelpers, CutFreeTextSoTheRelayedLineFits512Bytes) {
  const std::string reason(600, 'x');
  const Lines sent = Sent([&] { irc.Part("#room", reason); });
  ASSERT_EQ(sent.size(), 1u);
  // The prefix adds 80 bytes and the line ending 2, so the line we send may have at most 430.
  const std::size_t relayed = 1 + 2 + 1 + 11 + 1 + 63 + 1 + sent[0].size() + 2;
  EXPECT_LE(relayed, 512u);
  // The lower bound catches a cut that is too generous and throws away text that would have fit.
  EXPECT_GT(relayed, 500u);
  EXPECT_EQ(sent[0].rfind("PART #room :xxx", 0), 0u);
  // A cut never splits a UTF-8 character.
  std::string accents;
  while (accents.size() < 600) accents += "\xc3\xa9";
  const Lines topic = Sent([&] { irc.SetTopic("#room", accents); });
  ASSERT_EQ(topic.size(), 1u);
  // Every character here takes two bytes, so an odd count after the 13 bytes of "TOPIC #room :"
  // would mean that the last one was cut in half.
  EXPECT_EQ((topic[0].size() - std::string("TOPIC #room :").size()) % 2, 0u);
}

}  // namespace
