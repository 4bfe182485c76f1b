// State tracking through the whole receive path (in-memory socket, line
// cutting, dispatcher, tracker): a 10,000-name NAMES burst, a 5,000-QUIT
// netsplit, a JOIN/PART storm, and the realistic mix with tracking on. Each
// reports its updates per second; the NAMES burst also the heap bytes one
// tracked membership takes ("heap B/member", from the allocator's own count,
// mallinfo2) and what the tables and records hold ("held B/member").
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "counting_sink.hpp"
#include "tavlo/irc.hpp"
#include "tavlo/testing/fake_services.hpp"
#include "traffic.hpp"

namespace {

constexpr std::size_t kArrival = 4096;
constexpr std::size_t kNamesPerLine = 30;  // what fits a 353 of about 450 bytes

struct Tracker {
  tavlo::testing::FakeServices services;
  tavlo::bench::CountingSink sink;
  tavlo::iRC irc{services, &sink};
  tavlo::testing::FakeSocket& socket = services.Socket(0);

  Tracker() {
    irc.SetNick("me");
    irc.SetStateTracking(true);
    socket.SetState(tavlo::platform::SocketState::Connected);
    Feed(":srv 005 me PREFIX=(qaohv)~&@%+ CHANMODES=beI,k,l,imnpst CASEMAPPING=rfc1459 WHOX :are supported\r\n");
  }
  void Feed(std::string_view stream) {
    for (std::size_t at = 0; at < stream.size(); at += kArrival) socket.Arrive(stream.substr(at, kArrival));
    socket.sent.clear();
    socket.calls.clear();
  }
};

std::string Nick(std::size_t i) { return "user" + std::to_string(i); }
std::string Mask(std::size_t i) { return Nick(i) + "!~u" + std::to_string(i) + "@host-" + std::to_string(i) + ".example.net"; }

// Our JOIN and a NAMES list of `count` users; `full`: multi-prefix and
// userhost-in-names forms ("@+nick!user@host").
std::string JoinAndNames(std::string_view channel, std::size_t first, std::size_t count, bool full) {
  std::string out = ":me!u@h JOIN " + std::string(channel) + "\r\n";
  for (std::size_t i = 0; i < count; i += kNamesPerLine) {
    out.append(":srv 353 me = ").append(channel).append(" :");
    for (std::size_t j = i; j < count && j < i + kNamesPerLine; ++j) {
      if (j > i) out.push_back(' ');
      if (full && j % 10 == 0) out.append("@+");
      else if (j % 7 == 0) out.append("+");
      out.append(full ? Mask(first + j) : Nick(first + j));
    }
    out.append("\r\n");
  }
  out.append(":srv 366 me ").append(channel).append(" :End of /NAMES list.\r\n");
  return out;
}

std::size_t HeapBytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_State_NamesBurst(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  constexpr std::size_t kMembers = 10000;
  const std::string burst = JoinAndNames("#big", 0, kMembers, full);
  double heapPerMember = 0;
  {
    // A fresh component: what the burst makes it allocate, tables and all.
    Tracker fresh;
    const std::size_t before = HeapBytes();
    fresh.Feed(burst);
    heapPerMember = static_cast<double>(HeapBytes() - before) / kMembers;
  }
  Tracker t;
  bool complete = true;
  for (auto _ : state) {
    t.Feed(burst);
    state.PauseTiming();
    complete = complete && t.irc.State().Channel("#big")->MemberCount() == kMembers + 1;
    t.Feed(":me!u@h PART #big\r\n");
    state.ResumeTiming();
  }
  if (!complete) state.SkipWithError("members missing");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMembers));
  state.counters["heap B/member"] = heapPerMember;
}
BENCHMARK(BM_State_NamesBurst)->ArgName("prefixes+hosts")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 10,000 members in #big, 2,000 of them also in #small; then 5,000 of them
// quit, each in one QUIT line, as a netsplit sends them.
void BM_State_Netsplit(benchmark::State& state) {
  constexpr std::size_t kMembers = 10000, kQuits = 5000;
  const std::string setup = JoinAndNames("#big", 0, kMembers, true) + JoinAndNames("#small", 0, 2000, true);
  std::string split;
  for (std::size_t i = 0; i < kQuits; ++i) split.append(":" + Mask(i * 2) + " QUIT :hub.example leaf.example\r\n");
  Tracker t;
  bool applied = true;
  for (auto _ : state) {
    state.PauseTiming();
    t.Feed(setup);
    state.ResumeTiming();
    t.Feed(split);
    state.PauseTiming();
    applied = applied && t.irc.State().UserCount() == kMembers - kQuits + 1;
    t.Feed(":me!u@h PART #big\r\n:me!u@h PART #small\r\n");
    state.ResumeTiming();
  }
  if (!applied) state.SkipWithError("quits not applied");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kQuits));
}
BENCHMARK(BM_State_Netsplit)->Unit(benchmark::kMillisecond);

// 10,000 users join and part again, one after the other, in a channel of 1,000.
void BM_State_JoinPartStorm(benchmark::State& state) {
  constexpr std::size_t kUsers = 10000;
  std::string storm;
  for (std::size_t i = 0; i < kUsers; ++i) {
    const std::string mask = Mask(100000 + i);
    storm.append(":" + mask + " JOIN #room\r\n:" + mask + " PART #room :bye\r\n");
  }
  Tracker t;
  t.Feed(JoinAndNames("#room", 0, 1000, true));
  for (auto _ : state) t.Feed(storm);
  if (t.irc.State().Channel("#room")->MemberCount() != 1001) state.SkipWithError("storm left members behind");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kUsers * 2));
}
BENCHMARK(BM_State_JoinPartStorm)->Unit(benchmark::kMillisecond);

// Busy-channel traffic while tracking three channels: the cost of tracking
// for lines that do not change the state, and allocations per line.
void BM_State_RealisticMixTracked(benchmark::State& state) {
  const std::string stream = tavlo::bench::GenerateTraffic(20000, tavlo::bench::Mix::kRealistic, 1);
  std::size_t lines = 0;
  for (const char c : stream) lines += c == '\n';
  Tracker t;
  t.Feed(JoinAndNames("#linux", 0, 500, true) + JoinAndNames("#debian", 500, 500, true) +
         JoinAndNames("#python", 1000, 500, true));
  t.Feed(stream);
  const std::uint64_t before = tavlo::bench::Allocations();
  for (auto _ : state) t.Feed(stream);
  state.counters["allocs/line"] =
      static_cast<double>(tavlo::bench::Allocations() - before) / static_cast<double>(state.iterations() * lines);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
}
BENCHMARK(BM_State_RealisticMixTracked);

}  // namespace
