// The minify pass over a chunk of source, line by line, and the steps it
// takes for each kind of line. minify.cpp builds it for every processor and
// minify_avx2.cpp once more for processors with AVX2, BMI1 and BMI2: the
// same steps, in fewer instructions. Besides those two, only the tests and
// the fuzzers include this file, to hold the baseline build to the other.
#ifndef BREVEX_MINIFY_PASS_H_
#define BREVEX_MINIFY_PASS_H_

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "minify.h"
#include "textutil.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#ifdef BREVEX_HAVE_AVX2_VARIANT
// minifyChunk for processors with AVX2, BMI1 and BMI2 (see kUseAvx2).
std::size_t minifyChunkAvx2(MinifyState& state, std::string_view source,
                            bool atEnd);
#endif

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Copies the first and the last `Width` bytes of `n` (Width <= n <= 2 *
// Width) between buffers that do not overlap: two loads and two stores
// that together cover every byte.
template <std::size_t Width>
inline void copyHeadAndTail(char* to, const char* from, std::size_t n) {
  std::memcpy(to, from, Width);
  std::memcpy(to + n - Width, from + n - Width, Width);
}

// Copies `n` bytes between buffers that do not overlap. Most lines are
// shorter than 64 bytes: they take a few overlapping moves and no call.
inline void copyBytes(char* to, const char* from, std::size_t n) {
  if (n > 64) {
    std::memcpy(to, from, n);
  } else if (n > 32) {
    copyHeadAndTail<32>(to, from, n);
  } else if (n >= 16) {
    copyHeadAndTail<16>(to, from, n);
  } else if (n >= 8) {
    copyHeadAndTail<8>(to, from, n);
  } else if (n >= 4) {
    copyHeadAndTail<4>(to, from, n);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

[[gnu::noinline]] void growBytes(OutputBytes& out, std::size_t more) {
  reserveBytes(out, std::max(out.size + more, out.capacity * 2 + 256));
}

// Where the next `n` bytes go; they count once written and `size` moved.
inline char* roomFor(OutputBytes& out, std::size_t n) {
  if (out.size + n > out.capacity) growBytes(out, n);
  return out.data.get() + out.size;
}

inline void putBytes(OutputBytes& out, std::string_view text) {
  copyBytes(roomFor(out, text.size()), text.data(), text.size());
  out.size += text.size();
}

inline void putByte(OutputBytes& out, char c) {
  *roomFor(out, 1) = c;
  ++out.size;
}

bool isPrintableAscii(char c) {
  return static_cast<unsigned char>(c) > ' ' &&
         static_cast<unsigned char>(c) < 0x7F;
}

// A table of the bytes in `members`, looked up without a call.
struct ByteSet {
  bool has[256] = {};
  constexpr explicit ByteSet(std::string_view members) {
    for (char c : members) has[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator[](char c) const {
    return has[static_cast<unsigned char>(c)];
  }
};

constexpr ByteSet kOpenEndBytes(",[{(+-*/%=&|^!~?:<>.");
constexpr ByteSet kContinuationBytes(".?:,)]+-*/%&|^=<>([`");

// Last bytes that leave an expression unfinished: such a text goes on.
bool isOpenEndByte(char c) { return kOpenEndBytes[c]; }

bool isIdentifierByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80;
}

// First bytes that make the text before them part of the same expression.
bool isContinuationByte(char c) { return kContinuationBytes[c]; }

bool startsWithWord(std::string_view text, std::string_view word) {
  return startsWith(text, word) &&
         (text.size() == word.size() ||
          !isIdentifierByte(static_cast<unsigned char>(text[word.size()])));
}

// A text that can only go on the expression of the line before: it begins
// with a binary operator, a bracket or a template, "!=" or "!==", or one of
// the reserved words "in" and "instanceof".
bool continuesExpression(std::string_view text) {
  return isContinuationByte(text.front()) || startsWith(text, "!=") ||
         startsWithWord(text, "in") || startsWithWord(text, "instanceof");
}

bool isStyleLine(std::string_view text) {
  return !text.empty() && text[0] == 'c' &&
         (startsWith(text, "ctx.fillStyle") ||
          startsWith(text, "ctx.strokeStyle"));
}

// classifyLine, here where the pass can inline it.
inline LineKind kindOf(std::string_view text, bool endsOpen) {
  if (text.empty()) return LineKind::Other;
  switch (text[0]) {
    case '}':
      return text.size() == 1 ? LineKind::CloseBrace : LineKind::Other;
    case 'c':
    case 'l':
      break;
    default:
      return LineKind::Other;
  }
  const bool isConst = startsWith(text, "const ");
  if (!isConst && !startsWith(text, "let ")) return LineKind::Other;
  if (endsOpen || isOpenEndByte(text.back())) return LineKind::Other;
  // More than one statement on the line: merged, the statements after the
  // first ";" would become part of the declaration list. A ";" inside a
  // string also keeps the line apart, which is merely not shortened.
  if (std::memchr(text.data(), ';', text.size() - 1) != nullptr)
    return LineKind::Other;
  return isConst ? LineKind::Const : LineKind::Let;
}

// A line that begins with the logging call's name itself, not a longer name.
bool isLoggingCandidate(std::string_view line) {
  return startsWithWord(line, "console.log");
}

// The text is one complete call: its parentheses close for the first time
// at its last byte (or just before a final ";") and nothing is left open.
bool isWholeCall(std::string_view text, const LineScan& scan) {
  if (scan.unbalancedParens || scan.openComment != npos ||
      scan.endsInString || scan.endsWithBackslash || scan.callEnd == npos)
    return false;
  return scan.callEnd + 1 == text.size() ||
         (scan.callEnd + 2 == text.size() && text.back() == ';');
}

// The line cut before a trailing or unclosed comment, or the whole line.
std::string_view cutComment(std::string_view line, const LineScan& scan) {
  std::size_t end = std::min(scan.lineComment, scan.openComment);
  return end == npos ? line : trim(line.substr(0, end));
}

// Notes a line the health check must look at (see reportLines).
void noteReportLine(MinifyState& state, std::string_view text) {
  if (startsWith(text, "function ") ||
      (!state.varLineNoted && startsWith(text, "var "))) {
    state.varLineNoted = state.varLineNoted || text[0] == 'v';
    state.reportLines.push_back(state.outputLines.size);
  }
}

// Appends a whole line of the result. Merged runs are written piece by
// piece instead; they begin with "const ", "let " or "}".
inline void appendLine(MinifyState& state, std::string_view text) {
  if (!text.empty() && (text[0] == 'f' || text[0] == 'v'))
    noteReportLine(state, text);
  OutputBytes& out = state.outputLines;
  char* to = roomFor(out, text.size() + 1);
  copyBytes(to, text.data(), text.size());
  to[text.size()] = '\n';
  out.size += text.size() + 1;
}

// appendLine for a text that is followed by its LF in memory: one copy.
inline void appendLineAndLf(MinifyState& state, std::string_view text) {
  if (text[0] == 'f' || text[0] == 'v') noteReportLine(state, text);
  putBytes(state.outputLines, {text.data(), text.size() + 1});
}

// A text that began inside a string: written as it stands, never merged.
void acceptStringContent(MinifyState& state, std::string_view text) {
  if (state.pendingItems != 0) flushRun(state, state.previousKind);
  appendLine(state, text);
  state.previousKind = LineKind::Other;
}

// The held declaration went on to the next line after all: the run closes
// without it, and it is written exactly as it came.
[[gnu::noinline]] void releaseHeld(MinifyState& state) {
  state.outputLines.size = state.heldStart;
  --state.pendingItems;
  if (state.pendingItems != 0) flushRun(state, state.previousKind);
  state.pendingItems = 0;
  state.holding = false;
  appendLine(state, state.heldText);
  state.previousKind = LineKind::Other;
}

std::string_view keywordOf(LineKind kind) {
  switch (kind) {
    case LineKind::Const: return "const ";
    case LineKind::Let: return "let ";
    default: return "";
  }
}

// The part of a declaration or brace that goes into a merged line.
// `text` begins with the keyword of `kind`, space included.
std::string_view bodyOf(std::string_view text, LineKind kind) {
  std::string_view body = text.substr(keywordOf(kind).size());
  // Spaces and tabs are all the white space there usually is: the full
  // trim only when something else may be left at either end.
  while (!body.empty() && (body.front() == ' ' || body.front() == '\t'))
    body.remove_prefix(1);
  if (!body.empty() &&
      !(isPrintableAscii(body.front()) && isPrintableAscii(body.back())))
    body = trim(body);
  if (!body.empty() && body.back() == ';') body.remove_suffix(1);
  return body;
}

// The text "}": no keyword, no separator, and the body is the brace.
inline void addBraceToRun(MinifyState& state) {
  OutputBytes& out = state.outputLines;
  if (state.pendingItems == 0) state.runStart = out.size;
  putByte(out, '}');
  ++state.pendingItems;
  state.holding = false;
}

[[gnu::noinline]] void addDeclarationToRun(MinifyState& state, LineKind kind,
                                           std::string_view text) {
  OutputBytes& out = state.outputLines;
  const std::size_t itemStart = out.size;
  const std::string_view body = bodyOf(text, kind);
  // The keyword (or the comma) and the body, after one test for room.
  char* to = roomFor(out, keywordOf(kind).size() + body.size());
  if (state.pendingItems != 0) {
    *to++ = ',';
  } else {
    state.runStart = itemStart;
    if (kind == LineKind::Const) {
      std::memcpy(to, "const ", 6);
      to += 6;
    } else {
      std::memcpy(to, "let ", 4);
      to += 4;
    }
  }
  copyBytes(to, body.data(), body.size());
  out.size = static_cast<std::size_t>(to + body.size() - out.data.get());
  ++state.pendingItems;
  state.holding = text.back() != ';';
  if (state.holding) {
    state.heldStart = state.pendingItems == 1 ? state.runStart : itemStart;
    state.heldText.assign(text);
  }
}

// flushRun, here where the pass can inline it.
inline void closeRun(MinifyState& state, LineKind kind) {
  OutputBytes& out = state.outputLines;
  char* to = roomFor(out, 2);
  if (kind != LineKind::CloseBrace) *to++ = ';';
  *to++ = '\n';
  out.size = static_cast<std::size_t>(to - out.data.get());
  state.pendingItems = 0;
  state.holding = false;
}

[[gnu::noinline]] void appendStyleLine(MinifyState& state,
                                       std::string_view text) {
  appendLine(state, shortenColour(text));
}

// acceptLine, here where the pass can inline it: the common texts (a brace,
// a line copied as it is) take no call.
[[gnu::always_inline]] inline void acceptText(MinifyState& state, std::string_view text,
                       bool endsOpen) {
  if (state.holding && continuesExpression(text)) releaseHeld(state);
  const LineKind kind = kindOf(text, endsOpen);
  if (kind != state.previousKind && state.pendingItems != 0)
    closeRun(state, state.previousKind);
  if (kind == LineKind::Other) {
    if (isStyleLine(text))
      appendStyleLine(state, text);
    else
      appendLine(state, text);
  } else if (kind == LineKind::CloseBrace) {
    addBraceToRun(state);
  } else {
    addDeclarationToRun(state, kind, text);
  }
  state.previousKind = kind;
}

// Writes the "if " line `text` with the " && " at `andAnd` as "&&". An
// "if " line is never merged, never continues a held declaration and is
// not one the health check looks at: it closes the run in progress, if
// any, and is written.
void appendSqueezedIf(MinifyState& state, std::string_view text,
                      std::size_t andAnd) {
  if (state.pendingItems != 0) closeRun(state, state.previousKind);
  OutputBytes& out = state.outputLines;
  const std::size_t size = text.size() - 2;  // without the two spaces
  char* const to = roomFor(out, size + 1);
  copyBytes(to, text.data(), andAnd);
  to[andAnd] = '&';
  to[andAnd + 1] = '&';
  copyBytes(to + andAnd + 2, text.data() + andAnd + 4, size - andAnd - 2);
  to[size] = '\n';
  out.size += size + 1;
  state.previousKind = LineKind::Other;
}

// A line of code outside any string or comment.
[[gnu::noinline]] void minifyCode(MinifyState& state, std::string_view line) {
  const bool isIf = line[0] == 'i' && startsWith(line, "if ");
  const bool isLogging = line[0] == 'c' && isLoggingCandidate(line);
  const LineScan scan =
      scanLine(line, OpenString::None, ScanOptions{isIf, isLogging});
  std::string_view text = cutComment(line, scan);
  if (isLogging && isWholeCall(text, scan)) return;

  if (scan.openComment != npos) state.inBlockComment = true;
  state.openString = scan.carried;
  const bool endsOpen = scan.endsInString || scan.endsWithBackslash;
  if (isIf && scan.andAnd != npos && scan.andAnd + 4 <= text.size()) {
    appendSqueezedIf(state, text, scan.andAnd);
    return;
  }
  acceptText(state, text, endsOpen);
}

// Where the first " && " begins, or npos: found from its first "&", which
// is far rarer in a line than a space.
std::size_t findAndAnd(std::string_view line) {
  const char* const p = line.data();
  const std::size_t n = line.size();
  for (std::size_t i = 1; i + 2 < n; ++i) {
    const void* amp = std::memchr(p + i, '&', n - 2 - i);
    if (amp == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(amp) - p);
    if (p[i - 1] == ' ' && p[i + 1] == '&' && p[i + 2] == ' ') return i - 1;
  }
  return npos;
}

constexpr ByteSet kScanByteSet("\"'`\\/");

bool holdsScanByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return kScanByteSet[c]; });
}

// An "if " line that a scan would find nothing in: it holds no byte
// scanLine acts on, or (`quiet`) only strings that close on the line. All a
// scan could find is its first " && " in code, so that is looked for
// directly (minifyCode does the same through the scanner); one that comes
// after a string may lie inside it, and is left to the scanner.
void minifyPlainIf(MinifyState& state, std::string_view line, bool quiet) {
  const std::size_t andAnd = findAndAnd(line);
  if (andAnd == npos) {
    acceptText(state, line, false);
    return;
  }
  if (quiet && holdsScanByte(line.substr(0, andAnd))) {
    minifyCode(state, line);
    return;
  }
  appendSqueezedIf(state, line, andAnd);
}

// minifySourceLine (below) for every line but the commonest kinds: the
// same arguments, and the line is not empty.
[[gnu::always_inline]] inline void minifyOtherLine(MinifyState& state,
                                                   const char* text,
                                                   const char* end, bool plain,
                                                   bool endsWithLf, bool quiet) {
  std::string_view line{text, static_cast<std::size_t>(end - text)};
  // Other white space at either end is rare: only then the full trim.
  if (!isPrintableAscii(line.front()) || !isPrintableAscii(line.back())) {
    line = trim(line);
    if (line.empty()) return;
    endsWithLf = false;
  }
  if (!plain) {
    if (state.openString == OpenString::None && !state.inBlockComment) {
      // A line comment goes as a whole; a line that begins with neither
      // "/" nor "*" cannot begin with a comment's start or end.
      if (line[0] == '/' && line.size() >= 2 && line[1] == '/') return;
      if (line[0] != '/' && line[0] != '*') {
        minifyCode(state, line);
        return;
      }
    }
    minifyLine(state, line);
    return;
  }
  // From here on the line holds no byte that scanLine acts on.
  if (state.openString != OpenString::None) {
    // No quote or backslash: the string goes on past the line, and only a
    // template goes on to the next (minifyStringContent, without a scan).
    if (state.openString != OpenString::Template)
      state.openString = OpenString::None;
    acceptStringContent(state, line);
    return;
  }
  // Inside a block comment, a line with no "/" cannot end it: dropped.
  if (state.inBlockComment) return;
  switch (line[0]) {
    case 'i':
      // "if " lines are squeezed; any other, such as "in ...", may only
      // change a held declaration, which acceptLine looks after.
      if (startsWith(line, "if ")) {
        minifyPlainIf(state, line, quiet);
        return;
      }
      break;
    case 'c':
      if (isLoggingCandidate(line)) {
        minifyLine(state, line);
        return;
      }
      acceptText(state, line, false);
      return;
    case 'l':
    case '}':
      acceptText(state, line, false);
      return;
    default:
      break;
  }
  // Neither a declaration, a brace nor a style line: with no run open, it
  // is copied as it is.
  if (state.pendingItems != 0) {
    acceptText(state, line, false);
  } else {
    if (endsWithLf)
      appendLineAndLf(state, line);
    else
      appendLine(state, line);
    state.previousKind = LineKind::Other;
  }
}

// What the first byte of a plain line says, when no string or comment is
// open: kNotCopied for a byte that some rule looks at (console.log, const,
// let, "}", ctx. style lines) or that may be white space; kCopied for a
// line copied as it is; kNoted for one the health check must also note
// ("f", "v"); kCopiedWithoutAnd for one copied unless it holds a "&" (an
// "if " line may have its " && " squeezed).
enum CopyStart : std::uint8_t { kNotCopied, kCopied, kNoted, kCopiedWithoutAnd };
struct CopyStartTable {
  CopyStart kind[256] = {};
  constexpr CopyStartTable() {
    for (int c = '!'; c < 0x7F; ++c) kind[c] = kCopied;
    for (char c : {'c', 'l', '}'})
      kind[static_cast<unsigned char>(c)] = kNotCopied;
    kind[static_cast<unsigned char>('f')] = kNoted;
    kind[static_cast<unsigned char>('v')] = kNoted;
    kind[static_cast<unsigned char>('i')] = kCopiedWithoutAnd;
  }
};
constexpr CopyStartTable kCopyStart;

// True when the line from `text` to `end` may hold the byte `c`. With SSE2
// it reads 16 bytes at a time, up to 15 past `end`, which must be readable.
[[gnu::always_inline]] inline bool mayHold(const char* text, const char* end,
                                           char c) {
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi8(c);
  for (const char* p = text; p < end; p += 16) {
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted)));
    if (end - p < 16) hits &= (1u << (end - p)) - 1;
    if (hits != 0) return true;
  }
  return false;
