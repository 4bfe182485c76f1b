// tavlo-bot against servers that welcome and hang up, refuse the login for
// good, echo the SASL payload back, prompt for the credentials again and
// again, or offer and withdraw a capability in a loop, each played by a
// scripted server on 127.0.0.1; and the client certificate options on a port
// without TLS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bot_process.hpp"
#include "scripted_peer.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavlo::reliability::PeerConnection;
using tavlo::reliability::ScriptedPeer;
using tavlo::testing::BotProcess;
using tavlo::testing::Count;
using tavlo::testing::Find;
using tavlo::testing::Records;
using tavlo::testing::TempDir;
namespace fs = std::filesystem;

// base64 of "botacct\0botacct\0s3cret-pass"
const std::string kPayload = "Ym90YWNjdABib3RhY2N0AHMzY3JldC1wYXNz";

// Runs the bot as a separate process against scripted peers and judges it by its log, its exit
// code and, in the flood tests, the bytes the peer read from it. Builder functions return one
// script for each connection; ScriptedPeer plays them, and its port goes through BotArgs into
// BotProcess, so the server has to exist before the bot. ReadToTheEnd passes what the server's
// thread has read to the test's thread.
std::vector<std::string> BotArgs(std::uint16_t port, const TempDir& dir, std::vector<std::string> more) {
  std::vector<std::string> args{"--host", "127.0.0.1", "--port", std::to_string(port), "--nick", "tavlo-bot",
                                "--download-dir", (dir.Path() / "downloads").string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The name is fixed, so a second call with the same directory overwrites the first secret. The
// newline is not part of the password: the payload Sasl() waits for was encoded without one.
fs::path SecretFile(const TempDir& dir, const std::string& secret) {
  const fs::path path = dir.Path() / "secret";
  std::ofstream(path) << secret << "\n";
  ::chmod(path.c_str(), 0600);
  return path;
}

// Keeps log order, because the backoff tests compare the waits by position. Records without a
// "bot" key are skipped, but a Reconnecting record without DelayMs makes at() throw.
std::vector<std::int64_t> Delays(const Records& records) {
  std::vector<std::int64_t> delays;
  for (const auto& record : records)
    if (record.value("bot", "") == "Reconnecting") delays.push_back(record.at("DelayMs").get<std::int64_t>());
  return delays;
}

// Every connection: the welcome once the bot has registered, then, after
// `hold`, the hang-up.
std::vector<ScriptedPeer::Script> WelcomeAndHangUp(int connections, std::chrono::milliseconds hold) {
  std::vector<ScriptedPeer::Script> scripts;
  for (int i = 0; i < connections; ++i)
    scripts.push_back([hold](PeerConnection& peer) {
      if (!peer.ReadUntil("NICK tavlo-bot\r\n", 10s)) return;
      peer.Send(":srv 001 tavlo-bot :Welcome\r\n");
      // With a hold of 0 ms the loop below is not entered and the hang-up follows the welcome at
      // once; with 1500 ms it makes about fifteen reads of 100 ms.
      const auto end = std::chrono::steady_clock::now() + hold;
      // Reading on answers nothing; it only waits out the hold, stop flag included.
      while (std::chrono::steady_clock::now() < end && !peer.ReadUntil("\x7f", 100ms)) {
      }
    });
  return scripts;
}

TEST(BotBackoff, AWelcomeAloneDoesNotStartTheWaitsOver) {
  TempDir dir;
  ScriptedPeer server(WelcomeAndHangUp(4, 0ms));
  BotProcess bot(BotArgs(server.Port(), dir, {}), dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Reconnecting"}}, 20s, 3)) << bot.LogText();
  const std::vector<std::int64_t> delays = Delays(bot.Read());
  // The waits double although each connection was welcomed. The ASSERT above guarantees three
  // entries, without which begin() + 3 would run past the end; later ones are left out of the
  // comparison.
  EXPECT_EQ(std::vector<std::int64_t>(delays.begin(), delays.begin() + 3), (std::vector<std::int64_t>{1000, 2000, 4000}))
      << bot.LogText();
  EXPECT_EQ(Count(bot.Read(), {{"bot", "Registered"}}), 3u);
  EXPECT_EQ(bot.Stop(), 0);
}

TEST(BotBackoff, AConnectionThatLastedStartsTheWaitsOver) {
  TempDir dir;
  ScriptedPeer server(WelcomeAndHangUp(3, 1500ms));
  // The hold of 1500 ms outlasts the reset time of 1 s, so each connection counts as one that
  // lasted and the next wait is back at 1000 ms instead of doubling.
  BotProcess bot(BotArgs(server.Port(), dir, {"--reconnect-reset-s", "1"}), dir.Path() / "bot.log");
  ASSERT_TRUE(bot.WaitForRecord({{"bot", "Reconnecting"}}, 20s, 3)) << bot.LogText();
  const std::vector<std::int64_t> delays = Delays(bot.Read());
  EXPECT_EQ(std::vector<std::int64_t>(delays.begin(), delays.begin() + 3), (std::vector<std::int64_t>{1000, 1000, 1000}))
      << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);
}

// Every connection is told it comes back too fast, as a throttling server does.
std::vector<ScriptedPeer::Script> Throttling(int connections) {
  std::vector<ScriptedPeer::Script> scripts;
  for (int i = 0; i < connections; ++i)
    scripts.push_back([](PeerConnection& peer) {
      if (!peer.ReadUntil("NICK tavlo-bot\r\n", 10s)) return;
      peer.Send("ERROR :Closing link: tavlo-bot[127.0.0.1] (Throttled: Reconnecting too fast)\r\n");
    });
  return scripts;
}

// The default floor of 60 s after a throttling ERROR keeps the bot to two
// connections in 75 s; a short floor shows every wait held up to it.
TEST(BotBackoff, AThrottlingServerIsLeftAloneForTheFloor) {
  struct Row {
    std::vector<std::string> args;
    std::int64_t floorMs;
    std::size_t waits;
  };
  // The first row needs only one record, which already names the 60000 ms, so the test does not
  // sit out the minute. In the second, the ordinary waits of 1000 and 2000 ms lie under the floor
  // of 3000 ms and are raised to it; a third of 4000 ms would lie above it, hence two.
  for (const Row& row : {Row{{}, 60000, 1}, Row{{"--reconnect-throttle-s", "3"}, 3000, 2}}) {
    TempDir dir;
    ScriptedPeer server(Throttling(4));
    BotProcess bot(BotArgs(server.Port(), dir, row.args), dir.Path() / "bot.log");
    ASSERT_TRUE(bot.WaitForRecord({{"bot", "Reconnecting"}}, 20s, row.waits)) << bot.LogText();
    const std::vector<std::int64_t> delays = Delays(bot.Read());
    EXPECT_EQ(std::vector<std::int64_t>(delays.begin(), delays.begin() + static_cast<long>(row.waits)),
              std::vector<std::int64_t>(row.waits, row.floorMs))
        << bot.LogText();
    // The log is read while the last wait is still running, so n waits go with n connections, not
    // n + 1.
    EXPECT_EQ(Count(bot.Read(), {{"bot", "Connecting"}}), row.waits) << bot.LogText();
    EXPECT_EQ(bot.Stop(), 0);
  }
}

// A server that answers every registration with `refusal` and closes.
std::vector<ScriptedPeer::Script> Refusing(int connections, std::vector<std::string> refusals) {
  // Connection i gets refusals[i % size]: a single entry repeats for all connections, while three
  // entries over six connections are played twice through. The list must not be empty, since the
  // index is taken modulo its size.
  std::vector<ScriptedPeer::Script> scripts;
  for (int i = 0; i < connections; ++i)
    scripts.push_back([refusal = refusals[static_cast<std::size_t>(i) % refusals.size()]](PeerConnection& peer) {
      if (!peer.ReadUntil("NICK tavlo-bot\r\n", 10s)) return;
      peer.Send(refusal + "\r\nERROR :Closing link: (tavlo-bot@127.0.0.1)\r\n");
    });
  return scripts;
}

// SASL as a server does it, then `answer` to the credentials (after
// echoing them back, as a broken or hostile server may).
std::vector<ScriptedPeer::Script> Sasl(int connections, std::string answer, bool echo) {
  // Each server line goes out only after the bot's line it answers, which keeps the order offer,
  // request, ACK, mechanism, prompt, payload, answer. A step that does not come within 10 s ends
  // the script without a welcome.
  std::vector<ScriptedPeer::Script> scripts;
  for (int i = 0; i < connections; ++i)
    scripts.push_back([answer, echo](PeerConnection& peer) {
      if (!peer.ReadUntil("NICK tavlo-bot\r\n", 10s)) return;
      peer.Send(":srv CAP * LS :sasl\r\n");
      if (!peer.ReadUntil("CAP REQ :sasl\r\n", 10s)) return;
      peer.Send(":srv CAP tavlo-bot ACK :sasl\r\n");
      if (!peer.ReadUntil("AUTHENTICATE PLAIN\r\n", 10s)) return;
      peer.Send("AUTHENTICATE +\r\n");
      if (!peer.ReadUntil("AUTHENTICATE " + kPayload + "\r\n", 10s)) return;
      // Two shapes of echo: the bare command with the payload, and a line with a server prefix and
      // the payload twice, so hiding only one parameter or only unprefixed lines would not be
      // enough.
      if (echo) peer.Send("AUTHENTICATE " + kPayload + "\r\n:srv AUTHENTICATE " + kPayload + " " + kPayload + "\r\n");
      peer.Send(answer + "\r\n");
      if (!peer.ReadUntil("CAP END\r\n", 10s)) return;
      peer.Send(":srv 001 tavlo-bot :Welcome\r\n");
      peer.ReadUntil("QUIT", 30s);
    });
  return scripts;
}

// The scripts come from a function so that they are built when the test runs, not when the cases
// are registered. SECRET in the options stands for the path of a password file, which the test
// fills in because its directory does not exist at registration. The last field must occur in the
// record's What.
struct RefusalCase {
  std::string name;
  std::function<std::vector<ScriptedPeer::Script>()> server;
  std::vector<std::string> more;
  std::string mentions;
};

class BotRefused : public ::testing::TestWithParam<RefusalCase> {};

// Three alike in a row and the bot stops with 3, saying what was refused.
TEST_P(BotRefused, StopsWithExitCodeThreeAfterThreeAlike) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  ScriptedPeer server(c.server());
  std::vector<std::string> more = c.more;
  for (std::string& arg : more)
    if (arg == "SECRET") arg = SecretFile(dir, "s3cret-pass").string();
  BotProcess bot(BotArgs(server.Port(), dir, more), dir.Path() / "bot.log");
  EXPECT_EQ(bot.Wait(30s), 3) << bot.LogText();
  const Records records = bot.Read();
  // Five scripts stand ready, so a bot that did not stop at the third refusal would show up here
  // with a fourth connection.
  EXPECT_EQ(Count(records, {{"bot", "Connecting"}}), 3u) << bot.LogText();
  const auto refused = Find(records, {{"bot", "LoginRefused"}, {"Attempts", 3}});
  ASSERT_TRUE(refused) << bot.LogText();
  EXPECT_NE(records[*refused]["What"].get<std::string>().find(c.mentions), std::string::npos) << bot.LogText();
  EXPECT_NE(bot.LogText().find("tavlo-bot: the server refused"), std::string::npos) << "said on stderr too";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BotRefused,
    ::testing::Values(
        RefusalCase{"WrongServerPassword", [] { return Refusing(5, {":srv 464 * :Password incorrect"}); },
                    {"--server-password-file", "SECRET"}, "server password (464)"},
        RefusalCase{"Banned", [] { return Refusing(5, {":srv 465 tavlo-bot :You are banned from this server"}); }, {},
                    "banned (465)"},
        RefusalCase{"SaslLoginWhileRequired", [] { return Sasl(5, ":srv 904 tavlo-bot :SASL authentication failed", false); },
                    {"--sasl-user", "botacct", "--sasl-password-file", "SECRET", "--sasl-required"}, "SASL login (904)"}),
    [](const auto& info) { return info.param.name; });

TEST(BotRefusedButRetrying, RetryForeverAndRefusalsNotAlikeKeepTrying) {
  TempDir dir;
  {
    ScriptedPeer server(Refusing(6, {":srv 465 tavlo-bot :You are banned from this server"}));
    BotProcess bot(BotArgs(server.Port(), dir, {"--retry-forever"}), dir.Path() / "forever.log");
    ASSERT_TRUE(bot.WaitForRecord({{"bot", "Reconnecting"}}, 30s, 4)) << bot.LogText();
    EXPECT_TRUE(bot.Running());
    EXPECT_EQ(bot.Stop(), 0);
  }
  {
    // A refusal of another kind is not the third alike.
    ScriptedPeer server(Refusing(6, {":srv 465 tavlo-bot :You are banned", ":srv 465 tavlo-bot :You are banned",
                                     ":srv 464 * :Password incorrect"}));
    BotProcess bot(BotArgs(server.Port(), dir, {}), dir.Path() / "mixed.log");
    // The kinds arrive as 465, 465, 464, 465, so none comes three times in a row. Counting
    // refusals without regard to their kind would end the bot at the third, before the fourth
    // wait.
    ASSERT_TRUE(bot.WaitForRecord({{"bot", "Reconnecting"}}, 30s, 4)) << bot.LogText();
    EXPECT_TRUE(bot.Running());
    EXPECT_EQ(bot.Stop(), 0);
  }
}

TEST(BotTlsOptions, AClientCertificateOnAPortWithoutTlsIsAUsageError) {
  TempDir dir;
  const fs::path cert = dir.Path() / "client.pem";
  std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\n";
  for (const std::vector<std::string>& more : std::vector<std::vector<std::string>>{
           {"--tls-cert", cert.string()}, {"--sasl-external", "--tls-cert", cert.string()}}) {
    const fs::path log = dir.Path() / ("bot" + std::to_string(more.size()) + ".log");
    // The test starts no server for this port: the options must be refused before a connection is
    // tried, as the zero count below confirms.
    BotProcess bot(BotArgs(6667, dir, more), log);
    EXPECT_EQ(bot.Wait(10s), 2) << bot.LogText();
    EXPECT_NE(bot.LogText().find("needs a TLS port"), std::string::npos) << bot.LogText();
    EXPECT_EQ(Count(bot.Read(), {{"bot", "Connecting"}}), 0u);
  }
}

// However the server carries the payload back, no record of the line holds
// it: RawData and ReadData, in the JSON log and the verbose text log.
TEST(BotRedaction, AnEchoedSaslPayloadIsInNoRecord) {
  TempDir dir;
  for (const std::string format : {"json", "text"}) {
    ScriptedPeer server(Sasl(1, ":srv 903 tavlo-bot :SASL authentication successful", true));
    const fs::path log = dir.Path() / ("bot." + format);
    BotProcess bot(BotArgs(server.Port(), dir,
                           {"--sasl-user", "botacct", "--sasl-password-file", SecretFile(dir, "s3cret-pass").string(),
                            "--verbose"}),
                   log, format);
    // Looks at the log's text rather than its records, because the same wait has to work for the
    // text format, which is not JSON.
    ASSERT_TRUE(bot.WaitFor([&](const Records&) { return bot.LogText().find("Registered") != std::string::npos; }, 20s))
        << bot.LogText();
    EXPECT_EQ(bot.Stop(), 0);
    const std::string text = bot.LogText();
    EXPECT_EQ(text.find(kPayload), std::string::npos) << format << "\n" << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << format << "\n" << text;
    // Without this the two searches above would also pass on a log that never held the line at
    // all.
    EXPECT_NE(text.find("<redacted>"), std::string::npos) << format << "\n" << text;
  }
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The part must not be empty,
// or the search would stay at the same place and never end.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// What the scripted server read up to the bot's answer to its last PING,
// handed from the server's thread once it is complete. The bot's own log
// cannot tell: under such a flood its budget leaves records out.
class ReadToTheEnd {
 public:
  // The script's last step: the PING, its PONG, then waiting for the bot to leave.
  void Finish(PeerConnection& peer) {
    peer.Send("PING :done\r\n");
    if (!peer.ReadUntil("PONG :done\r\n", 20s)) peer.Note("no PONG :done");
    {
      // The lock covers only the handover. Waiting for QUIT under it would block Wait(), and the
      // test calls Stop() only after Wait() has returned.
      std::lock_guard<std::mutex> lock(mutex_);
      received_ = peer.Received();
      done_ = true;
    }
    peer.ReadUntil("QUIT", 10s);
  }
  // Everything read, once the PONG came (empty if it did not within the timeout).
  std::string Wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return received_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::string received_;
  bool done_ = false;
};

TEST(BotHostileServer, AFloodOfSaslPromptsGetsTheCredentialsOnce) {
  TempDir dir;
  // Declared before the server and so destroyed after it, because the script holds a reference to
  // it.
  ReadToTheEnd end;
  ScriptedPeer server({[&](PeerConnection& peer) {
    if (!peer.ReadUntil("NICK tavlo-bot\r\n", 10s)) return peer.Note("no registration");
    peer.Send(":srv CAP * LS :sasl\r\n");
    if (!peer.ReadUntil("CAP REQ :sasl\r\n", 10s)) return peer.Note("no CAP REQ");
    peer.Send(":srv CAP tavlo-bot ACK :sasl\r\n");
    if (!peer.ReadUntil("AUTHENTICATE PLAIN\r\n", 10s)) return peer.Note("no AUTHENTICATE PLAIN");
    std::string prompts;
    for (int i = 0; i < 50000; ++i) prompts += "AUTHENTICATE +\r\n";
    peer.Send(prompts);
    if (!peer.ReadUntil("CAP END\r\n", 20s)) return peer.Note("no CAP END");
    peer.Send(":srv 001 tavlo-bot :Welcome\r\n");
    end.Finish(peer);
  }});
  BotProcess bot(BotArgs(server.Port(), dir,
                         {"--sasl-user", "botacct", "--sasl-password-file", SecretFile(dir, "s3cret-pass").string()}),
                 dir.Path() / "bot.log");
  // Has to come before Stop(), since the script needs a running bot to answer its PING.
  const std::string received = end.Wait(40s);
  EXPECT_TRUE(bot.WaitForRecord({{"bot", "SaslFailed"}, {"Message", "the server asked for the credentials again"}}, 5s))
      << bot.LogText();
  EXPECT_EQ(bot.Stop(), 0);
  EXPECT_TRUE(server.Problems().empty()) << ::testing::PrintToString(server.Problems());
  EXPECT_EQ(Occurrences(received, "AUTHENTICATE " + kPayload + "\r\n"), 1u) << received.size() << " bytes";
  // The first prompt gets the payload, a later one this abort, and the rest must get no answer.
  EXPECT_EQ(Occurrences(received, "AUTHENTICATE *\r\n"), 1u);
  // An answer of 16 bytes to each prompt would come to 800,000 bytes; registration, one payload
  // and one abort fit well under the limit.
  EXPECT_LT(received.size(), 2000u);
  std::cout << "[ figures ] 50,000 AUTHENTICATE + prompts (800,000 bytes): the bot sent " << received.size()
            << " bytes in all, its JSON log holds " << bot.LogText().size() << " bytes\n";
}

TEST(BotHostileServer, CapabilityChurnGetsOneRequestAtATime) {
  TempDir dir;
  ReadToTheEnd end;
  ScriptedPeer server({[&](PeerConnection& peer) {
    if (!peer.ReadUntil("NICK tavlo-bot\r\n", 10s)) return peer.Note("no registration");
    // Offers only something the bot was not told to ask for, so the negotiation ends without a
    // request and away-notify is first offered in the churn.
    peer.Send(":srv CAP * LS :example.org/nothing-asked-for\r\n");
    if (!peer.ReadUntil("CAP END\r\n", 10s)) return peer.Note("no CAP END");
    std::string churn = ":srv 001 tavlo-bot :Welcome\r\n";
    for (int i = 0; i < 20000; ++i) churn += ":srv CAP tavlo-bot NEW :away-notify\r\n:srv CAP tavlo-bot DEL :away-notify\r\n";
    peer.Send(churn);
    end.Finish(peer);
  }});
  BotProcess bot(BotArgs(server.Port(), dir, {"--cap", "away-notify", "--flood-control"}), dir.Path() / "bot.log");
  const std::string received = end.Wait(40s);
  EXPECT_EQ(bot.Stop(), 0);
  EXPECT_TRUE(server.Problems().empty()) << ::testing::PrintToString(server.Problems());
  EXPECT_NE(received.find("PONG :done"), std::string::npos);
  // The server offers the capability 20,000 times but never acknowledges a request, so the first
  // one stays open and no second may follow it.
  EXPECT_EQ(Occurrences(received, "CAP REQ :away-notify\r\n"), 1u) << received;
}

}  // namespace
