// The copy a plain connection no longer makes while data keeps coming: one
// 64 KiB read moved from a read buffer into the socket's inbox. Its cost
// depends on where the two heap blocks happen to sit. On some machines
// (AMD EPYC with glibc 2.36's `rep movsb` copy here) a destination 1-31
// bytes past the source modulo 4 KiB makes it many times slower, and two
// 64 KiB blocks allocated one after the other are 16 bytes apart that way.
// That is why reading straight into the inbox beats any buffer placement.
//
//   tavlo_bench --benchmark_filter=CopyReadChunk
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Arg: (destination - source) modulo 4096.
void BM_CopyReadChunk(benchmark::State& state) {
  const auto distance = static_cast<std::size_t>(state.range(0));
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  // Both blocks page-aligned, then offset like malloc's 16-byte headers.
  std::unique_ptr<char, Free> source(static_cast<char*>(std::aligned_alloc(4096, kChunk + 8192)));
  std::unique_ptr<char, Free> target(static_cast<char*>(std::aligned_alloc(4096, kChunk + 8192)));
  char* from = source.get() + 16;
  char* to = target.get() + 16 + distance;
  std::memset(source.get(), 'a', kChunk + 8192);
  std::memset(target.get(), 'b', kChunk + 8192);
  for (auto _ : state) {
    std::memcpy(to, from, kChunk);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_CopyReadChunk)->Arg(0)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(64)->Arg(1024);

}  // namespace