#else
  return std::memchr(text, c, static_cast<std::size_t>(end - text)) != nullptr;
#endif
}

// Copies the `n` bytes at `text` (a line and its LF) to the end of the
// result. `Roomy` says 31 bytes past the LF may be read: a line of up to
// kShortLine bytes is then copied in fixed 32-byte moves, with no test for
// room (see kSpareRoom), the bytes past it being overwritten later.
template <bool Roomy>
inline void copyLineAndLf(OutputBytes& out, const char* text, std::size_t n) {
  if (Roomy && n <= kShortLine) [[likely]] {
    char* const to = out.data.get() + out.size;
    std::memcpy(to, text, 32);
    if (n > 32) std::memcpy(to + 32, text + 32, 32);
    out.size += n;
  } else {
    putBytes(out, {text, n});
  }
}

// Runs the pass over the line from `text` (its first byte that is not a
// space or tab) to `end` (its LF, or the end of the source), which is not
// empty: lines of spaces and tabs alone never get here. `plain` says
// a scan of the line would find nothing: it holds no byte that scanLine
// acts on, or (`quiet`, only when no string or comment is open) it holds
// only strings that close on the line and escapes within them or in code.
// The lines most sources are made of (copied as they are, alone or after a
// run of braces, and "}" itself) are done here; the rest by
// minifyOtherLine. `Roomy` as for copyLineAndLf.
template <bool Roomy>
[[gnu::always_inline]] inline void minifySourceLine(MinifyState& state,
                                                    const char* text,
                                                    const char* end, bool plain,
                                                    bool endsWithLf,
                                                    bool quiet) {
  if (state.openString != OpenString::None) {
    minifyOtherLine(state, text, end, plain, endsWithLf, quiet);
    return;
  }
  if (state.inBlockComment) {
    // A line with no "/" cannot end the comment: dropped.
    if (!plain) minifyOtherLine(state, text, end, plain, endsWithLf, quiet);
    return;
  }
  if (!plain) {
    // A line comment goes as a whole.
    if (!(text[0] == '/' && end - text >= 2 && text[1] == '/'))
      minifyOtherLine(state, text, end, plain, endsWithLf, quiet);
    return;
  }
  if (endsWithLf) {
    const CopyStart kind = kCopyStart.kind[static_cast<unsigned char>(*text)];
    if (kind != kNotCopied && isPrintableAscii(end[-1]) &&
        (state.pendingItems == 0 ||
         state.previousKind == LineKind::CloseBrace)) [[likely]] {
      // After braces the run closes first; nothing else can be held. An
      // "if " line would close it too, before its " && " is squeezed.
      if (state.pendingItems != 0) [[unlikely]]
        closeRun(state, LineKind::CloseBrace);
      const auto size = static_cast<std::size_t>(end - text);
      if (kind != kCopied) [[unlikely]] {
        if (kind == kNoted) {
          // Only the first "var " line counts.
          if (*text == 'f' || !state.varLineNoted)
            noteReportLine(state, {text, size});
        } else if (startsWith({text, size}, "if ") &&
                   (!Roomy || mayHold(text, end, '&'))) {
          minifyPlainIf(state, {text, size}, quiet);
          return;
        }
      }
      copyLineAndLf<Roomy>(state.outputLines, text, size + 1);
      state.previousKind = LineKind::Other;
      return;
    }
    if (*text == '}' && text + 1 == end && !state.holding) {
      if (state.pendingItems != 0 && state.previousKind != LineKind::CloseBrace)
        closeRun(state, state.previousKind);
      addBraceToRun(state);
      state.previousKind = LineKind::CloseBrace;
      return;
    }
  }
  minifyOtherLine(state, text, end, plain, endsWithLf, quiet);
}

