// The helpers that handlers and hosts call per line or per offer: tokens,
// Unix time text and DCC addresses.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavlo/irc.hpp"
#include "client/tokens.hpp"
#include "tavlo/convert.hpp"
#include "fake_socket.hpp"
#include "tavlo/time_zone.hpp"
#include "traffic.hpp"

namespace {

constexpr std::string_view kLine =
    ":alice!~ali@c-73-162-5-200.hsd1.ca.comcast.net PRIVMSG #chat-offtopic :anyone know why the kernel build fails";
constexpr std::string_view kOffer = "DCC SEND \"my file.txt\" 2130706433 46245 4194304";

// The services and the iRC object are set up outside the timed loop, and services comes first so
// that it outlives irc. Separator 32 is the space that BM_TokenView passes as ' '; with the same
// line and the same token numbers, the two results can be compared directly.
void BM_GetToken(benchmark::State& state) {
  tavlo::testing::FakeServices services;
  tavlo::iRC irc(services);
  const auto index = static_cast<std::int16_t>(state.range(0));
  for (auto _ : state) {
    auto token = irc.GetToken(kLine, index, 32);
    benchmark::DoNotOptimize(token);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GetToken)->ArgName("token")->Arg(1)->Arg(3)->Arg(8);

void BM_TokenView(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string_view line = kLine;
    // The line is a compile-time constant. Passing the view through here makes the compiler treat
    // it as unknown, so the search cannot be worked out in advance.
    benchmark::DoNotOptimize(line);
    auto token = tavlo::client::TokenView(line, index, ' ');
    benchmark::DoNotOptimize(token);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TokenView)->ArgName("token")->Arg(1)->Arg(3)->Arg(8);

// How a DCC offer handler reads its five words.
void BM_TokenView_DccOffer(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view offer = kOffer;
    benchmark::DoNotOptimize(offer);
    for (int k = 1; k <= 6; ++k) {
      auto token = tavlo::client::TokenView(offer, k, ' ');
      benchmark::DoNotOptimize(token);
    }
  }
  // Six look-ups count as one item, so the rate is in offers and not in tokens.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TokenView_DccOffer);

void BM_FormatUnixTime_Number(benchmark::State& state) {
  const tavlo::platform::FixedTimeZone zone(-60);
  std::array<std::string, 64> inputs;
  tavlo::bench::Random r(7);
  // Made before timing starts, so the cost of to_string is not measured. The values run from
  // 1600000000 to 1999999999, which are all ten digits long.
  for (auto& s : inputs) s = std::to_string(1600000000 + r.Next() % 400000000);
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index because 64 is a power of two: 63 is followed by 0. It must change
    // together with the array size.
    auto text = tavlo::convert::FormatUnixTime(inputs[i++ & 63], zone);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatUnixTime_Number);

// Formats one fixed string on every pass, so its rate differs from BM_FormatUnixTime_Number in the
// variety of input as well as in the zone.
void BM_FormatUnixTime_SystemZone(benchmark::State& state) {
  const tavlo::platform::SystemTimeZone zone;
  const std::string input = "1797943870";
  for (auto _ : state) {
    auto text = tavlo::convert::FormatUnixTime(input, zone);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatUnixTime_SystemZone);

void BM_FormatUnixTime_DateText(benchmark::State& state) {
  const tavlo::platform::FixedTimeZone zone(-60);
  // Four layouts: weekday first, month with a comma, year first, and a full month name without
  // seconds. They take turns, so the result is an average over them and hides a slow one.
  const std::array<std::string, 4> inputs{"Fri Jan 02 1970 00:00:00", "Jan 2, 1970 00:00:00",
                                          "2026-12-24 18:30:00", "September 9 2009 9:09"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto text = tavlo::convert::FormatUnixTime(inputs[i++ & 3], zone);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatUnixTime_DateText);

void BM_LongToAddress(benchmark::State& state) {
  std::array<std::uint32_t, 64> inputs;
  tavlo::bench::Random r(9);
  // The cast keeps the low 32 bits, so the inputs are spread over the whole address range and are
  // not limited to one network.
  for (auto& a : inputs) a = static_cast<std::uint32_t>(r.Next());
  std::size_t i = 0;
  for (auto _ : state) {
    auto text = tavlo::convert::LongToAddress(inputs[i++ & 63]);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LongToAddress);

}  // namespace

// Defines main for the whole program. The benchmarks in other sources linked with it only register
// themselves; a second BENCHMARK_MAIN there would define main twice and fail to link.
BENCHMARK_MAIN();
