// The scanner's walk over the bytes it acts on in one line: shared, inline,
// by scanLine, which finds those bytes itself, and by the minify pass, which
// has them from finding its lines already.
#ifndef BREVEX_TEXTUTIL_SCAN_H_
#define BREVEX_TEXTUTIL_SCAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textutil.h"

// Where the walk over a line stands. `resume` is where bytes count again
// after an escape, a string, a regular expression or a closed "/* */";
// `escaped` is the last byte an escape took. The block comments met last,
// with only white space between them, lie from `commentsFrom` to
// `commentsTo` (0 for one that began on a line before).
struct ScanWalk {
  ScanMode mode = ScanMode::Code;
  std::size_t resume = 0;
  std::size_t escaped = LineScan::npos;
  std::size_t commentsFrom = LineScan::npos;
  std::size_t commentsTo = LineScan::npos;
  int parens = 0;
  int brackets = 0;
  bool stopped = false;  // at a line comment or a comment left open
};

// Sets scan.commentsAtEnd from the comments the walk met last.
void noteCommentsAtEnd(std::string_view line, const ScanWalk& walk, LineScan& scan);

// Notes a block comment from `from` to `to` closed on the line.
void noteClosedComment(std::string_view line, std::size_t from, std::size_t to, ScanWalk& walk);

// Takes the "/" at `at` of `line`, in code: a line comment or a block
// comment left open (the walk stops there), a closed block comment, a
// regular expression or a division.
void walkSlash(const ScanState& state, std::string_view line, std::size_t at, ScanWalk& walk,
               LineScan& scan);

// The string each quote opens in code; ScanMode::Code for other bytes.
struct StringOpeners {
  ScanMode mode[256] = {};
  constexpr StringOpeners() {
    mode[static_cast<unsigned char>('"')] = ScanMode::DoubleQuote;
    mode[static_cast<unsigned char>('\'')] = ScanMode::SingleQuote;
    mode[static_cast<unsigned char>('`')] = ScanMode::Template;
  }
  constexpr ScanMode operator[](char c) const {
    return mode[static_cast<unsigned char>(c)];
  }
};
inline constexpr StringOpeners kStringOpenedBy;

// Walks the scanner's bytes `hits` (bit i for byte base + i) of `line`.
template <bool AndAnd, bool Brackets>
[[gnu::always_inline]] inline void scanHits(ScanState& state,
                                            std::string_view line,
                                            std::size_t base,
                                            std::uint64_t hits, ScanWalk& walk,
                                            LineScan& scan) {
  const char* const p = line.data();
  const std::size_t n = line.size();
  for (; hits != 0; hits &= hits - 1) {
    const std::size_t i = base + static_cast<std::size_t>(std::countr_zero(hits));
    if (i < walk.resume) continue;
    const char c = p[i];
    if (c == '\\' && walk.mode != ScanMode::BlockComment) {
      // An escape, in code or in any string: the next byte counts for
      // nothing. One that ends the line continues a quoted string.
      if (i + 1 == n && walk.mode == ScanMode::Code) scan.endsWithBackslash = true;
      walk.resume = i + 2;
      walk.escaped = i + 1;
      continue;
    }
    switch (walk.mode) {
      case ScanMode::Code:
        break;
      case ScanMode::BlockComment:
        if (c == '/' && i >= 1 && p[i - 1] == '*') {
          walk.mode = ScanMode::Code;
          walk.resume = i + 1;
          noteClosedComment(line, 0, i + 1, walk);
        }
        continue;
      case ScanMode::Template:
        if (c == '`') {
          walk.mode = ScanMode::Code;
        } else if (c == '{' && i > 0 && p[i - 1] == '$' && walk.escaped != i - 1) {
          state.templateDepths.push_back(state.braceDepth);
          walk.mode = ScanMode::Code;
        }
        continue;
      case ScanMode::SingleQuote:
        if (c == '\'') walk.mode = ScanMode::Code;
        continue;
      case ScanMode::DoubleQuote:
        if (c == '"') walk.mode = ScanMode::Code;
        continue;
    }
    // A quote, the byte met most often in code, opens its string with one
    // look-up.
    if (const ScanMode opened = kStringOpenedBy[c]; opened != ScanMode::Code) {
      walk.mode = opened;
      continue;
    }
    switch (c) {
      case '{':
        openBlock(state);
        ++walk.brackets;
        break;
      case '}':
        if (endsSubstitution(state)) {
          state.templateDepths.pop_back();
          walk.mode = ScanMode::Template;
          break;
        }
        closeBlock(state);
        if (--walk.brackets < 0) scan.bracketsBalance = false;
        break;
      case '/':
        walkSlash(state, line, i, walk, scan);
        if (walk.stopped) return;
        break;
      case kAndAndBytes[0]:
        if (AndAnd && scan.andAnd == LineScan::npos && i >= 1 &&
            isAndAndAt(p, i - 1, n))
          scan.andAnd = i - 1;
        break;
      case '(':
        ++walk.parens;
        ++walk.brackets;
        break;
      case ')':
        if (walk.parens == 0) {
          scan.unbalancedParens = true;
        } else if (--walk.parens == 0 && scan.callEnd == LineScan::npos) {
          scan.callEnd = i;
        }
        if (--walk.brackets < 0) scan.bracketsBalance = false;
        break;
      case '[':
        ++walk.brackets;
        break;
      case ']':
        if (--walk.brackets < 0) scan.bracketsBalance = false;
        break;
      default:
        break;
    }
  }
}