// A walk over the scan bytes of a line from code, as scanLine would go.
struct QuietWalk {
  char open = 0;          // quote of the string the walk is in, or 0
  bool skipFirst = false;  // the first byte of the next block is escaped
};

// Walks the scan bytes `hits` (bit i for byte i) of the 64 bytes at `p`, in
// a line that ends at `end`. False at anything a scan would report: a
// comment in code, or a backslash that ends the line.
inline bool walkQuietly(const char* p, std::uint64_t hits, const char* end,
                        QuietWalk& walk) {
  if (walk.skipFirst) hits &= ~std::uint64_t{1};
  walk.skipFirst = false;
  char open = walk.open;
  while (hits != 0) {
    const auto i = static_cast<unsigned>(std::countr_zero(hits));
    hits &= hits - 1;
    const char c = p[i];
    if (c == '\\') {
      if (p + i + 1 == end) return false;
      // The escaped byte counts for nothing, in code and in strings.
      if (i == kBlockSize - 1)
        walk.skipFirst = true;
      else
        hits &= ~(std::uint64_t{2} << i);
    } else if (open != 0) {
      if (c == open) open = 0;
    } else if (c == '/') {
      if (p[i + 1] == '/' || p[i + 1] == '*') return false;
    } else {
      open = c;
    }
  }
  walk.open = open;
  return true;
}

