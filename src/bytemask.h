// Masks of the bytes of a kind among 16 at a time, for the walks that stop
// at only a few kinds of bytes (the pass's byte searches, a source map's
// line ends and names, a JSON string's escapes). SSE2 where the processor
// has it, plain loops elsewhere. Bit i of a mask stands for byte i; all 16
// bytes from `p` must be readable.
#ifndef BREVEX_BYTEMASK_H_
#define BREVEX_BYTEMASK_H_

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define BREVEX_HAVE_SSE2 1
#endif

inline constexpr std::size_t kMaskWidth = 16;

#ifdef BREVEX_HAVE_SSE2

inline __m128i loadSixteen(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Bytes equal to `c`.
inline std::uint32_t maskEqual(const char* p, char c) {
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(loadSixteen(p), _mm_set1_epi8(c))));
}

// Bytes from `low` to `high`, both included.
inline std::uint32_t maskRange(const char* p, unsigned char low, unsigned char high) {
  const __m128i above = _mm_sub_epi8(loadSixteen(p), _mm_set1_epi8(static_cast<char>(low)));
  const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(above, span), above)));
}

// Bytes from 0x80 on: those of UTF-8 sequences.
inline std::uint32_t maskHigh(const char* p) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(loadSixteen(p)));
}

// Bytes of `p` equal to those of `q` at the same place.
inline std::uint32_t maskSame(const char* p, const char* q) {
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(loadSixteen(p), loadSixteen(q))));
}

#else

inline std::uint32_t maskEqual(const char* p, char c) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kMaskWidth; ++i) mask |= std::uint32_t{p[i] == c} << i;
  return mask;
}

inline std::uint32_t maskRange(const char* p, unsigned char low, unsigned char high) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kMaskWidth; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    mask |= std::uint32_t{c >= low && c <= high} << i;
  }
  return mask;
}

inline std::uint32_t maskHigh(const char* p) { return maskRange(p, 0x80, 0xFF); }

inline std::uint32_t maskSame(const char* p, const char* q) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < kMaskWidth; ++i) mask |= std::uint32_t{p[i] == q[i]} << i;
  return mask;
}

#endif

#endif  // BREVEX_BYTEMASK_H_
