#pragma once
// Whether a text holds a given byte, inline and sixteen bytes at a time where
// SSE2 is there: for the short texts looked through once per received line
// (the CTCP marker in chat), where a call to memchr costs as much as the
// search. Internal: not installed.

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlo::convert {

inline bool HasByte(std::string_view text, char byte) {
  const char* const d = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i wanted = _mm_set1_epi8(byte);
    const auto hit = [&](std::size_t at) {
      return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at)), wanted)) != 0;
    };
    for (std::size_t at = 0; at + 16 < n; at += 16)
      if (hit(at)) return true;
    return hit(n - 16);  // the last sixteen bytes, overlapping the ones before
  }
#endif
  for (std::size_t i = 0; i < n; ++i)
    if (d[i] == byte) return true;
  return false;
}

}  // namespace tavlo::convert