// True when a scan of the line from `text` to `end`, its LF in the block
// at `block`, would find nothing from code (see minifySourceLine). Lines
// that began before the block before are left to the scanner.
inline bool scansQuietly(const char* block, const char* text, const char* end,
                         std::uint64_t scanBytes,
                         std::uint64_t previousScanBytes) {
  // The block's bytes up to the line's LF.
  std::uint64_t here =
      scanBytes & ((std::uint64_t{2} << (end - block)) - 1);
  QuietWalk walk;
  if (text >= block) {
    here &= ~std::uint64_t{0} << (text - block);
  } else {
    if (block - text > static_cast<std::ptrdiff_t>(kBlockSize)) return false;
    const char* const before = block - kBlockSize;
    if (!walkQuietly(before,
                     previousScanBytes & ~std::uint64_t{0} << (text - before),
                     end, walk))
      return false;
  }
  return walkQuietly(block, here, end, walk) && walk.open == 0;
}

// Moves on from the line that ends at the lowest bit of `lineFeeds` to
// the next, whose first text byte is the next in `firstText` (or, when not
// in this block, the next block's start, which stands for "not yet seen").
inline void nextLine(const char* block, const char*& text,
                     std::uint64_t& lineFeeds, std::uint64_t& firstText) {
  text = block + std::countr_zero(firstText);
  firstText &= firstText - 1;
  lineFeeds &= lineFeeds - 1;
}

