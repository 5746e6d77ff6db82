#include "textutil.h"
#include "bytemask.h"
#include "textutil_avx2.h"
#include "textutil_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#ifdef BREVEX_HAVE_AVX2_VARIANT
const bool kUseAvx2 = __builtin_cpu_supports("avx2") &&
                      __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("bmi2") &&
                      __builtin_cpu_supports("popcnt");
#endif

namespace {

// The length of the line terminator other than LF that begins at byte `i`
// of `line`: 1 for a CR, 3 for U+2028 or U+2029, 0 for none.
[[gnu::always_inline]] inline std::size_t terminatorLengthAt(std::string_view line,
                                                             std::size_t i) {
  if (line[i] == '\r') return 1;
  return line[i] == '\xE2' && i + 2 < line.size() && line[i + 1] == '\x80' &&
                 (line[i + 2] == '\xA8' || line[i + 2] == '\xA9')
             ? 3
             : 0;
}

// Copies the `size` bytes at `p` (fewer than 32) to the start of `to`, with
// a few overlapping moves instead of a call: for a short line read into a
// zeroed buffer of a vector's width.
[[gnu::always_inline]] inline void copyShort(char* to, const char* p, std::size_t size) {
  if (size >= 16) {
    std::memcpy(to, p, 16);
    std::memcpy(to + size - 16, p + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(to, p, 8);
    std::memcpy(to + size - 8, p + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, p, 4);
    std::memcpy(to + size - 4, p + size - 4, 4);
  } else if (size != 0) {
    to[0] = p[0];
    to[size / 2] = p[size / 2];
    to[size - 1] = p[size - 1];
  }
}

bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white-space character that starts at `p`, or 0.
std::size_t spaceAtFront(const unsigned char* p, std::size_t size) {
  if (isAsciiSpace(p[0])) return 1;
  if (size >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
  if (size < 3) return 0;
  if (p[0] == 0xE1 && p[1] == 0x9A && p[2] == 0x80) return 3;  // U+1680
  if (p[0] == 0xE2 && p[1] == 0x80 &&
      (p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF) &&
      p[2] >= 0x80)
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (p[0] == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 3;  // U+205F
  if (p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends just before `end`, or 0.
// A lead byte is never a continuation byte, so a sequence that matches here
// is also what a decoder reading forwards would see.
std::size_t spaceAtBack(const unsigned char* begin, const unsigned char* end) {
  std::size_t size = static_cast<std::size_t>(end - begin);
  if (isAsciiSpace(end[-1])) return 1;
  if (end[-1] < 0x80) return 0;
  if (size >= 2 && spaceAtFront(end - 2, 2) == 2) return 2;
  if (size >= 3 && spaceAtFront(end - 3, 3) == 3) return 3;
  return 0;
}

// Number of leading bytes of the 8 at `p` that equal `c`.
std::size_t leadingRun(const unsigned char* p, unsigned char c) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t differ = word ^ (0x0101010101010101u * c);
  if (differ == 0) return 8;
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<std::size_t>(std::countr_zero(differ)) / 8;
  std::size_t n = 0;
  while (p[n] == c) ++n;
  return n;
}

const unsigned char* skipIndentation(const unsigned char* begin,
                                     const unsigned char* end) {
  while (end - begin >= 8 && (*begin == ' ' || *begin == '\t'))
    begin += leadingRun(begin, *begin);
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  return begin;
}

}  // namespace

std::size_t whiteSpaceAt(std::string_view text, std::size_t at) {
  if (text.substr(at).starts_with(kByteOrderMark)) return kByteOrderMark.size();
  return spaceAtFront(reinterpret_cast<const unsigned char*>(text.data()) + at,
                      text.size() - at);
}

std::size_t whiteSpaceBefore(std::string_view text, std::size_t end) {
  if (text.substr(0, end).ends_with(kByteOrderMark)) return kByteOrderMark.size();
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  return spaceAtBack(begin, begin + end);
}

std::size_t skipOtherWhiteSpace(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const std::size_t n = whiteSpaceAt(text, from);
    if (n == 0) break;
    from += n;
  }
  return from;
}

std::string_view trimStart(std::string_view text) {
  auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = begin + text.size();
  // Indentation is nearly always spaces or tabs: only other bytes need the
  // full test.
  begin = skipIndentation(begin, end);
  if (begin < end && (*begin >= 0x80 || isAsciiSpace(*begin))) {
    while (begin < end) {
      std::size_t n = spaceAtFront(begin, static_cast<std::size_t>(end - begin));
      if (n == 0) break;
      begin += n;
    }
  }
  return {reinterpret_cast<const char*>(begin),
          static_cast<std::size_t>(end - begin)};
}

std::string_view trimEnd(std::string_view text) {
  auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = begin + text.size();
  // Most lines end in a printable ASCII byte.
  while (begin < end && !(end[-1] > ' ' && end[-1] < 0x80)) {
    std::size_t n = spaceAtBack(begin, end);
    if (n == 0) break;
    end -= n;
  }
  return {reinterpret_cast<const char*>(begin),
          static_cast<std::size_t>(end - begin)};
}

std::string_view trim(std::string_view text) { return trimEnd(trimStart(text)); }

namespace {

// The scanner's bytes with those each set of options adds.
struct ScanTable {
  std::array<bool, 256> has{};
  constexpr ScanTable(bool andAnd, bool brackets) {
    for (char c : kScanBytes) has[static_cast<unsigned char>(c)] = true;
    if (andAnd)
      for (char c : kAndAndBytes) has[static_cast<unsigned char>(c)] = true;
    if (brackets)
      for (char c : kBracketBytes) has[static_cast<unsigned char>(c)] = true;
  }
};

// Only the builds without SSE2 look bytes up here.
[[maybe_unused]] constexpr ScanTable kTables[2][2] = {
    {ScanTable(false, false), ScanTable(false, true)},
    {ScanTable(true, false), ScanTable(true, true)}};

#ifdef BREVEX_HAVE_SSE2
__m128i equalTo(__m128i bytes, char c) {
  return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// Bit i set when byte i of the 16 is one the scanner acts on.
template <bool AndAnd, bool Brackets>
unsigned codeMask(__m128i bytes) {
  __m128i hit = _mm_setzero_si128();
  for (char c : kScanBytes) hit = _mm_or_si128(hit, equalTo(bytes, c));
  if constexpr (AndAnd)
    for (char c : kAndAndBytes) hit = _mm_or_si128(hit, equalTo(bytes, c));
  if constexpr (Brackets)
    for (char c : kBracketBytes) hit = _mm_or_si128(hit, equalTo(bytes, c));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The `size` bytes at `p` (fewer than 16), zero-padded to 16.
__m128i loadShort(const char* p, std::size_t size) {
  alignas(16) char bytes[16] = {};
  copyShort(bytes, p, size);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}
#endif

#ifdef BREVEX_HAVE_AVX2_VARIANT
// Bit i set when byte i of `bytes` is a scan byte or one the options add.
template <bool AndAnd, bool Brackets>
BREVEX_AVX2_TARGET std::uint32_t scanMembersAvx2(__m256i bytes) {
  std::uint32_t hits = membersIn(bytes, loadTable(kScanMembers));
  if constexpr (AndAnd || Brackets)
    hits |= membersIn(bytes, loadTable(kExtraMembers[AndAnd][Brackets]));
  return hits;
}

// scanBytesAt for 32 to 64 bytes, with AVX2.
template <bool AndAnd, bool Brackets>
BREVEX_AVX2_TARGET std::uint64_t scanBytesAvx2(const char* p,
                                              std::size_t size) {
  const std::uint64_t low = scanMembersAvx2<AndAnd, Brackets>(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  // The last 32 bytes, with the bits of those already looked at shifted out.
  const std::uint64_t high =
      std::uint64_t{scanMembersAvx2<AndAnd, Brackets>(_mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(p + size - 32)))} >>
      (64 - size);
  return low | high << 32;
}
#endif

#ifdef BREVEX_HAVE_AVX2_VARIANT
// scanBytesAt for fewer than 32 bytes, with AVX2: read zero-padded to 32
// (a zero byte is no member of any set).
template <bool AndAnd, bool Brackets>
BREVEX_AVX2_TARGET std::uint64_t scanShortBytesAvx2(const char* p,
                                                   std::size_t size) {
  alignas(32) char bytes[32] = {};
  copyShort(bytes, p, size);
  return scanMembersAvx2<AndAnd, Brackets>(
      _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes)));
}
#endif

// Bit i set when byte i of the `size` bytes at `p` (at most 64) is one the
// scanner acts on with these options.
template <bool AndAnd, bool Brackets>
std::uint64_t scanBytesAt(const char* p, std::size_t size) {
#ifdef BREVEX_HAVE_AVX2_VARIANT
  if (kUseAvx2)
    return size >= 32 ? scanBytesAvx2<AndAnd, Brackets>(p, size)
                      : scanShortBytesAvx2<AndAnd, Brackets>(p, size);
#endif
  std::uint64_t hits = 0;
#ifdef BREVEX_HAVE_SSE2
  std::size_t at = 0;
  for (; at + 16 <= size; at += 16)
    hits |= std::uint64_t{codeMask<AndAnd, Brackets>(_mm_loadu_si128(
                reinterpret_cast<const __m128i*>(p + at)))}
            << at;
  if (at < size) {
    // The last bytes: the line's final 16 when it has them, with the bits
    // of bytes already looked at shifted out.
    const unsigned tail =
        size >= 16
            ? codeMask<AndAnd, Brackets>(_mm_loadu_si128(
                  reinterpret_cast<const __m128i*>(p + size - 16))) >>
                  (at + 16 - size)
            : codeMask<AndAnd, Brackets>(loadShort(p, size));
    hits |= std::uint64_t{tail} << at;
  }
#else
  for (std::size_t at = 0; at < size; ++at)
    if (kTables[AndAnd][Brackets].has[static_cast<unsigned char>(p[at])])
      hits |= std::uint64_t{1} << at;
#endif
  return hits;
}

// Keywords after which "/" begins a regular expression.
bool isRegexKeyword(std::string_view word) {
  switch (word.size()) {
    case 2: return word == "in" || word == "of" || word == "do";
    case 3: return word == "new";
    case 4: return word == "void" || word == "case" || word == "else";
    case 5: return word == "throw" || word == "yield" || word == "await";
    case 6: return word == "return" || word == "typeof" || word == "delete";
    case 7: return word == "default";  // "export default /re/"
    case 10: return word == "instanceof";
    default: return false;
  }
}

// True when `code` ends with one of those keywords, not a property name
// such as "x.return", or "return" at its start when a "." ended the code
// before it (`afterDot`).
bool endsWithRegexKeyword(std::string_view code, bool afterDot) {
  std::size_t start = code.size();
  while (start > 0 && start + 10 > code.size() && isNameByteBefore(code, start)) --start;
  if (afterDot) {
    const std::size_t before = codeEndOf(code.substr(0, start));
    if (before == 0 || before == std::string_view::npos) return false;
  }
  return isRegexKeyword(code.substr(start)) && standsAsWord(code, start);
}

// Where the word `word` ends when it begins `code` at `at` as a word of its
// own, or npos.
std::size_t wordEndAt(std::string_view code, std::size_t at, std::string_view word) {
  return startsWithWord(code.substr(at), word) ? at + word.size() : std::string_view::npos;
}

// Where the keyword of a statement with a parenthesized head ("if", "while",
// "for", "with") that begins at `at` ends, or npos.
std::size_t headKeywordEnd(std::string_view code, std::size_t at) {
  if (at == code.size()) return std::string_view::npos;
  switch (code[at]) {
    case 'i': return wordEndAt(code, at, "if");
    case 'f': {
      // "for await (" heads a loop too.
      const std::size_t end = wordEndAt(code, at, "for");
      if (end == std::string_view::npos) return end;
      const std::size_t awaitEnd = wordEndAt(code, skipWhiteSpace(code, end), "await");
      return awaitEnd != std::string_view::npos ? awaitEnd : end;
    }
    case 'w': {
      const std::size_t end = wordEndAt(code, at, "while");
      return end != std::string_view::npos ? end : wordEndAt(code, at, "with");
    }
    default: return std::string_view::npos;
  }
}

// The bytes a walk over a statement's head stops at.
struct HeadBytes {
  bool has[256] = {};
  constexpr HeadBytes() {
    for (char c : std::string_view("()'\"`/")) has[static_cast<unsigned char>(c)] = true;
  }
};
constexpr HeadBytes kHeadBytes;

// True when `code` ends with the ")" that closes the head of an "if",
// "while", "for" or "with" that begins it (after a "}" and an "else", if
// any): a statement follows, so a "/" after it begins a regular expression.
// The parentheses are counted past plain strings only: a template, a "/"
// or a comment in the head leaves the ")" to a division, as any other.
bool closesControlHead(std::string_view code) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t at = skipWhiteSpace(code, 0);
  if (at < code.size() && code[at] == '}') at = skipWhiteSpace(code, at + 1);
  if (at < code.size() && code[at] == 'e') {
    const std::size_t end = wordEndAt(code, at, "else");
    if (end == npos) return false;
    at = skipWhiteSpace(code, end);
  }
  const std::size_t headEnd = headKeywordEnd(code, at);
  if (headEnd == npos) return false;
  at = skipWhiteSpace(code, headEnd);
  if (at == code.size() || code[at] != '(') return false;
  int depth = 0;
  for (std::size_t i = at; i < code.size(); ++i) {
    const char c = code[i];
    if (!kHeadBytes.has[static_cast<unsigned char>(c)]) continue;
    if (c == '"' || c == '\'') {
      for (++i; i < code.size() && code[i] != c; ++i)
        if (code[i] == '\\') ++i;
      if (i >= code.size()) return false;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i + 1 == code.size();
    } else {
      return false;  // a template, a regular expression, a comment or a division
    }
  }
  return false;
}

// The scan, 64 bytes at a time: the bytes it acts on are found together as
// a bit mask, and scanHits goes from one to the next.
template <bool AndAnd, bool Brackets>
LineScan scanWith(ScanState& state, std::string_view line) {
  LineScan scan;
  ScanWalk walk{state.mode};
  const std::size_t n = line.size();
  for (std::size_t base = 0; base < n && !walk.stopped; base += kBlockSize) {
    const std::uint64_t hits = scanBytesAt<AndAnd, Brackets>(
        line.data() + base, std::min(kBlockSize, n - base));
    scanHits<AndAnd, Brackets>(state, line, base, hits, walk, scan);
  }
  finishScan(state, line, walk, scan);
  return scan;
}

}  // namespace

LineScan scanLine(ScanState& state, std::string_view line,
                  ScanOptions options) {
  if (options.findAndAnd)
    return options.countBrackets ? scanWith<true, true>(state, line)
                                 : scanWith<true, false>(state, line);
  return options.countBrackets ? scanWith<false, true>(state, line)
                               : scanWith<false, false>(state, line);
}

bool standsAfterSpace(std::string_view code, std::size_t start) {
  const std::size_t dot = codeEndOf(code.substr(0, start));
  if (dot == 0 || dot == std::string_view::npos || code[dot - 1] != '.') return true;
  if (endsWithSpread(code.substr(0, dot))) return true;
  std::size_t name = dot - 1;
  while (name > 0 && isNameByteBefore(code, name)) --name;
  return name < dot - 1 && code[name] >= '0' && code[name] <= '9';
}

bool regexMayFollow(std::string_view code, bool headMayBegin, bool afterDot) {
  const char c = code.back();
  if (kSlashAfter.kind[static_cast<unsigned char>(c)] != SlashAfter::Depends)
    return kSlashAfter.kind[static_cast<unsigned char>(c)] == SlashAfter::Regex;
  // "a++ / b" and "a-- / b" divide; "a + /b/" does not.
  if (c == '+' || c == '-') return !(code.size() >= 2 && code[code.size() - 2] == c);
  if (c == ')') return headMayBegin && closesControlHead(code);
  if (c == '.') return endsWithSpread(code);
  return endsWithRegexKeyword(code, afterDot);
}

namespace {

// Notes `code`, not empty and with no white space or comment at its end.
void noteEndOfCode(ScanState& state, std::string_view code, bool beganInCode) {
  state.regexMayFollow = regexMayFollow(code, headMayBegin(state, beganInCode),
                                        followsDot(state, beganInCode));
  state.lastByte = code.back();
}

}  // namespace

void noteCodeEndThatDepends(ScanState& state, std::string_view text, bool beganInCode,
                            std::size_t commentsAtEnd) {
  // White space and block comments at the end are no code: what stands
  // before them decides ("x = /* c */" then "/re/"), and with none, the
  // code before the line still does.
  const auto last = static_cast<unsigned char>(text.back());
  if (commentsAtEnd != std::string_view::npos || last <= ' ' || last >= 0x80)
    text = trimSpaceEnd(text.substr(0, commentsAtEnd));
  if (!text.empty()) noteEndOfCode(state, text, beganInCode);
}

std::string_view trimSpaceEnd(std::string_view text) {
  text = trimEnd(text);
  while (text.ends_with(kByteOrderMark))
    text = trimEnd(text.substr(0, text.size() - kByteOrderMark.size()));
  return text;
}

std::size_t codeEndOf(std::string_view text) {
  constexpr std::size_t npos = std::string_view::npos;
  for (;;) {
    text = trimSpaceEnd(text);
    if (!text.ends_with(kCommentCloseMark)) return text.size();
    // A comment ends at the first "*/" after its "/*", so the one that ends
    // here opens at the first "/*" after the "*/" before it (a "/*" after
    // that one is inside it). With none, this "*/" ends a comment that began
    // before `text`, or a regular expression ("x = /*c*/ /a*/"): npos. Only
    // the bytes back to that "*/" are read, so that a line of many comments
    // is read once in all.
    const std::size_t close = text.size() - kCommentCloseMark.size();
    const std::size_t before = close >= 2 ? text.rfind(kCommentCloseMark, close - 2) : npos;
    const std::size_t open = text.find(kCommentOpenMark, before == npos ? 0 : before + 2);
    if (open == npos || open + 2 > close) return npos;
    text = text.substr(0, open);
  }
}

namespace {

// Bit i set when byte i of the 16 from `at` of the `n` bytes at `p` may
// begin what ends a line comment: a CR, or the lead byte of U+2028 and
// U+2029. The bits of bytes past `n` are clear.
unsigned terminatorLeadsAt(const char* p, std::size_t at, std::size_t n) {
#ifdef BREVEX_HAVE_SSE2
  __m128i bytes;
  unsigned shift = 0;
  if (n - at >= 16) {
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
  } else if (n >= 16) {
    // The last 16 bytes, with the bits of those before `at` shifted out.
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    shift = static_cast<unsigned>(16 - (n - at));
  } else {
    bytes = loadShort(p + at, n - at);
  }
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
             equalTo(bytes, '\r'), equalTo(bytes, '\xE2')))) >> shift;
#else
  unsigned hits = 0;
  for (std::size_t i = at; i < n && i < at + 16; ++i)
    if (p[i] == '\r' || p[i] == '\xE2') hits |= 1u << (i - at);
  return hits;
#endif
}

