// Properties, persistence, extent and GetToken of the client component.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tavlo/irc.hpp"
#include "fake_socket.hpp"

namespace {

using tavlo::iRC;
using tavlo::platform::MemoryPropertyBag;
using tavlo::testing::FakeServices;

// Checks the parts of the client that need no connection: its stored properties, saving and
// restoring them through a property bag, its fixed size and its token splitter. Setters keep text
// untouched, and WriteProperties and ReadProperties carry the same six values through a bag in one
// fixed key order. A bag that logs its keys and throws at a chosen one shows that order, and shows
// that a failed restore changes nothing. No test here touches a socket.
TEST(IrcSurface, NewComponentStartsEmpty) {
  FakeServices services;
  iRC irc(services);
  EXPECT_EQ(irc.Host(), "");
  EXPECT_EQ(irc.Port(), "");
  EXPECT_EQ(irc.Nick(), "");
  EXPECT_EQ(irc.Email(), "");
  EXPECT_EQ(irc.RealName(), "");
  EXPECT_FALSE(irc.AllowIdent());
  EXPECT_EQ(irc.IrcServer(), "");
  EXPECT_EQ(irc.TotalBytes(), 0u);
}

TEST(IrcSurface, ValuesAreStoredExactlyAsSet) {
  FakeServices services;
  iRC irc(services);
  irc.SetHost("  irc.example.org  ");
  // Not a usable port, but the setter takes it as it stands; checking the text is left to Connect.
  irc.SetPort(" 6667x");
  irc.SetEmail("bot");
  EXPECT_EQ(irc.Host(), "  irc.example.org  ");
  EXPECT_EQ(irc.Port(), " 6667x");
  EXPECT_EQ(irc.Email(), "bot");
  EXPECT_EQ(irc.Email(), "bot");
}

TEST(IrcSurface, SaveAndRestoreRoundTrip) {
  FakeServices services;
  iRC saved(services);
  saved.SetNick("bot");
  saved.SetEmail("botuser");
  saved.SetHost("irc.example.org");
  // The default for an absent port is "6667", so this value shows that the bag keeps a saved empty
  // text apart from a missing key.
  saved.SetPort("");
  saved.SetRealName("Tavlo Bot");
  saved.SetAllowIdent(true);
  MemoryPropertyBag bag;
  saved.WriteProperties(bag);

  iRC restored(services);
  restored.ReadProperties(bag);
  EXPECT_EQ(restored.Nick(), "bot");
  EXPECT_EQ(restored.Email(), "botuser");
  EXPECT_EQ(restored.Host(), "irc.example.org");
  EXPECT_EQ(restored.Port(), "");  // saved empty stays empty
  EXPECT_EQ(restored.RealName(), "Tavlo Bot");
  EXPECT_TRUE(restored.AllowIdent());
}

TEST(IrcSurface, AbsentKeysReadAsTheirDefaults) {
  FakeServices services;
  iRC irc(services);
  // Values other than the defaults go in first, so the expectations below show that a missing key
  // overwrites the old value instead of leaving it in place.
  irc.SetAllowIdent(true);
  irc.SetNick("old");
  MemoryPropertyBag empty;
  irc.ReadProperties(empty);
  EXPECT_EQ(irc.Port(), "6667");
  EXPECT_FALSE(irc.AllowIdent());
  EXPECT_EQ(irc.Nick(), "");
}

// Records the order of keys and can fail at one of them.
class ScriptedBag final : public MemoryPropertyBag {
 public:
  std::vector<std::string> order;
  // The key at which a read or write throws, in place of being logged and passed on.
  std::string failAt;
  std::string ReadText(std::string_view key, std::string_view def) override {
    Touch(key);
    return MemoryPropertyBag::ReadText(key, def);
  }
  bool ReadBool(std::string_view key, bool def) override {
    Touch(key);
    return MemoryPropertyBag::ReadBool(key, def);
  }
  void WriteText(std::string_view key, std::string_view value, std::string_view def) override {
    Touch(key);
    MemoryPropertyBag::WriteText(key, value, def);
  }
  void WriteBool(std::string_view key, bool value, bool def) override {
    Touch(key);
    MemoryPropertyBag::WriteBool(key, value, def);
  }

