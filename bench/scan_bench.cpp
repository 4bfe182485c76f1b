// Byte-scanning kernels behind the receive path's two hottest spots, run
// over the realistic mix, to put numbers on the alternatives BENCHMARKS.md
// suggests. They count what they find and are no part of the library.
//
// - Line ends: two memchr scans (CR, LF) remembered between lines, as the
//   line reader does now, against one SSE2 pass that looks for both.
// - Sender prefix: a byte loop to '!' and on to the end of the mask, as the
//   dispatcher does now, against memchr for the '!'.
#include <benchmark/benchmark.h>

#include <emmintrin.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "traffic.hpp"

namespace {

const std::string& Stream() {
  static const std::string s =
      tavlo::bench::GenerateTraffic(20000, tavlo::bench::Mix::kRealistic, 1);
  return s;
}

std::size_t Find(const char* data, std::size_t from, std::size_t size, char wanted) {
  const void* hit = std::memchr(data + from, wanted, size - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : size;
}

// The first CR or LF at or after `from`, in one pass.
std::size_t FindLineEnd(const char* data, std::size_t from, std::size_t size) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  std::size_t i = from;
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i < size; ++i)
    if (data[i] == '\r' || data[i] == '\n') return i;
  return size;
}

template <class Next>
void CountLines(benchmark::State& state, Next next) {
  const std::string& s = Stream();
  std::size_t lines = 0;
  for (auto _ : state) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      const std::size_t end = next(s.data(), pos, s.size());
      if (end == s.size()) break;
      ++lines;
      pos = (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ? end + 2 : end + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}

void BM_LineEnds_TwoMemchr(benchmark::State& state) {
  std::size_t nextCR = 0, nextLF = 0;
  bool fresh = true;
  CountLines(state, [&](const char* d, std::size_t pos, std::size_t size) {
    if (pos == 0) fresh = true;
    if (fresh || nextCR < pos) nextCR = Find(d, pos, size, '\r');
    if (fresh || nextLF < pos) nextLF = Find(d, pos, size, '\n');
    fresh = false;
    return nextCR < nextLF ? nextCR : nextLF;
  });
}
BENCHMARK(BM_LineEnds_TwoMemchr);

void BM_LineEnds_OnePassSse2(benchmark::State& state) { CountLines(state, FindLineEnd); }
BENCHMARK(BM_LineEnds_OnePassSse2);

std::vector<std::string_view> Prefixes() {
  std::vector<std::string_view> out;
  const std::string& s = Stream();
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t end = s.find("\r\n", pos);
    const std::string_view line(s.data() + pos, end - pos);
    if (!line.empty() && line[0] == ':') out.push_back(line.substr(1, line.find(' ') - 1));
    pos = end + 2;
  }
  return out;
}

struct Parts {
  std::string_view nick, mask;
};

Parts SplitByteLoop(std::string_view prefix) {
  const auto endOfPart = [prefix](std::size_t at) {
    while (at < prefix.size() && prefix[at] != '!' && prefix[at] != ' ') ++at;
    return at;
  };
  const std::size_t bang = endOfPart(0);
  if (bang == prefix.size() || prefix[bang] == ' ') return {prefix.substr(0, bang), {}};
  return {prefix.substr(0, bang), prefix.substr(bang + 1, endOfPart(bang + 1) - (bang + 1))};
}

// The prefix field holds no space (the line was cut at spaces), so only the
// '!' needs looking for; the mask ends at a second '!' as before.
Parts SplitMemchr(std::string_view prefix) {
  const std::size_t bang = prefix.find('!');
  if (bang == std::string_view::npos) return {prefix, {}};
  const std::string_view rest = prefix.substr(bang + 1);
  return {prefix.substr(0, bang), rest.substr(0, rest.find('!'))};
}

template <class Split>
void SplitAll(benchmark::State& state, Split split) {
  static const std::vector<std::string_view> prefixes = Prefixes();
  std::size_t total = 0;
  for (auto _ : state) {
    for (const std::string_view p : prefixes) {
      const Parts parts = split(p);
      total += parts.nick.size() + parts.mask.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * prefixes.size()));
}

void BM_SplitPrefix_ByteLoop(benchmark::State& state) { SplitAll(state, SplitByteLoop); }
BENCHMARK(BM_SplitPrefix_ByteLoop);

void BM_SplitPrefix_Memchr(benchmark::State& state) { SplitAll(state, SplitMemchr); }
BENCHMARK(BM_SplitPrefix_Memchr);

}  // namespace
