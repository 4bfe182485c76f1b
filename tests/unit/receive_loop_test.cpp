// The two copies of the receive loop (client/receive_loop.hpp) give the same
// events, the same replies and the same current message for the same bytes,
// however they arrive: the captures of real servers and lines made to sit on
// every edge of the vector code (shorter than one load, a first word past
// the window, line ends at a load's last byte, tags, lone CR and LF).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/receive_loop.hpp"
#include "tavlo/irc.hpp"
#include "fake_socket.hpp"
#include "recording_events.hpp"

namespace {

using tavlo::client::ReceiveLoop;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines cut on purpose at the sizes the vector code turns on.
std::string EdgeStream() {
  std::string stream;
  const std::string sender = ":bob!b@host2 ";
  for (std::size_t length = 0; length <= 80; ++length) {
    std::string text(length, 'x');
    for (std::size_t at = 3; at < length; at += 7) text[at] = at % 3 == 0 ? ' ' : '!';
    stream += sender + "PRIVMSG #room :" + text + (length % 3 == 0 ? "\r\n" : length % 3 == 1 ? "\n" : "\r");
    stream += ":" + std::string(length, 'n') + "!" + std::string(length % 20, 'u') + "@h QUIT :" + text + "\r\n";
  }
  stream += "PING :x\r\nPING\r\n:a B\r\n@time=2026-12-24T10:00:00Z :c!d@e PRIVMSG me :\x01VERSION\x01\r\n";
  stream += ":srv 005 me CHANTYPES=# NICKLEN=30 :are supported\r\n:bob!b@h JOIN #room\r\n:bob!b@h MODE #room +o me\r\n";
  stream += std::string(70, ' ') + "x y z\r\n:" + std::string(100, 'w') + " PRIVMSG #room :late spaces\r\n";
  return stream;
}

struct Received {
  std::vector<std::string> events;
  std::vector<std::string> sent;
};

Received Feed(ReceiveLoop loop, const std::string& stream, std::size_t step) {
  const ReceiveLoop before = tavlo::client::UseReceiveLoop(loop);
  tavlo::testing::FakeServices services;
  tavlo::testing::RecordingEvents events;
  tavlo::iRC irc(services, &events);
  irc.SetNick("me");
  auto& server = services.Socket(0);
  server.SetState(tavlo::platform::SocketState::Connected);
  // The current message, as every event's handler sees it.
  events.onEvent = [&](const std::string&) {
    const tavlo::Message& m = irc.CurrentMessage();
    std::string reading = "  message " + std::string(m.Source()) + "|" + std::string(m.Command());
    for (const std::string_view param : m.Params()) reading += "|" + std::string(param);
    events.events.push_back(reading);
  };
  for (std::size_t at = 0; at < stream.size(); at += step) server.Arrive(stream.substr(at, step));
  tavlo::client::UseReceiveLoop(before);
  return {events.events, server.SentLines()};
}

TEST(ReceiveLoop, BothCopiesGiveTheSameEventsForTheSameBytes) {
  if (!tavlo::client::ProcessorHasAvx2()) GTEST_SKIP() << "no AVX2 here: only the baseline copy runs";
  const std::string captures = TAVLO_SOURCE_DIR "/tests/data/captures/";
  const std::vector<std::string> streams = {EdgeStream(), ReadFile(captures + "ngircd.raw"),
                                            ReadFile(captures + "inspircd.raw")};
  for (std::size_t s = 0; s < streams.size(); ++s) {
    ASSERT_FALSE(streams[s].empty()) << s;
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
      const Received baseline = Feed(ReceiveLoop::kBaseline, streams[s], step);
      const Received avx2 = Feed(ReceiveLoop::kAvx2, streams[s], step);
      EXPECT_GT(baseline.events.size(), 10u) << s << " " << step;
      EXPECT_EQ(baseline.events, avx2.events) << s << " " << step;
      EXPECT_EQ(baseline.sent, avx2.sent) << s << " " << step;
    }
  }
}

TEST(ReceiveLoop, TheAvx2CopyIsChosenOnlyWhereTheProcessorHasIt) {
  const ReceiveLoop before = tavlo::client::UseReceiveLoop(ReceiveLoop::kAvx2);
  EXPECT_EQ(tavlo::client::ActiveReceiveLoop(),
            tavlo::client::ProcessorHasAvx2() ? ReceiveLoop::kAvx2 : ReceiveLoop::kBaseline);
  tavlo::client::UseReceiveLoop(ReceiveLoop::kBaseline);
  EXPECT_EQ(tavlo::client::ActiveReceiveLoop(), ReceiveLoop::kBaseline);
  tavlo::client::UseReceiveLoop(before);
}

}  // namespace
