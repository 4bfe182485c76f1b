#pragma once
// The structural bytes of the front of a received line as bit masks: bit i
// of each mask is byte i of the line's first 64 bytes (its window). One pass
// of sixteen-byte compares turns the window into its spaces, '!' and '@';
// the line's scan (client/line_scan.cpp) cuts every field it needs from
// them with bit operations alone. SSE2, the x86-64 baseline, does the
// compares; other targets, and lines shorter than sixteen bytes, take the
// scalar loop, which gives the same masks (the scan's tests check both).

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tavlo::client {

inline constexpr std::size_t kWindow = 64;

struct WindowMasks {
  std::uint64_t spaces = 0;
  std::uint64_t bangs = 0;  // '!'
  std::uint64_t ats = 0;    // '@'

  friend bool operator==(const WindowMasks&, const WindowMasks&) = default;
};

// Byte by byte: for any length, on any target.
inline WindowMasks ScalarWindowMasks(const char* data, std::size_t size) {
  WindowMasks masks;
  const std::size_t end = size < kWindow ? size : kWindow;
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (data[i] == ' ') masks.spaces |= bit;
    if (data[i] == '!') masks.bangs |= bit;
    if (data[i] == '@') masks.ats |= bit;
  }
  return masks;
}

#if defined(__SSE2__)
namespace structural_detail {
[[gnu::always_inline]] inline std::uint64_t Hits(__m128i bytes, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}
}  // namespace structural_detail

// Four sixteen-byte loads, none past the line's end: on a line shorter than
// the window the last ones overlap the ones before (the line's last sixteen
// bytes), and a byte seen twice sets the same bit twice. Needs size >= 16.
[[gnu::always_inline]] inline WindowMasks VectorWindowMasks(const char* data, std::size_t size) {
  using structural_detail::Hits;
  const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
  if (size >= kWindow) [[likely]] {
    const __m128i c0 = load(0), c1 = load(16), c2 = load(32), c3 = load(48);
    const auto mask = [&](char c) { return Hits(c0, c) | Hits(c1, c) << 16 | Hits(c2, c) << 32 | Hits(c3, c) << 48; };
    return WindowMasks{mask(' '), mask('!'), mask('@')};
  }
  const std::size_t last = size - 16;
  const std::size_t o1 = last < 16 ? last : 16;
  const std::size_t o2 = last < 32 ? last : 32;
  const __m128i c0 = load(0), c1 = load(o1), c2 = load(o2), c3 = load(last);
  const auto mask = [&](char c) { return Hits(c0, c) | Hits(c1, c) << o1 | Hits(c2, c) << o2 | Hits(c3, c) << last; };
  return WindowMasks{mask(' '), mask('!'), mask('@')};
}
#endif

// The masks of the line's window, the fastest way the target has.
[[gnu::always_inline]] inline WindowMasks LineWindowMasks(const char* data, std::size_t size) {
#if defined(__SSE2__)
  if (size >= 16) return VectorWindowMasks(data, size);
#endif
  return ScalarWindowMasks(data, size);
}

// LineWindowMasks as the scan's default way to the masks.
struct BaselineWindowMasks {
  [[gnu::always_inline]] WindowMasks operator()(const char* data, std::size_t size) const {
    return LineWindowMasks(data, size);
  }
};

#if defined(__x86_64__) || defined(__i386__)
namespace structural_detail {
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t Hits32(__m256i bytes, char c) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c))));
}
}  // namespace structural_detail

// The same masks from two 32-byte AVX2 loads, for code built for AVX2 only
// (the receive loop's AVX2 copy, client/receive_loop.hpp). A line shorter
// than the window takes the overlapping second load as above; one shorter
// than 32 bytes the baseline way.
[[gnu::target("avx2"), gnu::always_inline]] inline WindowMasks WindowMasksAvx2(const char* data, std::size_t size) {
  using structural_detail::Hits32;
  if (size < 32) return LineWindowMasks(data, size);
  const std::size_t second = size >= kWindow ? 32 : size - 32;
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + second));
  const auto mask = [&](char c) __attribute__((always_inline, target("avx2"))) {
    return Hits32(low, c) | Hits32(high, c) << second;
  };
  return WindowMasks{mask(' '), mask('!'), mask('@')};
}
#endif

}  // namespace tavlo::client