#ifdef BREVEX_HAVE_AVX2_VARIANT
// terminatorLeadsAt for the 32 bytes from `at`, with AVX2, of `n` bytes
// (at least 32).
BREVEX_AVX2_TARGET inline std::uint32_t terminatorLeadsAvx2(const char* p,
                                                           std::size_t at,
                                                           std::size_t n) {
  const bool whole = n - at >= 32;
  // The last 32 bytes, with the bits of those before `at` shifted out.
  const __m256i bytes = _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(whole ? p + at : p + n - 32));
  const unsigned shift = whole ? 0 : static_cast<unsigned>(32 - (n - at));
  return (equalIn(bytes, _mm256_set1_epi8('\r')) |
          equalIn(bytes, _mm256_set1_epi8('\xE2'))) >> shift;
}
#endif

// lineCommentEnd, `Width` bytes at a time, with `leadsAt` giving the bits
// of the bytes that may begin a terminator (see terminatorLeadsAt).
template <std::size_t Width, typename LeadsAt>
[[gnu::always_inline]] inline std::size_t firstTerminator(
    std::string_view line, std::size_t from, std::size_t& length,
    LeadsAt leadsAt) {
  const char* const p = line.data();
  const std::size_t n = line.size();
  for (std::size_t at = from; at < n; at += Width) {
    for (auto hits = leadsAt(p, at, n); hits != 0; hits &= hits - 1) {
      const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(hits));
      if (const std::size_t size = terminatorLengthAt(line, i); size != 0) {
        length = size;
        return i;
      }
    }
  }
  return LineScan::npos;
}

