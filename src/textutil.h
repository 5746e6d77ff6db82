// Text helpers shared by the minify pass and the report: trimming, prefix
// tests and the scanner that tells code from strings and comments.
#ifndef BREVEX_TEXTUTIL_H_
#define BREVEX_TEXTUTIL_H_

#include <cstddef>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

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

// trim at one end only.
std::string_view trimStart(std::string_view text);
std::string_view trimEnd(std::string_view text);

// The comment marks, and the byte-order mark (U+FEFF), which JavaScript
// takes for white space.
inline constexpr std::string_view kLineCommentMark = "//";
inline constexpr std::string_view kCommentOpenMark = "/*";
inline constexpr std::string_view kCommentCloseMark = "*/";
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the code of `text` ends: before the white space, byte-order marks
// and closed block comments at its end; npos when a "*/" there closes no
// comment of `text` (one that began before it, or a regular expression that
// ends so). The comment marks are read as text: a "/*" inside a string or
// a regular expression may still be taken for one.
std::size_t codeEndOf(std::string_view text);

// `text` without the white space and byte-order marks at its end: both are
// white space to JavaScript (trim keeps byte-order marks).
std::string_view trimSpaceEnd(std::string_view text);

// True when `text` is at least as long as `prefix` and begins with it.
inline bool startsWith(std::string_view text, std::string_view prefix) {
  // memcmp for equality only: with a literal prefix the compiler compares
  // a few words in place instead of calling it.
  return text.size() >= prefix.size() &&
         std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The scanner's bytes: those that open or close a string, a template, a
// regular expression or a comment, that escape the byte after them, or that
// open or close a block. A line that holds none of them, begun in code,
// ends in code, with its blocks and the expression before it unchanged
// except through its last byte (see noteCodeEnd). Stage one finds them 64 at
// a time; every member has its own low four bits (see MemberTable).
inline constexpr std::string_view kScanBytes = "\"'`\\/{}";
// The bytes each option adds: the first byte of the " && " an "if " line's
// rule squeezes, and the brackets a declaration or logging call counts.
inline constexpr std::string_view kAndAndBytes = "&";
inline constexpr std::string_view kBracketBytes = "()[]";

// What the scanner is inside of where a line begins or ends.
enum class ScanMode : std::uint8_t {
  Code,
  BlockComment,
  Template,     // the text of a template literal, outside any ${ }
  SingleQuote,  // a quoted string continued by a backslash at a line end
  DoubleQuote,
};

// Everything the scanner carries from one line to the next.
struct ScanState {
  ScanMode mode = ScanMode::Code;
  // The last byte of code before the line (0 at the start), and whether a
  // "/" at the line's start begins a regular expression: it does where an
  // expression cannot have ended ("x =", "return"), and divides elsewhere.
  char lastByte = 0;
  bool regexMayFollow = true;
  // Blocks open in code, and the lowest that count has fallen to since the
  // health check last looked (it forgets the names of closed blocks).
  std::uint32_t braceDepth = 0;
  std::uint32_t lowestDepth = 0;
  // The block depth at each open "${": its "}" returns to the template.
  std::vector<std::uint32_t> templateDepths;
};

// What the scanner should look for besides strings and comments.
struct ScanOptions {
  bool findAndAnd = false;     // the first " && " in code
  bool countBrackets = false;  // parentheses, brackets and braces in code
};

// What one scan of a line found. Positions are byte offsets into the line;
// `npos` means "not found".
struct LineScan {
  static constexpr std::size_t npos = std::string_view::npos;
  std::size_t lineComment = npos;  // "//" in code: the line is cut here
  // Where that comment ends at a CR, U+2028 or U+2029 (which end it as an
  // LF would): the code after the terminator is a line of its own.
  std::size_t restAt = npos;
  std::size_t openComment = npos;  // "/*" in code that the line does not close
  std::size_t andAnd = npos;       // first " && " in code
  std::size_t callEnd = npos;      // ")" where parentheses first return to depth 0
  // Where the block comments closed at the end of the line's code begin
  // (before its white space and any line comment): where its code ends.
  // 0 for one that began on a line before.
  std::size_t commentsAtEnd = npos;
  bool unbalancedParens = false;   // a ")" in code with no "(" before it
  bool bracketsBalance = true;     // "(", "[" and "{" in code all close on the line
  bool endsInString = false;       // ends inside a string or template
  bool endsWithBackslash = false;  // ends with a lone backslash in code
};

// Scans one line (no LF in it) from `state`, which it moves on to the line's
// end. Strings, templates (nested through "${ }" to any depth), regular
// expressions (a "/" where an expression cannot have ended) and comments are
// told apart; a backslash escapes the byte after it. Scanning stops at a
// line comment or at a block comment that stays open.
LineScan scanLine(ScanState& state, std::string_view line, ScanOptions options);

// What a "/" after a byte of code does, by that byte: begins a regular
// expression (after punctuation where an expression cannot have ended),
// divides (after "]", a quote, a number), or depends on what comes before
// (a name may be a keyword such as "return"; "+" may be the end of "a++";
// ")" may close the head of an "if"; "." may end a spread's "...", which an
// expression follows; white space, or a "/" that may end a
// comment, is no code, and any byte from 0x80 on may be white space too).
struct SlashAfter {
  enum Kind : std::uint8_t { Division, Regex, Depends };
  Kind kind[256] = {};
  constexpr SlashAfter() {
    for (char c : std::string_view("(,=:[!&|?{};*%<>~^")) kind[static_cast<unsigned char>(c)] = Regex;
    for (int c = 0x80; c < 0x100; ++c) kind[c] = Depends;
    for (int c = 'a'; c <= 'z'; ++c) kind[c] = Depends;
    for (int c = 'A'; c <= 'Z'; ++c) kind[c] = Depends;
    for (char c : std::string_view("_$+-)./ \t\n\v\f\r")) kind[static_cast<unsigned char>(c)] = Depends;
  }
};
inline constexpr SlashAfter kSlashAfter;

// Notes `text` as the last code before the next line when its last byte
// alone does not say what a "/" there does (see noteCodeEnd).
void noteCodeEndThatDepends(ScanState& state, std::string_view text, bool beganInCode,
                            std::size_t commentsAtEnd);

// True when a "/" right after `code` (not empty) begins a regular
// expression rather than dividing: `code` ends with a keyword such as
// "return" or "typeof" (not a property name), with punctuation after
// which an expression cannot have ended ("(", "=", "&&", "..."; not "++"), or,
// when `headMayBegin`, with the ")" of an "if", "while", "for" or "with"
// head that begins it. `afterDot` says a "." ended the code before
// `code`: a word that begins it is then a property ("a." then "in / 2").
bool regexMayFollow(std::string_view code, bool headMayBegin, bool afterDot);

// Whether the head of an "if" or a loop may begin a line that `state` is
// at the start of: the line begins in code (`beganInCode`), and not after
// a "." ("o." then "if (b) / 2" calls a method named if).
inline bool headMayBegin(const ScanState& state, bool beganInCode) {
  return beganInCode && state.lastByte != '.';
}

// Whether a line that `state` is at the start of begins in code right
// after a "." that ended the code before it.
inline bool followsDot(const ScanState& state, bool beganInCode) {
  return beganInCode && state.lastByte == '.';
}

// Where a "//" comment that begins before `from` ends within `line`: at the
// first CR, U+2028 or U+2029, or npos. `length` gets the terminator's size.
std::size_t lineCommentEnd(std::string_view line, std::size_t from,
                           std::size_t& length);

// True for the bytes of names, numbers and keywords (any byte from 0x80 on
// may be part of a name).
inline bool isIdentifierByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80;
}

