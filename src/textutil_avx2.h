// Block classification with AVX2, inline for the code built for processors
// that have it: findLines in textutil.cpp, and the AVX2 build of the minify
// pass, which finds each block's lines just before it walks them.
#ifndef BREVEX_TEXTUTIL_AVX2_H_
#define BREVEX_TEXTUTIL_AVX2_H_

#include <cstdint>
#include <string_view>

#include "textutil.h"

#ifdef BREVEX_HAVE_AVX2_VARIANT
#include <immintrin.h>

// A byte is in a set of bytes whose low four bits all differ when it equals
// the set's member with its low four bits: one table look-up (vpshufb) and
// one compare per 32 bytes, where a compare per member would be needed.
// Table entries no member uses hold 0x80, which no byte below 0x80 with
// another low half equals; vpshufb gives 0 for bytes from 0x80 on.
struct MemberTable {
  alignas(32) unsigned char bytes[32] = {};
  constexpr explicit MemberTable(std::string_view members, std::string_view more = {}) {
    for (unsigned char& b : bytes) b = 0x80;
    for (std::string_view set : {members, more}) {
      for (char c : set) {
        const auto u = static_cast<unsigned char>(c);
        bytes[u & 0x0F] = bytes[16 + (u & 0x0F)] = u;
      }
    }
  }
};

// The scanner's bytes, the bytes each set of options adds to them (every
// set has its own low four bits), and the blanks.
inline constexpr MemberTable kScanMembers(kScanBytes);
inline constexpr MemberTable kExtraMembers[2][2] = {
    {MemberTable(""), MemberTable(kBracketBytes)},
    {MemberTable(kAndAndBytes), MemberTable(kAndAndBytes, kBracketBytes)}};
inline constexpr MemberTable kBlankMembers(" \t");

BREVEX_AVX2_TARGET inline __m256i loadTable(const MemberTable& table) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(table.bytes));
}

// Bit i set when byte i of `bytes` is a member of `table`'s set.
BREVEX_AVX2_TARGET inline std::uint32_t membersIn(__m256i bytes,
                                                  __m256i table) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, bytes), bytes)));
}

// Bit i set when byte i of `bytes` equals that of `other`.
BREVEX_AVX2_TARGET inline std::uint32_t equalIn(__m256i bytes,
                                                __m256i other) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, other)));
}

// classifyBlock with AVX2. Inlined in a loop, the tables are loaded once.
BREVEX_AVX2_TARGET inline BlockMasks classifyBlockAvx2(const char* p) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i lineFeed = _mm256_set1_epi8('\n');
  const __m256i scanTable = loadTable(kScanMembers);
  const __m256i blankTable = loadTable(kBlankMembers);
  const auto join = [](std::uint32_t lowBits, std::uint32_t highBits) {
    return std::uint64_t{lowBits} | std::uint64_t{highBits} << 32;
  };
  BlockMasks masks;
  masks.lineFeeds = join(equalIn(low, lineFeed), equalIn(high, lineFeed));
  masks.scanBytes = join(membersIn(low, scanTable), membersIn(high, scanTable));
  masks.spacesAndTabs =
      join(membersIn(low, blankTable), membersIn(high, blankTable));
  return masks;
}

#endif  // BREVEX_HAVE_AVX2_VARIANT

#endif  // BREVEX_TEXTUTIL_AVX2_H_
