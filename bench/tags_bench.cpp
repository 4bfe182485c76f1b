// What IRCv3 tags cost the receive path: the same PRIVMSG traffic without
// tags, with the tags InspIRCd puts on every line once server-time and
// message-tags are on, and with a host that reads them in every event.
#include <benchmark/benchmark.h>

#include <string>

#include "counting_sink.hpp"
#include "fake_socket.hpp"
#include "tavlo/irc.hpp"
#include "traffic.hpp"

namespace {

using tavlo::bench::GenerateTraffic;
using tavlo::bench::Mix;

// Reads the time and every tag in each chat event, as a logging host does.
struct TagReadingSink : tavlo::bench::CountingSink {
  tavlo::iRC* irc = nullptr;
  bool readTags = false;
  void ChannelChat(std::string_view a, std::string_view b, std::string_view c, std::string_view d) override {
    CountingSink::ChannelChat(a, b, c, d);
    if (!readTags) return;
    for (const auto& tag : irc->Tags()) touched += tag.Value.size();
    if (irc->ServerTime()) ++touched;
  }
};

std::string Tagged(const std::string& stream) {
  std::string out;
  out.reserve(stream.size() * 2);
  std::size_t n = 0;
  for (std::size_t at = 0; at < stream.size();) {
    std::size_t end = stream.find('\n', at);
    end = end == std::string::npos ? stream.size() : end + 1;
    out += "@account=alice;msgid=835~1798065103~" + std::to_string(n++) + ";time=2026-12-23T22:31:43.976Z ";
    out.append(stream, at, end - at);
    at = end;
  }
  return out;
}

void Feed(benchmark::State& state, const std::string& stream, bool capabilities, bool readTags) {
  tavlo::testing::FakeServices services;
  TagReadingSink sink;
  tavlo::iRC irc(services, &sink);
  sink.irc = &irc;
  sink.readTags = readTags;
  irc.SetNick("me");
  if (capabilities) irc.SetCapabilities({"server-time", "message-tags"});
  auto& socket = services.Socket(0);
  socket.SetState(tavlo::platform::SocketState::Connected);
  const std::string_view all(stream);
  constexpr std::size_t kArrival = 4096;
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < all.size(); pos += kArrival) socket.Arrive(all.substr(pos, kArrival));
    socket.sent.clear();
  }
  benchmark::DoNotOptimize(sink.touched);
  state.SetItemsProcessed(static_cast<std::int64_t>(sink.rawLines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

const std::string& Plain() {
  static const std::string stream = GenerateTraffic(20000, Mix::kPrivmsgOnly, 2);
  return stream;
}

void BM_Tags_None(benchmark::State& state) { Feed(state, Plain(), false, false); }
BENCHMARK(BM_Tags_None);

void BM_Tags_ThreePerLine(benchmark::State& state) {
  static const std::string stream = Tagged(Plain());
  Feed(state, stream, true, false);
}
BENCHMARK(BM_Tags_ThreePerLine);

void BM_Tags_ThreePerLineReadByTheHost(benchmark::State& state) {
  static const std::string stream = Tagged(Plain());
  Feed(state, stream, true, true);
}
BENCHMARK(BM_Tags_ThreePerLineReadByTheHost);

}  // namespace