// The length of the white space that begins at `at` of `text`, or that
// ends just before `end`: a space, a tab, a line end or any other that
// JavaScript takes for white space (U+00A0, U+3000, U+FEFF and the like);
// 0 for none.
std::size_t whiteSpaceAt(std::string_view text, std::size_t at);
std::size_t whiteSpaceBefore(std::string_view text, std::size_t end);

// Where the first byte at or after `from` that is not a space or a tab
// lies in `text` (its size when there is none).
inline std::size_t skipSpacesAndTabs(std::string_view text, std::size_t from) {
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  return from;
}

// Where the first byte at or after `from` that is not white space lies in
// `text` (its size when there is none).
std::size_t skipOtherWhiteSpace(std::string_view text, std::size_t from);
inline std::size_t skipWhiteSpace(std::string_view text, std::size_t from) {
  from = skipSpacesAndTabs(text, from);
  // Most often a printable ASCII byte comes next.
  if (from == text.size() ||
      (static_cast<unsigned char>(text[from]) > ' ' && static_cast<unsigned char>(text[from]) < 0x80))
    return from;
  return skipOtherWhiteSpace(text, from);
}

// True when the byte before `end` of `text` is part of a name: a name
// byte, but for the UTF-8 of white space ("typeof" after U+00A0 stands
// alone).
inline bool isNameByteBefore(std::string_view text, std::size_t end) {
  const auto c = static_cast<unsigned char>(text[end - 1]);
  return c < 0x80 ? isIdentifierByte(c) : whiteSpaceBefore(text, end) == 0;
}