#ifdef BREVEX_HAVE_AVX2_VARIANT
BREVEX_AVX2_TARGET std::size_t lineCommentEndAvx2(std::string_view line,
                                                  std::size_t from,
                                                  std::size_t& length) {
  return firstTerminator<32>(line, from, length, terminatorLeadsAvx2);
}
#endif

}  // namespace

std::size_t lineCommentEnd(std::string_view line, std::size_t from,
                           std::size_t& length) {
  // Both terminators are rare in comments: their first bytes are looked
  // for together, 16 or 32 bytes at a time, and most comments hold neither.
#ifdef BREVEX_HAVE_AVX2_VARIANT
  if (line.size() >= 32 && kUseAvx2) return lineCommentEndAvx2(line, from, length);
#endif
  return firstTerminator<16>(line, from, length, terminatorLeadsAt);
}

#ifdef BREVEX_HAVE_AVX2_VARIANT
namespace {

BREVEX_AVX2_TARGET void classifyBlocksAvx2(const char* data, std::size_t count,
                                          BlockMasks* masks) {
  for (std::size_t block = 0; block < count; ++block)
    masks[block] = classifyBlockAvx2(data + block * kBlockSize);
}

// findLines over many blocks with AVX2: the block masks go straight from
// the vector compares into the additions, never through memory.
BREVEX_AVX2_TARGET void findLinesAvx2(const char* data, std::size_t count,
                                     LineCarries& carries, LineMasks* lines) {
  LineCarries at = carries;
  for (std::size_t block = 0; block < count; ++block)
    lines[block] = findLines(classifyBlockAvx2(data + block * kBlockSize), at);
  carries = at;
}

}  // namespace
#endif

