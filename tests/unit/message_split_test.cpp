// Long chat messages cut so that every line the server relays fits 512
// bytes: where the cuts fall, and how the relayed prefix is reckoned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/message_split.hpp"
#include "connected_irc_fixture.hpp"
#include "tavlo/irc.hpp"

namespace {

using tavlo::client::FirstPieceLength;
using tavlo::testing::ConnectedIrcTest;

struct CutCase {
  std::string text;
  std::size_t room;
  std::size_t first;
};

TEST(FirstPiece, CutsBeforeTheLastSpaceElseOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";      // 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  const std::vector<CutCase> cases = {
      {"", 8, 0},
      {"hello", 8, 5},
      {"abcdefgh", 8, 8},
      {"abcdefghi", 8, 8},
      {"abc defghi", 8, 3},
      {"ab cd efghij", 8, 5},
      {"abcdefgh ij", 8, 8},     // the space right at the cut opens the next piece
      {" abcdefghij", 8, 8},     // a space first would leave nothing before it
      {"abcdefg" + euro, 8, 7},  // the euro sign would be split after one byte
      {"aaaaa" + smile + "x", 8, 5},
      {"aaaa" + smile + "x", 8, 8},
      {euro + euro + euro + "x", 8, 6},
      {"a" + euro + " " + euro + euro + euro, 8, 4},
      {"aaaa" + std::string(6, '\x80'), 8, 8},  // not UTF-8: cut at the room
      {"\xC3\xA4\xC3\xA4", 3, 2},
  };
  for (const CutCase& c : cases)
    EXPECT_EQ(FirstPieceLength(c.text, c.room), c.first) << "\"" << c.text << "\" room " << c.room;
}

TEST(FirstPiece, RoomAllowsForTheWholeRelayedLine) {
  // ':n!u@h PRIVMSG #c :' is 19 bytes, CR LF 2 more.
  EXPECT_EQ(tavlo::client::MessageRoom(1, 1, 1, 2), 512u - 21u);
  EXPECT_EQ(tavlo::client::MessageRoom(300, 10, 63, 100), tavlo::client::kMinMessageRoom);
}

// Splits on a live (fake) connection and reads the pieces back.
class MessageSplit : public ConnectedIrcTest {
 protected:
  MessageSplit() : ConnectedIrcTest("tavlo", 0) { irc.SetEmail("tavlo"); }

  // The text of each PRIVMSG to `target` sent so far; forgets them.
  std::vector<std::string> Pieces(const std::string& target) {
    std::vector<std::string> pieces;
    const std::string head = "PRIVMSG " + target + " :";
    for (const std::string& line : server.SentLines()) {
      EXPECT_EQ(line.rfind(head, 0), 0u) << line;
      pieces.push_back(line.substr(head.size()));
    }
    server.sent.clear();
    return pieces;
  }
  static std::string Joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
  // The longest line a server relays for these pieces with this prefix.
  static std::size_t LongestRelayed(const std::vector<std::string>& pieces, const std::string& prefix,
                                    const std::string& target) {
    std::size_t longest = 0;
    for (const std::string& piece : pieces)
      longest = std::max(longest, (":" + prefix + " PRIVMSG " + target + " :" + piece + "\r\n").size());
    return longest;
  }
  static bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > text.size()) return false;
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
    return true;
  }
};

// Texts of every kind a bot sends, each with and without a known mask.
TEST_F(MessageSplit, EveryPieceFitsAndTheTextComesBackWhole) {
  std::string words, cjk, mixed;
  while (words.size() < 2000) words += "lorem ipsum dolor sit amet ";
  while (cjk.size() < 2000) cjk += "\xE6\xBC\xA2\xE5\xAD\x97";  // 漢字, no spaces
  while (mixed.size() < 2000) mixed += "\xC3\xA4 \xF0\x9F\x98\x80\xF0\x9F\x98\x80 abc\xE2\x82\xAC";
  const std::string worstMask = "~" + std::string(10, 'u') + "@" + std::string(63, 'h');
  for (const std::string& target : {std::string("#room"), std::string("alice"), std::string(200, 'c')}) {
    for (const std::string& text : {words, cjk, mixed, std::string(2000, 'x'), std::string(600, '\x80')}) {
      irc.ChannelChat(target, text);
      const auto pieces = Pieces(target);
      EXPECT_EQ(Joined(pieces), text);
      EXPECT_GT(pieces.size(), 1u);
      EXPECT_LE(LongestRelayed(pieces, "tavlo!" + worstMask, target), 512u);
      for (const std::string& piece : pieces) {
        EXPECT_FALSE(piece.empty());
        if (IsUtf8(text)) {
          EXPECT_TRUE(IsUtf8(piece)) << piece;
        }
      }
    }
  }
  // Once the server has shown our mask, pieces fill the line exactly.
  Feed(":tavlo!~tavlo@127.0.0.1 JOIN #room");
  server.sent.clear();
  irc.ChannelChat("#room", std::string(2000, 'x'));
  const auto pieces = Pieces("#room");
  EXPECT_EQ(Joined(pieces), std::string(2000, 'x'));
  EXPECT_EQ(LongestRelayed(pieces, "tavlo!~tavlo@127.0.0.1", "#room"), 512u);
}

