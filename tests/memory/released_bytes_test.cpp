// Secrets leave nothing behind in the memory the program gives back: every
// block released while a test runs is searched for the secret's bytes just
// before it is freed (inspecting_allocator.cpp replaces operator delete).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/sasl.hpp"
#include "fake_socket.hpp"
#include "inspecting_allocator.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/secret.hpp"

namespace {

using tavlo::Secret;
using tavlo::testing::ReleasedBytesWatch;

// Long enough that a std::string keeps them on the heap, where the watch looks.
const std::string kPassword = "Zq7kT9wP2vX4mR8sLp";
const std::string kServerPassword = "Hn3bY6cL1dF5gJ0qWt";

TEST(ReleasedBytes, TheWatchSeesAPasswordLeftInAFreedString) {
  ReleasedBytesWatch watch({kPassword});
  {
    std::string copy = kPassword;
    copy += " and more, so that the buffer grows and the old one is freed";
  }
  EXPECT_GE(watch.Released(), 2u);
  EXPECT_GE(watch.Holding(), 2u) << "both the first buffer and the grown one held it";
}

// However a Secret is handed around, the only block that ever held the
// bytes is wiped before it is freed.
TEST(ReleasedBytes, ASecretLeavesNothingBehindWhereverItGoes) {
  ReleasedBytesWatch watch({kPassword});
  {
    Secret fromText(std::string_view{kPassword});
    Secret moved(std::move(fromText));
    EXPECT_TRUE(fromText.Empty());
    Secret assigned("an earlier password that is replaced");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.View(), kPassword);
    std::vector<Secret> many;
    for (int i = 0; i < 40; ++i) many.emplace_back(std::string_view{kPassword});  // the vector moves them as it grows
    many.push_back(std::move(assigned));
    std::swap(many.front(), many.back());
    many.front().Clear();
    std::string taken;  // a heap string, sized once, taken in and wiped
    taken.reserve(2 * kPassword.size());
    taken.append(kPassword).append(kPassword);
    Secret fromString(std::move(taken));
    EXPECT_EQ(fromString.Size(), 2 * kPassword.size());
  }
  EXPECT_GT(watch.Released(), 40u);
  EXPECT_EQ(watch.Holding(), 0u);
}

// The component's passwords, from SetServerPassword and SetSaslPlain to the
// PASS and AUTHENTICATE lines they become, leave no copy in what it frees:
// not when they are sent, replaced, dropped, nor when the component goes.
TEST(ReleasedBytes, TheComponentLeavesNoCopyOfItsPasswordsBehind) {
  tavlo::testing::FakeServices services;
  const std::string payload = tavlo::client::PlainPayload("botacct", kPassword);
  // The middle of the base64 stands for the password alone.
  const std::string payloadPiece = payload.substr(24, 16);
  {
    ReleasedBytesWatch watch({kPassword, kServerPassword, payloadPiece});
    {
      tavlo::iRC irc(services);
      auto& server = services.Socket(0);
      server.sent.reserve(1 << 16);  // the fake's own record of what was sent does not move
      irc.SetHost("irc.example.org");
      irc.SetPort("6667");
      irc.SetNick("bot");
      irc.SetEmail("bot");
      irc.SetRealName("bot");
      irc.SetServerPassword(std::string(kServerPassword));
      irc.SetSaslPlain("botacct", std::string(kPassword));
      irc.Connect();
      server.CompleteConnect();
      server.Arrive(":srv CAP * LS :sasl\r\n:srv CAP * ACK :sasl\r\nAUTHENTICATE +\r\n:srv 903 bot :ok\r\n");
      EXPECT_NE(server.sent.find(kServerPassword), std::string::npos);
      EXPECT_NE(server.sent.find(payloadPiece), std::string::npos);
      // Again on a second connection, then replaced and dropped.
      irc.Connect();
      server.CompleteConnect();
      server.Arrive(":srv CAP * LS :sasl\r\n:srv CAP * ACK :sasl\r\nAUTHENTICATE +\r\n:srv 904 bot :no\r\n");
      irc.SetServerPassword(std::string("another server password"));
      irc.SetSaslPlain("botacct", std::string("another sasl password"));
      irc.ClearSasl();
      irc.Disconnect();
      // The fake's record is the test's copy, not the component's: it goes with the component's socket.
      tavlo::WipeBytes(server.sent.data(), server.sent.size());
    }
    EXPECT_GT(watch.Released(), 0u);
    EXPECT_EQ(watch.Holding(), 0u);
  }
}

}  // namespace