void findLines(const char* data, std::size_t count, LineCarries& carries,
               LineMasks* lines) {
#ifdef BREVEX_HAVE_AVX2_VARIANT
  if (kUseAvx2) {
    findLinesAvx2(data, count, carries, lines);
    return;
  }
#endif
  for (std::size_t block = 0; block < count; ++block)
    lines[block] = findLines(classifyBlock(data + block * kBlockSize), carries);
}

void classifyBlocks(const char* data, std::size_t count, BlockMasks* masks) {
#ifdef BREVEX_HAVE_AVX2_VARIANT
  if (kUseAvx2) {
    classifyBlocksAvx2(data, count, masks);
    return;
  }
#endif
  for (std::size_t block = 0; block < count; ++block)
    masks[block] = classifyBlock(data + block * kBlockSize);
}

BlockMasks classifyBlock(const char* block) {
  BlockMasks masks;
#ifdef BREVEX_HAVE_SSE2
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const auto lineFeeds = static_cast<unsigned>(
        _mm_movemask_epi8(equalTo(bytes, '\n')));
    masks.lineFeeds |= std::uint64_t{lineFeeds} << (16 * part);
    masks.scanBytes |= std::uint64_t{codeMask<false, false>(bytes)}
                       << (16 * part);
    const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(equalTo(bytes, ' '), equalTo(bytes, '\t'))));
    masks.spacesAndTabs |= std::uint64_t{blanks} << (16 * part);
  }