TEST_F(MessageSplit, WordsStayWholeAndTheSpaceOpensTheNextPiece) {
  std::string text;
  for (int i = 0; text.size() < 1200; ++i) text += (i ? " word" : "word") + std::to_string(i);
  irc.PrivateChat("alice", text);
  const auto pieces = Pieces("alice");
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ(Joined(pieces), text);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].substr(0, 5), " word") << pieces[i];
    EXPECT_NE(pieces[i - 1].back(), ' ');
  }
}

TEST_F(MessageSplit, ShortMessagesAndEachLineOfAMultiLineOneGoAsTheyAre) {
  const std::string longLine(700, 'y');
  irc.ChannelChat("#room", "hi\r\n" + longLine + "\nbye");
  const auto pieces = Pieces("#room");
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces.front(), "hi");
  EXPECT_EQ(pieces[1] + pieces[2], longLine);
  EXPECT_EQ(pieces.back(), "bye");
  irc.PrivateChat("bob", "");
  EXPECT_EQ(server.SentLines(), std::vector<std::string>{"PRIVMSG bob :"});
  server.sent.clear();
  irc.SendRaw("PRIVMSG #room :" + std::string(700, 'z'));  // raw lines are the host's own business
  EXPECT_EQ(server.SentLines(), std::vector<std::string>{"PRIVMSG #room :" + std::string(700, 'z')});
}

TEST_F(MessageSplit, ALongActionIsAnActionInEveryPiece) {
  const std::string body(900, 'a');
  irc.ChannelChat("#room", "\x01" "ACTION " + body + "\x01");
  const auto pieces = Pieces("#room");
  ASSERT_EQ(pieces.size(), 3u);
  std::string joined;
  for (const std::string& piece : pieces) {
    ASSERT_EQ(piece.rfind("\x01" "ACTION ", 0), 0u);
    ASSERT_EQ(piece.back(), '\x01');
    joined += piece.substr(8, piece.size() - 9);
  }
  EXPECT_EQ(joined, body);
}

struct MaskCase {
  std::vector<std::string> lines;
  std::string userHost;
};

TEST_F(MessageSplit, TheMaskIsLearntOnlyFromWhatTheServerSaysAboutUs) {
  const std::vector<MaskCase> cases = {
      {{":srv 001 tavlo :Welcome to the Internet Relay Network tavlo!~tavlo@localhost"}, "~tavlo@localhost"},
      {{":srv 001 tavlo :Welcome to the Tavlo IRC Network TAVLO!t@10.0.0.1 "}, "t@10.0.0.1"},
      {{":srv 001 tavlo :Welcome mallory!m@evil.example"}, ""},
      {{":srv 001 tavlo :Welcome to the network"}, ""},
      {{":tavlo!u@h.example JOIN #room"}, "u@h.example"},
      {{":Tavlo!u@h JOIN :#room"}, "u@h"},
      {{":bob!b@h JOIN #room"}, ""},
      {{":tavlo!u@h JOIN #room", ":srv 396 tavlo cloak.example :is now your displayed host"}, "u@cloak.example"},
      {{":srv 396 tavlo new@cloak :is now your hidden host"}, "new@cloak"},
      {{":srv 396 bob x@y :is now your hidden host"}, ""},
      {{":tavlo!u@h JOIN #room", ":tavlo!u@h CHGHOST nu :nh.example"}, "nu@nh.example"},
      {{":tavlo!u@h JOIN #room", ":tavlo!u@h NICK other", ":other!u2@h2 PART #room"}, "u2@h2"},
      {{":tavlo PRIVMSG x :y", ":tavlo!u PRIVMSG x :y", ":tavlo!@h MODE x", "tavlo!u@h JOIN #x"}, ""},
  };
  for (const MaskCase& c : cases) {
    irc.SetNick("tavlo");
    irc.Connect("irc.example.org", "6667");
    EXPECT_EQ(irc.UserHost(), "");
    server.SetState(tavlo::platform::SocketState::Connected);
    for (const std::string& line : c.lines) Feed(line);
    EXPECT_EQ(irc.UserHost(), c.userHost) << c.lines.back();
  }
}

TEST_F(MessageSplit, ATargetThatLeavesNoRoomStillGetsPiecesOfTheSmallestSize) {
  const std::string target(480, 't');
  irc.PrivateChat(target, std::string(200, 'x'));
  const auto pieces = Pieces(target);
  EXPECT_EQ(pieces, (std::vector<std::string>{std::string(64, 'x'), std::string(64, 'x'), std::string(64, 'x'),
                                              std::string(8, 'x')}));
}

TEST_F(MessageSplit, AnUnknownMaskIsReckonedFromTheServersLimits) {
  // Email 20 bytes beats the assumed USERLEN 10; HOSTLEN from the server.
  irc.SetEmail(std::string(20, 'e'));
  Feed(":srv 005 tavlo HOSTLEN=200 :are supported");
  irc.ChannelChat("#room", std::string(1000, 'x'));
  const auto pieces = Pieces("#room");
  const std::size_t room = 512 - (1 + 5 + 1 + 21 + 1 + 200 + 9 + 5 + 2 + 2);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front().size(), room);
  Feed(":srv 005 tavlo USERLEN=40 :are supported");
  irc.ChannelChat("#room", std::string(1000, 'x'));
  EXPECT_EQ(Pieces("#room").front().size(), room - 20);
}

}  // namespace