// Ends the walk at the line's end and leaves the state there.
[[gnu::always_inline]] inline void finishScan(ScanState& state,
                                              std::string_view line,
                                              const ScanWalk& walk,
                                              LineScan& scan) {
  const std::size_t n = line.size();
  ScanMode mode = walk.mode;
  if (mode == ScanMode::SingleQuote || mode == ScanMode::DoubleQuote) {
    // A backslash before the line's end, or before a CR that ends it (CR
    // LF), continues a quoted string on the next line. One that the line
    // neither closes nor continues ends with the line, as broken code would.
    const bool continued =
        (n >= 1 && walk.escaped == n && line[n - 1] == '\\') ||
        (n >= 2 && walk.escaped == n - 1 && line[n - 1] == '\r' && line[n - 2] == '\\');
    if (!continued) mode = ScanMode::Code;
    scan.endsInString = true;
  } else if (mode == ScanMode::Template) {
    scan.endsInString = true;
  }
  scan.bracketsBalance = walk.brackets == 0 && scan.bracketsBalance;
  if (walk.commentsTo != LineScan::npos) [[unlikely]] noteCommentsAtEnd(line, walk, scan);
  state.mode = mode;
}

// scanLine without options, inline, for a line (not empty) whose scanner's
// bytes are known: `hitsAt(base)` gives those of the 64 bytes from `base`
// (bit i for byte base + i), none past the line's end.
template <typename HitsAt>
[[gnu::always_inline]] inline LineScan scanKnownLine(ScanState& state,
                                                     std::string_view line,
                                                     HitsAt hitsAt) {
  LineScan scan;
  ScanWalk walk{state.mode};
  std::size_t base = 0;
  do {
    scanHits<false, false>(state, line, base, hitsAt(base), walk, scan);
    base += kBlockSize;
  } while (base < line.size() && !walk.stopped);
  finishScan(state, line, walk, scan);
  return scan;
}

// scanLine without options, inline, for a line of at most 64 bytes whose
// scanner's bytes are known (bit i of `scanBytes` for byte i).
[[gnu::always_inline]] inline LineScan scanShortLine(ScanState& state,
                                                     std::string_view line,
                                                     std::uint64_t scanBytes) {
  LineScan scan;
  ScanWalk walk{state.mode};
  scanHits<false, false>(state, line, 0, scanBytes, walk, scan);
  finishScan(state, line, walk, scan);
  return scan;
}

#endif  // BREVEX_TEXTUTIL_SCAN_H_
