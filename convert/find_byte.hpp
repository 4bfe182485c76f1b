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

// `readable`, when given, is where a buffer holding the text starts (every
// byte from there to the text's end may be read): a text shorter than
// sixteen bytes is then read with the one load that ends where it ends, the
// bytes before it dropped, instead of byte by byte.
inline bool HasByte(std::string_view text, char byte, const char* readable = nullptr) {
  const char* const d = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  const auto hits = [&](const char* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), wanted);
  };
  const auto any = [](__m128i found) { return static_cast<unsigned>(_mm_movemask_epi8(found)); };
  if (n >= 16) {
    const char* const end = d + n;
    // Up to thirty-two bytes: two loads, the second ending at the text's end.
    if (n <= 32) return any(_mm_or_si128(hits(d), hits(end - 16))) != 0;
    const auto two = [&](const char* at) { return any(_mm_or_si128(hits(at), hits(at + 16))) != 0; };
    for (const char* at = d; at + 32 < end; at += 32)
      if (two(at)) return true;
    return two(end - 32);  // the last thirty-two bytes, overlapping the ones before
  }
  if (n == 0) return false;
  if (readable != nullptr && static_cast<std::size_t>(d + n - readable) >= 16)
    return (any(hits(d + n - 16)) >> (16 - n)) != 0;
#endif
  for (std::size_t i = 0; i < n; ++i)
    if (d[i] == byte) return true;
  return false;
}

}  // namespace tavlo::convert