#else
  const auto& special = kTables[false][false].has;
  for (unsigned i = 0; i < kBlockSize; ++i) {
    const auto c = static_cast<unsigned char>(block[i]);
    masks.lineFeeds |= std::uint64_t{c == '\n'} << i;
    masks.scanBytes |= std::uint64_t{special[c]} << i;
    masks.spacesAndTabs |= std::uint64_t{c == ' ' || c == '\t'} << i;
  }
#endif
  return masks;
}

namespace {

// Where the white space before `at` of `line` begins: any of JavaScript's,
// a CR or U+2028 that ends a line within it included.
std::size_t spaceBefore(std::string_view line, std::size_t at) {
  // Most often a printable ASCII byte comes before, or a space after one.
  std::size_t end = at;
  if (end > 0 && line[end - 1] == ' ') --end;
  if (end == 0 || (line[end - 1] > ' ' && static_cast<unsigned char>(line[end - 1]) < 0x80))
    return end;
  return trimSpaceEnd(line.substr(0, end)).size();
}

// Whether "/" at `at` of `line` begins a regular expression. The last code
// before it decides, past white space and the comments the walk met last;
// at the line's start, the last code before the line does. The state is
// still that of the line's start, its mode included.
bool slashStartsRegex(const ScanState& state, std::string_view line, std::size_t at,
                      const ScanWalk& walk) {
  std::size_t end = spaceBefore(line, at);
  if (end != 0 && end == walk.commentsTo) end = spaceBefore(line, walk.commentsFrom);
  const bool beganInCode = state.mode == ScanMode::Code;
  return end == 0 ? state.regexMayFollow
                  : regexMayFollow(line.substr(0, end), headMayBegin(state, beganInCode),
                                   followsDot(state, beganInCode));
}

// Where the regular expression whose body begins at `from` ends (its
// closing "/"), or npos when the line ends first: then the "/" was a
// division after all. Classes ("[...]") may hold "/" and escapes any byte.
std::size_t regexEnd(std::string_view line, std::size_t from) {
  bool inClass = false;
  for (std::size_t i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;
    } else if (terminatorLengthAt(line, i) != 0) {
      return LineScan::npos;
    } else if (inClass) {
      inClass = c != ']';
    } else if (c == '[') {
      inClass = true;
    } else if (c == '/') {
      return i;
    }
  }
  return LineScan::npos;
}

}  // namespace

