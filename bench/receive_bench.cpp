// The whole receive path of iRC (socket arrival, line cutting, field split,
// dispatcher, event) through the in-memory socket, with a counting sink.
//
// Every benchmark feeds one prepared stream per iteration, cut into arrivals
// of a fixed size, and reports lines/s (items_per_second) and bytes/s, and
// heap allocations per line ("allocs/line": the component's and the
// in-memory socket's together; the first pass, which sizes the reused
// buffers, is not counted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "counting_sink.hpp"
#include "tavlo/irc.hpp"
#include "fake_socket.hpp"
#include "traffic.hpp"

namespace {

using tavlo::bench::CountingSink;
using tavlo::bench::GenerateTraffic;
using tavlo::bench::Mix;

constexpr std::size_t kGeneratedLines = 20000;  // about 2 MB: far beyond L2, like a real flood

std::size_t CountLines(const std::string& stream) {
  // The same rule as the line reader: CR LF, CR or LF end one line.
  std::size_t lines = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] == '\n' || stream[i] == '\r') {
      ++lines;
      if (stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') ++i;
    }
  }
  return lines;
}

std::filesystem::path CapturesDir() {
  if (const char* dir = std::getenv("TAVLO_CAPTURES_DIR")) return dir;
  return std::filesystem::path(TAVLO_SOURCE_DIR) / "tests" / "data" / "captures";
}

// Every captured real-server session, in name order, concatenated; each one
// ends with a line end so sessions do not run into each other.
const std::string& Captures() {
  static const std::string all = [] {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(CapturesDir(), ec))
      if (entry.is_regular_file() && entry.path().extension() == ".raw") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string out;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.empty()) continue;
      out += bytes;
      if (out.back() != '\n' && out.back() != '\r') out += "\r\n";
    }
    return out;
  }();
  return all;
}

// The realistic mix: the captured sessions once, then generated busy-channel
// traffic (the bulk, as on a busy server).
const std::string& RealisticStream() {
  static const std::string stream = Captures() + GenerateTraffic(kGeneratedLines, Mix::kRealistic, 1);
  return stream;
}

const std::string& PrivmsgStream() {
  static const std::string stream = GenerateTraffic(kGeneratedLines, Mix::kPrivmsgOnly, 2);
  return stream;
}

struct Receiver {
  tavlo::testing::FakeServices services;
  CountingSink sink;
  tavlo::iRC irc{services, &sink};
  tavlo::testing::FakeSocket& socket = services.Socket(0);

  Receiver() {
    irc.SetNick("me");
    socket.SetState(tavlo::platform::SocketState::Connected);
  }
};

void Feed(benchmark::State& state, const std::string& stream, std::size_t arrival) {
  if (stream.empty()) {
    state.SkipWithError("no input");
    return;
  }
  Receiver r;
  const std::size_t lines = CountLines(stream);
  const std::string_view all(stream);
  auto pass = [&] {
    for (std::size_t pos = 0; pos < all.size(); pos += arrival) r.socket.Arrive(all.substr(pos, arrival));
    // A server ERROR line in a capture closes the socket; the next pass
    // starts connected again. PONG replies are dropped here, not kept.
    r.socket.SetState(tavlo::platform::SocketState::Connected);
    r.socket.sent.clear();
    r.socket.calls.clear();
  };
  pass();
  const std::uint64_t rawBefore = r.sink.rawLines, eventsBefore = r.sink.events;
  const std::uint64_t allocationsBefore = tavlo::bench::Allocations();
  for (auto _ : state) pass();
  const std::uint64_t allocations = tavlo::bench::Allocations() - allocationsBefore;
  r.sink.rawLines -= rawBefore;
  r.sink.events -= eventsBefore;
  benchmark::DoNotOptimize(r.sink.touched);
  state.counters["allocs/line"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * lines);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["bytes/line"] = static_cast<double>(all.size()) / static_cast<double>(lines);
  state.counters["events/line"] = benchmark::Counter(
      static_cast<double>(r.sink.events) / static_cast<double>(state.iterations() * lines));
  if (r.sink.rawLines != state.iterations() * lines) state.SkipWithError("RawData count does not match the lines");
}

