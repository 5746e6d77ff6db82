// Text helpers shared by the minify pass and the report: trimming, prefix
// tests and the scanner that tells code from strings and comments.
#ifndef BREVEX_TEXTUTIL_H_
#define BREVEX_TEXTUTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// GCC and Clang on x86-64 build variants of the hot loops for processors
// with AVX2, BMI1 and BMI2 beside the baseline code, and pick one at run
// time. The variants do exactly what the baseline code does.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BREVEX_HAVE_AVX2_VARIANT 1
#define BREVEX_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
// True when this processor runs the AVX2 variants.
extern const bool kUseAvx2;
#endif

// Removes leading and trailing Unicode white space (decoded as UTF-8; bytes
// that do not decode are never white space, and a byte-order mark is kept).
std::string_view trim(std::string_view text);

// True when `text` is at least as long as `prefix` and begins with it.
inline bool startsWith(std::string_view text, std::string_view prefix) {
  // memcmp for equality only: with a literal prefix the compiler compares
  // a few words in place instead of calling it.
  return text.size() >= prefix.size() &&
         std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A string that a line leaves open for the next one: a template literal, or
// a quoted string whose line ends with a backslash.
enum class OpenString : std::uint8_t { None, Template, SingleQuote, DoubleQuote };

// The quote that closes an open string, or 0 for None.
inline char quoteOf(OpenString s) {
  switch (s) {
    case OpenString::Template: return '`';
    case OpenString::SingleQuote: return '\'';
    case OpenString::DoubleQuote: return '"';
    case OpenString::None: break;
  }
  return 0;
}

// The string that `quote` (a backquote or a quote) opens.
inline OpenString openStringOf(char quote) {
  switch (quote) {
    case '`': return OpenString::Template;
    case '\'': return OpenString::SingleQuote;
    default: return OpenString::DoubleQuote;
  }
}

// What the scanner should look for besides strings and comments.
struct ScanOptions {
  bool findAndAnd = false;   // the first " && " in code
  bool countParens = false;  // where parentheses in code first return to depth 0
};

// What one scan of a line found. Positions are byte offsets into the line;
// `npos` means "not found".
struct LineScan {
  static constexpr std::size_t npos = std::string_view::npos;
  std::size_t lineComment = npos;   // "//" in code: the line is cut here
  std::size_t openComment = npos;   // "/*" in code that the line does not close
  std::size_t carriedEnd = npos;    // just past the quote that closes the string
                                    // the line began inside
  std::size_t andAnd = npos;        // first " && " in code
  std::size_t callEnd = npos;       // ")" where depth first returned to 0
  bool unbalancedParens = false;    // a ")" in code with no "(" before it
  bool endsInString = false;        // some string is still open at the end
  bool endsWithBackslash = false;   // the line ends with a lone backslash in code
  OpenString carried = OpenString::None;  // string that goes on to the next line
};

// Scans one line that begins in `start` (a string carried over from the line
// before, or code). Quotes ", ' and ` open strings that only the same quote
// closes; a backslash escapes the byte after it, in strings and in code;
// "/*" ... "*/" on one line is passed over. Scanning stops at a line comment
// or at a block comment that stays open.
LineScan scanLine(std::string_view line, OpenString start, ScanOptions options);

// Bytes looked at together by classifyBlock.
inline constexpr std::size_t kBlockSize = 64;

// Where the line feeds, the bytes that scanLine acts on in code (quotes,
// backslash and slash) and the spaces and tabs lie in a block: bit i of a
// mask stands for byte i. A line without any scan byte scans, from code, to
// an empty LineScan.
struct BlockMasks {
  std::uint64_t lineFeeds = 0;
  std::uint64_t scanBytes = 0;
  std::uint64_t spacesAndTabs = 0;
};

// Classifies the kBlockSize bytes at `block`, which must all be readable.
BlockMasks classifyBlock(const char* block);

// classifyBlock for `count` consecutive blocks from `data`, into `masks`;
// faster than one call a block (uses AVX2 where the processor has it).
void classifyBlocks(const char* data, std::size_t count, BlockMasks* masks);

// What the minify pass needs to know of the lines in a block: bit i of a
// mask stands for byte i. Lines that hold only spaces and tabs are left out.
struct LineMasks {
  std::uint64_t lineFeeds = 0;  // where the other lines end
  std::uint64_t firstText = 0;  // each line's first byte that is not a space or tab
  std::uint64_t plainEnds = 0;  // the LFs of lines that hold no scan byte
  std::uint64_t scanBytes = 0;
};

// What goes on from one block to the next while lines are found. A line's
// first text byte, and whether it holds any scan byte, are found for all
// lines of a block at once: an addition carries from each line's start
// through its spaces and tabs (or through the bytes that are neither scan
// bytes nor its LF) and stops at the byte sought. The carries out of a
// block go on into the next. A source begins at a line start.
struct LineCarries {
  std::uint64_t startsNext = 1;  // bit 0: the next block begins a line
  bool inIndentation = false;    // the line's indentation runs on
  bool plainSoFar = false;       // the line has had no scan byte so far
};

// The line masks of a block, from its block masks.
[[gnu::always_inline]] inline LineMasks findLines(const BlockMasks& block,
                                                  LineCarries& carries) {
  const std::uint64_t starts = block.lineFeeds << 1 | carries.startsNext;
  carries.startsNext = block.lineFeeds >> 63;
  // A carry into bit 0 comes only when the byte before was not an LF, so
  // bit 0 of `starts` is clear then and the carry can be or-ed in.
  const std::uint64_t indentSum =
      block.spacesAndTabs + (starts | std::uint64_t{carries.inIndentation});
  carries.inIndentation = indentSum < block.spacesAndTabs;
  const std::uint64_t plainBytes = ~(block.scanBytes | block.lineFeeds);
  const std::uint64_t plainSum =
      plainBytes + (starts | std::uint64_t{carries.plainSoFar});
  carries.plainSoFar = plainSum < plainBytes;
  // A line with nothing but spaces and tabs has its first text byte at its
  // LF: such lines leave nothing, and are left out.
  const std::uint64_t firstText = indentSum & ~block.spacesAndTabs;
  const std::uint64_t blankEnds = firstText & block.lineFeeds;
  const std::uint64_t lineFeeds = block.lineFeeds ^ blankEnds;
  return {lineFeeds, firstText ^ blankEnds, plainSum & lineFeeds,
          block.scanBytes};
}

// The line masks of `count` consecutive blocks from `data`, which must all
// be readable, into `lines` (uses AVX2 where the processor has it).
void findLines(const char* data, std::size_t count, LineCarries& carries,
               LineMasks* lines);

#endif  // BREVEX_TEXTUTIL_H_