void noteCommentsAtEnd(std::string_view line, const ScanWalk& walk, LineScan& scan) {
  const std::size_t end = std::min({scan.lineComment, scan.openComment, line.size()});
  if (spaceBefore(line, end) == walk.commentsTo) scan.commentsAtEnd = walk.commentsFrom;
}

void noteClosedComment(std::string_view line, std::size_t from, std::size_t to, ScanWalk& walk) {
  if (walk.commentsTo == LineScan::npos || spaceBefore(line, from) != walk.commentsTo)
    walk.commentsFrom = from;
  walk.commentsTo = to;
}

void walkSlash(const ScanState& state, std::string_view line, std::size_t at, ScanWalk& walk,
               LineScan& scan) {
  const std::size_t n = line.size();
  if (at + 1 < n && line[at + 1] == '/') {
    scan.lineComment = at;
    std::size_t length = 0;
    const std::size_t end = lineCommentEnd(line, at + 2, length);
    if (end != LineScan::npos) scan.restAt = end + length;
    walk.stopped = true;
  } else if (at + 1 < n && line[at + 1] == '*') {
    const std::size_t close = line.find(kCommentCloseMark, at + 2);
    if (close == std::string_view::npos) {
      scan.openComment = at;
      walk.mode = ScanMode::BlockComment;
      walk.stopped = true;
      return;
    }
    walk.resume = close + 2;
    noteClosedComment(line, at, close + 2, walk);
  } else if (slashStartsRegex(state, line, at, walk)) {
    const std::size_t end = regexEnd(line, at + 1);
    if (end != LineScan::npos) walk.resume = end + 1;
  }
}

std::size_t lastLineFeed(std::string_view text) {
  const char* const p = text.data();
  std::size_t end = text.size();
  for (; end >= kMaskWidth; end -= kMaskWidth) {
    const std::uint32_t hits = maskEqual(p + end - kMaskWidth, '\n');
    if (hits != 0) return end - kMaskWidth + static_cast<std::size_t>(31 - std::countl_zero(hits));
  }
  while (end > 0) {
    --end;
    if (p[end] == '\n') return end;
  }
  return std::string_view::npos;
}