void BM_Receive_RealisticMix(benchmark::State& state) {
  Feed(state, RealisticStream(), static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_Receive_RealisticMix)->ArgName("arrival")->Arg(1)->Arg(512)->Arg(4096)->Arg(65536);

void BM_Receive_PrivmsgOnly(benchmark::State& state) {
  Feed(state, PrivmsgStream(), static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_Receive_PrivmsgOnly)->ArgName("arrival")->Arg(1)->Arg(512)->Arg(4096)->Arg(65536);

// Lines of one length delivered a byte at a time: the cost per byte must not
// grow with the length of the line that is being held (no rescanning or
// recopying of the unfinished line at each arrival).
void BM_Receive_ByteArrivals(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::string stream;
  const std::string head = ":alice!ali@host1 PRIVMSG #room :";
  while (stream.size() < (1u << 20)) stream += head + std::string(length - head.size(), 'x') + "\r\n";
  Feed(state, stream, 1);
}
BENCHMARK(BM_Receive_ByteArrivals)->ArgName("line")->Arg(100)->Arg(2000)->Arg(30000);

void BM_Receive_CapturesOnly(benchmark::State& state) {
  if (Captures().empty()) {
    state.SkipWithError("no captures in tests/data/captures");
    return;
  }
  Feed(state, Captures(), static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_Receive_CapturesOnly)->ArgName("arrival")->Arg(512)->Arg(65536);

// One arrival in which each line is also its own arrival: the per-arrival
// overhead of the socket double and of OnDataArrival, for comparison.
void BM_Receive_LinePerArrival(benchmark::State& state) {
  const std::string& stream = RealisticStream();
  std::vector<std::string_view> pieces;
  for (std::size_t pos = 0; pos < stream.size();) {
    std::size_t end = stream.find('\n', pos);
    end = end == std::string::npos ? stream.size() : end + 1;
    pieces.emplace_back(stream.data() + pos, end - pos);
    pos = end;
  }
  Receiver r;
  const std::size_t lines = CountLines(stream);
  for (auto _ : state) {
    for (const auto piece : pieces) r.socket.Arrive(piece);
    r.socket.SetState(tavlo::platform::SocketState::Connected);
    r.socket.sent.clear();
    r.socket.calls.clear();
  }
  benchmark::DoNotOptimize(r.sink.touched);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Receive_LinePerArrival);

}  // namespace

namespace {

// The in-memory socket alone: Arrive appends to its inbox and GetData copies
// it out, two copies of every byte that the Asio adapter does not make (it
// appends once and swaps). Subtract this from the Receive_ figures to see
// the component's own cost.
class TakeAll final : public tavlo::platform::SocketEvents {
 public:
  explicit TakeAll(tavlo::testing::FakeSocket& socket) : socket_(socket) {}
  void OnDataArrival(std::size_t) override { socket_.GetData(buffer_); }
  std::string buffer_;

 private:
  tavlo::testing::FakeSocket& socket_;
};

void BM_SocketDoubleOnly(benchmark::State& state) {
  const std::string& stream = RealisticStream();
  const auto arrival = static_cast<std::size_t>(state.range(0));
  tavlo::testing::FakeSocket socket;
  TakeAll sink(socket);
  socket.SetEvents(&sink);
  const std::string_view all(stream);
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < all.size(); pos += arrival) socket.Arrive(all.substr(pos, arrival));
    benchmark::DoNotOptimize(sink.buffer_.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * CountLines(stream)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_SocketDoubleOnly)->ArgName("arrival")->Arg(512)->Arg(4096)->Arg(65536);

}  // namespace
