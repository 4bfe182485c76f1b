#pragma once
// Where a line ends: the first CR or LF. The receive path, the ident
// responder and the chat sender all look for line ends with this one scan.
// Internal: not installed.

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tavlo::convert {

// The first CR or LF in data[from, size), or size. One pass for both
// line-end bytes, sixteen at a time where SSE2 is there: each byte is looked
// at once, so the cost per byte stays flat for any arrival size and any mix
// of line ends.
inline std::size_t FindLineEnd(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  // Thirty-two bytes a step while they last: most lines end within three.
  for (; i + 32 <= size; i += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    const __m128i lowEnds = _mm_or_si128(_mm_cmpeq_epi8(low, cr), _mm_cmpeq_epi8(low, lf));
    const __m128i highEnds = _mm_or_si128(_mm_cmpeq_epi8(high, cr), _mm_cmpeq_epi8(high, lf));
    if (_mm_movemask_epi8(_mm_or_si128(lowEnds, highEnds)) != 0) {
      const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(lowEnds)) |
                            (static_cast<unsigned>(_mm_movemask_epi8(highEnds)) << 16);
      return i + static_cast<std::size_t>(__builtin_ctz(hits));
    }
  }
  const auto ends = [&](std::size_t at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf))));
  };
  for (; i + 16 <= size; i += 16) {
    const unsigned hits = ends(i);
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
  }
  // The last bytes, fewer than sixteen (the end of every arrival): the
  // buffer's last sixteen, the bits of the bytes already looked at dropped.
  if (i < size && size >= 16) {
    const std::size_t at = size - 16;
    const unsigned hits = ends(at) >> (i - at);
    return hits != 0 ? i + static_cast<std::size_t>(__builtin_ctz(hits)) : size;
  }
#endif
  for (; i < size; ++i)
    if (data[i] == '\r' || data[i] == '\n') return i;
  return size;
}

#if defined(__x86_64__) || defined(__i386__)
// The same with 32-byte AVX2 compares, for code built for AVX2 only (the
// receive loop's AVX2 copy, client/receive_loop.hpp): inline there, and
// never called where the processor lacks AVX2.
[[gnu::target("avx2"), gnu::always_inline]] inline std::size_t FindLineEndAvx2(const char* data, std::size_t from,
                                                                                  std::size_t size) {
  std::size_t i = from;
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const auto ends = [&](std::size_t at) __attribute__((always_inline, target("avx2"))) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(chunk, cr), _mm256_cmpeq_epi8(chunk, lf))));
  };
  for (; i + 32 <= size; i += 32) {
    const unsigned hits = ends(i);
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
  }
  // The last bytes, fewer than 32: the buffer's last 32, the bits of the
  // bytes already looked at dropped.
  if (i < size && size >= 32) {
    const std::size_t at = size - 32;
    const unsigned hits = ends(at) >> (i - at);
    return hits != 0 ? i + static_cast<std::size_t>(__builtin_ctz(hits)) : size;
  }
  return FindLineEnd(data, i, size);
}
#endif

// The same for a text: the first CR or LF from `from` on, npos when none.
inline std::size_t FindLineEnd(std::string_view text, std::size_t from = 0) {
  const std::size_t end = FindLineEnd(text.data(), from, text.size());
  return end == text.size() ? std::string_view::npos : end;
}

}  // namespace tavlo::convert