// True when `code` ends with a spread's "...": an expression follows it,
// and it makes no property of the name after it.
inline bool endsWithSpread(std::string_view code) { return code.ends_with("..."); }

// standsAsWord for a word after white space or a comment, which may stand
// between a "." and a name.
bool standsAfterSpace(std::string_view code, std::size_t start);

// True when the word that begins at `start` of `code` is a word of its own,
// as a keyword must be: not the end of a longer name, a property (".in",
// also with white space or closed comments after the ".") or a private name
// ("#new"). A spread's "..." and a number's "." ("1. in o") are no
// property's.
inline bool standsAsWord(std::string_view code, std::size_t start) {
  if (start == 0) return true;
  const auto before = static_cast<unsigned char>(code[start - 1]);
  if (isNameByteBefore(code, start) || before == '#' || before == '.') return false;
  return (before > ' ' && before != '/' && before < 0x80) || standsAfterSpace(code, start);
}

// True when `text` begins with `word` as a word of its own, not the start
// of a longer name.
inline bool startsWithWord(std::string_view text, std::string_view word) {
  if (!startsWith(text, word)) return false;
  if (text.size() == word.size()) return true;
  const auto next = static_cast<unsigned char>(text[word.size()]);
  return !isIdentifierByte(next) || (next >= 0x80 && whiteSpaceAt(text, word.size()) != 0);
}

// A "{" in code opens a block.
inline void openBlock(ScanState& state) { ++state.braceDepth; }

// True when a "}" in code ends the innermost "${ }", which began at this
// block depth, rather than a block.
inline bool endsSubstitution(const ScanState& state) {
  return !state.templateDepths.empty() && state.templateDepths.back() == state.braceDepth;
}

// A "}" in code, outside any "${ }", closes one (one too many is ignored).
inline void closeBlock(ScanState& state) {
  if (state.braceDepth == 0) return;
  --state.braceDepth;
  state.lowestDepth = std::min(state.lowestDepth, state.braceDepth);
}

// True when the " && " that the "if " rule squeezes begins at `at` of the
// `n` bytes at `p`: found from its first "&" (at + 1).
inline bool isAndAndAt(const char* p, std::size_t at, std::size_t n) {
  return at + 4 <= n && p[at] == ' ' && p[at + 1] == '&' && p[at + 2] == '&' &&
         p[at + 3] == ' ';
}

// Notes `text` (not empty, ending in code), what a scan kept of a line
// from its start, as the last code before the next line, for a "/" there.
// The block comments at its end, which the scan met, begin at
// `commentsAtEnd` (LineScan; npos for none): the code ends before them.
// `beganInCode` says the line began in code, not inside a string or
// template.
inline void noteCodeEnd(ScanState& state, std::string_view text, bool beganInCode,
                        std::size_t commentsAtEnd = LineScan::npos) {
  // A comment at the end ends with "/", whose kind depends.
  const char last = text.back();
  switch (kSlashAfter.kind[static_cast<unsigned char>(last)]) {
    case SlashAfter::Regex: state.regexMayFollow = true; break;
    case SlashAfter::Division: state.regexMayFollow = false; break;
    case SlashAfter::Depends:
      noteCodeEndThatDepends(state, text, beganInCode, commentsAtEnd);
      return;
  }
  state.lastByte = last;
}

// Where the last LF of `text` is, or npos: found 16 bytes at a time from
// the end, as a long line's bytes are all looked at each time more of it
// arrives.
std::size_t lastLineFeed(std::string_view text);

// Bytes looked at together by classifyBlock.
inline constexpr std::size_t kBlockSize = 64;

// Where the line feeds, the scanner's bytes (kScanBytes) and the spaces and
// tabs lie in a block: bit i of a mask stands for byte i.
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