// Runs the pass over every line that ends in the block at `block`, given
// the first text byte of the line in progress (`block` when not yet seen);
// returns that of the line in progress after the block. `Roomy` says 31
// bytes past the LF of any line that ends in the block can be read (see
// copyLineAndLf).
template <bool Roomy>
[[gnu::always_inline]] inline const char* minifyBlockLines(
    MinifyState& state, const char* block, const char* text,
    const LineMasks& masks, std::uint64_t previousScanBytes) {
  std::uint64_t lineFeeds = masks.lineFeeds;
  std::uint64_t firstText = masks.firstText;
  // Each line has one first text byte, at or before its LF, in the order
  // of the lines. One at the block's start is the same either way.
  if (text == block) {
    text = block + std::countr_zero(firstText);
    firstText &= firstText - 1;
  }
  while (lineFeeds != 0) {
    const int lf = std::countr_zero(lineFeeds);
    const bool plain = (masks.plainEnds >> lf & 1) != 0;
    const char* const end = block + lf;
    // Most lines with scan bytes hold only strings that close on the line.
    // Lines that begin with a comment's start or end, and those with white
    // space to trim at either end, are left to the full pass.
    const bool quiet = !plain && !state.inBlockComment &&
                       state.openString == OpenString::None && *text != '/' &&
                       *text != '*' && isPrintableAscii(*text) &&
                       isPrintableAscii(end[-1]) &&
                       scansQuietly(block, text, end, masks.scanBytes,
                                    previousScanBytes);
    minifySourceLine<Roomy>(state, text, end, plain || quiet, true, quiet);
    nextLine(block, text, lineFeeds, firstText);
  }
  return text;
}