 private:
  // Each override calls this before the base class, so a failing key is neither logged nor read or
  // written, while keys before it have already gone through.
  void Touch(std::string_view key) {
    if (key == failAt) throw std::runtime_error("bag failed at " + std::string(key));
    order.emplace_back(key);
  }
};

TEST(IrcSurface, KeysAreWrittenAndReadInTheirFixedOrder) {
  FakeServices services;
  iRC irc(services);
  ScriptedBag bag;
  irc.WriteProperties(bag);
  const std::vector<std::string> expected = {"Nick", "Email", "Host", "Port", "RealName", "AllowIdent"};
  EXPECT_EQ(bag.order, expected);
  // The same bag serves both directions, so the log has to be emptied or the read order would be
  // appended to the write order.
  bag.order.clear();
  irc.ReadProperties(bag);
  EXPECT_EQ(bag.order, expected);
}

// Every value is read before any is stored: a bag failing at any key, the
// last one included, leaves every property as it was.
TEST(IrcSurface, ABagFailureAtAnyKeyLeavesEveryPropertyUnchanged) {
  // Failing at "AllowIdent" is the hardest case: five new values have been read by then, and none
  // may have been stored.
  for (const char* failAt : {"Nick", "Email", "Host", "Port", "RealName", "AllowIdent"}) {
    SCOPED_TRACE(failAt);
    FakeServices services;
    iRC irc(services);
    irc.SetNick("oldnick");
    irc.SetEmail("oldmail");
    irc.SetHost("oldhost");
    irc.SetPort("7000");
    irc.SetRealName("Old Name");
    irc.SetAllowIdent(false);
    ScriptedBag bag;
    // Each key holds a value that differs from the old one, so a property stored too early would
    // show up in the comparisons below.
    bag.Set("Nick", std::string("newnick"));
    bag.Set("Email", std::string("newmail"));
    bag.Set("Host", std::string("newhost"));
    bag.Set("Port", std::string("6697"));
    bag.Set("RealName", std::string("New Name"));
    bag.Set("AllowIdent", true);
    bag.failAt = failAt;
    EXPECT_THROW(irc.ReadProperties(bag), std::runtime_error);
    EXPECT_EQ(irc.Nick(), "oldnick");
    EXPECT_EQ(irc.Email(), "oldmail");
    EXPECT_EQ(irc.Host(), "oldhost");
    EXPECT_EQ(irc.Port(), "7000");
    EXPECT_EQ(irc.RealName(), "Old Name");
    EXPECT_FALSE(irc.AllowIdent());
  }
}

TEST(IrcSurface, ResizeAlwaysTakesTheIconSize) {
  FakeServices services;
  iRC irc(services);
  // One extent is too small and the other is mixed, 9000 by 12. Resize writes its answer into the
  // argument, so both come back as the same square whatever was asked for.
  for (auto extent : {tavlo::platform::Extent{0, 0}, tavlo::platform::Extent{9000, 12}}) {
    irc.Resize(extent);
    EXPECT_EQ(extent.Width, 510.0f);
    EXPECT_EQ(extent.Height, 510.0f);
  }
}

TEST(IrcSurface, GetTokenLeavesItsArgumentAndHandlesOddIndexes) {
  FakeServices services;
  iRC irc(services);
  const std::string data = "hello world";
  // Tokens count from 1 and the delimiter is a character code. With 32, a space, "hello world" has
  // "hello" as token 1 and "world" as token 2, so indexes 3, 0 and -4 find nothing.
  EXPECT_EQ(irc.GetToken(data, 2, 32), "world");
  EXPECT_EQ(data, "hello world");
  EXPECT_EQ(irc.GetToken(data, 3, 32), std::nullopt);
  EXPECT_EQ(irc.GetToken(data, 3, 32), std::nullopt);
  EXPECT_EQ(irc.GetToken(data, 0, 32), std::nullopt);
  EXPECT_EQ(irc.GetToken(data, -4, 32), std::nullopt);
  // 300 does not fit in a single byte, so it matches no delimiter, and the result is empty even
  // for index 1.
  EXPECT_EQ(irc.GetToken(data, 1, 300), std::nullopt);
  // 58 is a colon. The text begins with one, so token 1 is the nothing before it: an empty string,
  // which differs from the nullopt of a token that does not exist.
  EXPECT_EQ(irc.GetToken(":a:b", 1, 58), "");
  // Past 32,767 delimiters no 16-bit index can match: empty, not a failure.
  const std::string many(40000, ' ');
  EXPECT_EQ(irc.GetToken(many, 32767, 32), "");
  EXPECT_EQ(irc.GetToken(many + "x", 32767, 32), "");
}

}  // namespace