// How the pass finds the lines of the blocks it walks: this one finds
// those of a batch of blocks at once, and hands out each block's in turn.
struct FindLinesByBatch {
  LineMasks found[kBatch];
  void findBatch(const char* data, std::size_t count, LineCarries& carries) {
    findLines(data, count, carries, found);
  }
  LineMasks linesOf(const char*, LineCarries&, std::size_t index) const {
    return found[index];
  }
};

// The target of the build that includes this file, when not the baseline.
#ifndef BREVEX_PASS_TARGET
#define BREVEX_PASS_TARGET
#endif

// What minifyChunk does: each build of the pass inlines it into its entry,
// with its own way of finding lines (see FindLinesByBatch).
template <typename Finder = FindLinesByBatch>
[[gnu::always_inline]] BREVEX_PASS_TARGET inline std::size_t minifyChunkBody(
    MinifyState& state, std::string_view source, bool atEnd) {
  const char* const begin = source.data();
  const std::size_t size = source.size();
  LineCarries carries;
  // The first text byte of the line in progress, or the start of the
  // block it is yet to be found in.
  const char* text = begin;
  std::uint64_t previousScanBytes = 0;
  Finder finder;
  std::size_t base = 0;
  while (size - base >= kBlockSize) {
    const std::size_t count = std::min((size - base) / kBlockSize, kBatch);
    finder.findBatch(begin + base, count, carries);
    // Short lines are copied untested from here to the batch's end: they
    // may go past the capacity, into the spare room (see kSpareRoom).
    roomFor(state.outputLines, 32);
    // A short line's fixed 32-byte moves read at most 31 bytes past its
    // LF: they lie in the source when 96 bytes from the block do.
    const std::size_t roomy =
        std::min(count, (size - base) / kBlockSize - 1);
    std::size_t i = 0;
    for (; i < roomy; ++i, base += kBlockSize) {
      const LineMasks masks = finder.linesOf(begin + base, carries, i);
      text = minifyBlockLines<true>(state, begin + base, text, masks,
                                    previousScanBytes);
      previousScanBytes = masks.scanBytes;
    }
    for (; i < count; ++i, base += kBlockSize) {
      const LineMasks masks = finder.linesOf(begin + base, carries, i);
      text = minifyBlockLines<false>(state, begin + base, text, masks,
                                     previousScanBytes);
      previousScanBytes = masks.scanBytes;
    }
  }
  if (base < size) {
    // The final short block, padded with zeros: bytes that are not scan
    // bytes, and text, which is no part of the source. The lines are found
    // in the copy, and their bytes read where they lie.
    char last[kBlockSize] = {};
    std::memcpy(last, begin + base, size - base);
    LineMasks lastLines;
    findLines(last, 1, carries, &lastLines);
    lastLines.firstText &= (std::uint64_t{1} << (size - base)) - 1;
    text = minifyBlockLines<false>(state, begin + base, text, lastLines,
                                   previousScanBytes);
  }
  const std::size_t lastLf = source.rfind('\n');
  std::size_t used = lastLf == std::string_view::npos ? 0 : lastLf + 1;
  if (atEnd && used < size) {
    if (text < begin + size)
      minifySourceLine<false>(state, text, begin + size, carries.plainSoFar,
                              false, false);
    used = size;
  }
  return used;
}

}  // namespace

#endif  // BREVEX_MINIFY_PASS_H_
