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

#include "bytemask.h"
#include "minify.h"
#include "textutil.h"
#include "textutil_scan.h"

#ifdef BREVEX_HAVE_AVX2_VARIANT
// minifyChunk for processors with AVX2, BMI1 and BMI2 (see kUseAvx2).
std::size_t minifyChunkAvx2(MinifyState& state, std::string_view source,
                            bool atEnd);
#endif

// The target of the build that includes this file, when not the baseline.
#ifndef BREVEX_PASS_TARGET
#define BREVEX_PASS_TARGET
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

constexpr bool isPrintableAscii(char c) {
  return static_cast<unsigned char>(c) > ' ' &&
         static_cast<unsigned char>(c) < 0x7F;
}

// What the rules look for at the start of a line: the comment marks that
// go (kLineCommentMark and the others beside it), the declarations that
// merge, the logging call that is dropped, the "if " line whose " && " is
// squeezed and the canvas style lines whose colour is shortened. The copy
// fast path's table is made from them.
constexpr std::string_view kConstWord = "const ";
constexpr std::string_view kLetWord = "let ";
constexpr std::string_view kLoggingCall = "console.log";
constexpr std::string_view kIfWord = "if ";
constexpr std::string_view kStyleWords[] = {"ctx.fillStyle", "ctx.strokeStyle"};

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
constexpr ByteSet kContinuationBytes(".?:,)]+-*/%&|^=<>([`{");

// Last bytes that leave an expression unfinished: such a text goes on.
bool isOpenEndByte(char c) { return kOpenEndBytes[c]; }

// First bytes that make the text before them part of the same expression.
bool isContinuationByte(char c) { return kContinuationBytes[c]; }

// A text that may go on the expression of the line before: it begins with
// a binary operator, a bracket or a template, "!=" or "!==", one of the
// reserved words "in", "instanceof" and "extends", or "{", the body of a
// function or class whose head the line before holds (braces on a line of
// their own). A ";" that ends the statement before it counts too: that
// statement is then written as it came, not closed a second time.
// `text` after the byte-order marks at its start. A byte-order mark is
// white space to JavaScript. trim keeps it, as the mark of the source's
// encoding, but a source joined from several files may hold one at the
// start of any line: what follows it decides.
std::string_view afterByteOrderMarks(std::string_view text) {
  while (startsWith(text, kByteOrderMark)) text = trimStart(text.substr(kByteOrderMark.size()));
  return text;
}

// A text of byte-order marks alone may go on as much as the next one.
bool continuesExpression(std::string_view text) {
  text = afterByteOrderMarks(text);
  if (text.empty()) return true;
  return isContinuationByte(text.front()) || text.front() == ';' || startsWith(text, "!=") ||
         startsWithWord(text, "in") || startsWithWord(text, "instanceof") ||
         startsWithWord(text, "extends");
}

// Reserved words that an expression cannot end with: a line that ends with
// one goes on ("const x = await" and "load()" on the next line).
constexpr std::string_view kOperatorWords[] = {"await", "typeof", "void",       "delete",
                                               "new",   "in",     "instanceof", "extends"};

// True when `text` ends with one of kOperatorWords, as a word of its own
// and not a property (".new") or a private name ("#in").
bool endsWithOperatorWord(std::string_view text) {
  if (!isIdentifierByte(static_cast<unsigned char>(text.back()))) return false;
  for (std::string_view word : kOperatorWords) {
    if (text.size() < word.size() || text.substr(text.size() - word.size()) != word) continue;
    return standsAsWord(text, text.size() - word.size());
  }
  return false;
}

// A line that begins with a canvas style's name, not a longer name.
bool isStyleLine(std::string_view text) {
  static_assert(kStyleWords[0][0] == kStyleWords[1][0]);
  return !text.empty() && text[0] == kStyleWords[0][0] &&
         (startsWithWord(text, kStyleWords[0]) || startsWithWord(text, kStyleWords[1]));
}

// True when what follows the keyword that ends at `from` is a name or a
// pattern, as in a declaration; "let = 2", "let (x)" and "let in o" use a
// variable or function named let instead.
[[gnu::noinline]] bool declaresSomething(std::string_view text, std::size_t from) {
  from = skipWhiteSpace(text, from);
  if (from == text.size()) return false;
  const std::string_view rest = text.substr(from);
  if (startsWithWord(rest, "in") || startsWithWord(rest, "instanceof")) return false;
  const char first = rest[0];
  return isIdentifierByte(static_cast<unsigned char>(first)) || first == '[' || first == '{' ||
         first == '\\';
}

// classifyLine, here where the pass can inline it.
inline LineKind kindOf(std::string_view text, bool endsOpen, bool unbalanced) {
  if (text.empty()) return LineKind::Other;
  if (text[0] == '}')
    return text.size() == 1 && !endsOpen ? LineKind::CloseBrace : LineKind::Other;
  if (text[0] != kConstWord[0] && text[0] != kLetWord[0]) return LineKind::Other;
  const bool isConst = startsWith(text, kConstWord);
  if (!isConst && !startsWith(text, kLetWord)) return LineKind::Other;
  if (!declaresSomething(text, (isConst ? kConstWord : kLetWord).size())) return LineKind::Other;
  // A declaration whose brackets stay open goes on past the line, even
  // when its last byte does not show it ("x = f(() => { if (a) return").
  if (endsOpen || unbalanced) return LineKind::Other;
  const std::string_view code = isPrintableAscii(text.back()) ? text : trimSpaceEnd(text);
  if (code.empty() || isOpenEndByte(code.back()) || endsWithOperatorWord(code))
    return LineKind::Other;
  // More than one statement on the line: merged, the statements after the
  // first ";" would become part of the declaration list. A ";" inside a
  // string also keeps the line apart, which is merely not shortened. So
  // does a lone CR, U+2028 or U+2029: JavaScript ends a line there too, as
  // it ends a line comment (found as lineCommentEnd finds them).
  std::size_t terminatorSize = 0;
  if (std::memchr(text.data(), ';', text.size() - 1) != nullptr ||
      lineCommentEnd(text, 0, terminatorSize) != npos)
    return LineKind::Other;
  return isConst ? LineKind::Const : LineKind::Let;
}

// A line that begins with the logging call's name itself, not a longer name.
bool isLoggingCandidate(std::string_view line) {
  return startsWithWord(line, kLoggingCall);
}

// The ways a line calls the logging function itself: at once, or through
// its "apply" or "call" methods. Another method ("console.log.restore()")
// or an assignment ("console.log = console.error") changes the program.
constexpr std::string_view kLoggingCallWays[] = {"", ".apply", ".call"};

// A logging candidate that calls the logging function (see
// kLoggingCallWays).
[[gnu::noinline]] bool callsLogging(std::string_view line) {
  const std::string_view after = line.substr(kLoggingCall.size());
  for (std::string_view way : kLoggingCallWays) {
    if (!startsWith(after, way)) continue;
    const std::size_t open = skipSpacesAndTabs(after, way.size());
    if (open < after.size() && after[open] == '(') return true;
  }
  return false;
}

// The text is one complete call: its parentheses close for the first time
// at its last byte (or just before a final ";"), nothing is left open, and
// no bracket or brace closes what the line did not open.
bool isWholeCall(std::string_view text, const LineScan& scan) {
  if (scan.unbalancedParens || !scan.bracketsBalance ||
      scan.openComment != npos || scan.endsInString || scan.endsWithBackslash ||
      scan.callEnd == npos)
    return false;
  return scan.callEnd + 1 == text.size() ||
         (scan.callEnd + 2 == text.size() && text.back() == ';');
}

// True when a statement may begin here: nothing was written yet, or the
// last text ended a statement or a block, outside any "${ }".
bool atStatementStart(const MinifyState& state) {
  const char last = state.scan.lastByte;
  return (last == 0 || last == ';' || last == '{' || last == '}') &&
         state.scan.templateDepths.empty();
}

// True when the last text written leaves an expression or a bracket open,
// so that the next one is part of it ("for (" then "let x"), not a
// statement: it ends with an operator, a "," or an open bracket other than
// a block's "{" (a ":" may end a case label).
bool followsOpenEnd(const MinifyState& state) {
  const char last = state.scan.lastByte;
  return isOpenEndByte(last) && last != '{' && last != ':';
}

// Counts the LFs of the chunk up to byte `to`, from where the count stood.
void countLinesTo(MinifyState& state, std::size_t to) {
  if (to <= state.linesCountedTo) return;
  const char* const p = state.chunk.data();
  state.linesBefore += static_cast<std::size_t>(
      std::count(p + state.linesCountedTo, p + to, '\n'));
  state.linesCountedTo = to;
}

// The source line (from 1) that the byte at `at` lies on, when the lines
// are counted (0 otherwise): counted only as far as the findings need.
std::size_t sourceLineOf(MinifyState& state, const char* at) {
  if (!state.countLines) return 0;
  const char* const p = state.chunk.data();
  if (at >= p && at <= p + state.chunk.size())
    countLinesTo(state, static_cast<std::size_t>(at - p));
  return state.linesBefore + 1;
}

// Notes a written line for the health check, at the block depth where it
// began. Most lines hold nothing it looks for.
inline void noteForReport(MinifyState& state, std::string_view text,
                          std::uint32_t depth, std::uint32_t& lowestDepth) {
  if (mayBeNoted(state.health, text))
    noteLine(state.health, text, depth, lowestDepth, sourceLineOf(state, text.data()));
}

// Where the byte at `at`, in the chunk the pass works on, lies in the source.
inline std::uint64_t sourceOffset(const MinifyState& state, const char* at) {
  return state.sourceTaken + static_cast<std::uint64_t>(at - state.chunk.data());
}

// Notes, for a source map, that the result goes on from here with the
// source's bytes from `source`.
[[gnu::noinline]] void notePiece(MinifyState& state, std::uint64_t source) {
  state.pieces->push_back({state.outputTaken + state.outputLines.size, source});
}

// notePiece for bytes of the chunk; copies made of them are noted by their
// callers.
inline void notePieceAt(MinifyState& state, const char* at) {
  if (state.pieces != nullptr && at >= state.chunk.data() &&
      at < state.chunk.data() + state.chunk.size())
    notePiece(state, sourceOffset(state, at));
}

// Forgets the pieces noted from byte `from` of outputLines on: those bytes
// are being written again.
void forgetPieces(MinifyState& state, std::size_t from) {
  if (state.pieces == nullptr) return;
  while (!state.pieces->empty() &&
         state.pieces->back().output >= state.outputTaken + from)
    state.pieces->pop_back();
}

// Appends a whole line of the result. Merged runs are written piece by
// piece instead.
inline void appendLine(MinifyState& state, std::string_view text) {
  notePieceAt(state, text.data());
  OutputBytes& out = state.outputLines;
  char* to = roomFor(out, text.size() + 1);
  copyBytes(to, text.data(), text.size());
  to[text.size()] = '\n';
  out.size += text.size() + 1;
}

// The held declaration went on to the next line after all: the run closes
// without it, and it is written exactly as it came.
[[gnu::noinline]] void releaseHeld(MinifyState& state) {
  state.outputLines.size = state.heldStart;
  forgetPieces(state, state.heldStart);
  --state.pendingItems;
  if (state.pendingItems != 0) flushRun(state, state.previousKind);
  state.pendingItems = 0;
  state.holding = false;
  if (state.pieces != nullptr) notePiece(state, state.heldSource);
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
  // Spaces and tabs are all the white space there usually is: the full
  // trim only when something else may be left at either end.
  std::string_view body = text.substr(skipSpacesAndTabs(text, keywordOf(kind).size()));
  if (!body.empty() &&
      !(isPrintableAscii(body.front()) && isPrintableAscii(body.back())))
    body = trim(body);
  if (!body.empty() && body.back() == ';') body.remove_suffix(1);
  return body;
}

// The text "}": no keyword, no separator, and the body is the brace.
inline void addBraceToRun(MinifyState& state, const char* brace) {
  OutputBytes& out = state.outputLines;
  if (state.pendingItems == 0) state.runStart = out.size;
  notePieceAt(state, brace);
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
  if (state.pendingItems == 0) notePieceAt(state, text.data());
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
  if (state.pieces != nullptr) {
    out.size = static_cast<std::size_t>(to - out.data.get());
    notePieceAt(state, body.data());
  }
  copyBytes(to, body.data(), body.size());
  out.size = static_cast<std::size_t>(to + body.size() - out.data.get());
  ++state.pendingItems;
  state.holding = text.back() != ';';
  if (state.holding) {
    state.heldStart = state.pendingItems == 1 ? state.runStart : itemStart;
    state.heldText.assign(text);
    if (state.pieces != nullptr) state.heldSource = sourceOffset(state, text.data());
  }
}

// flushRun, here where the pass can inline it.
inline void closeRun(MinifyState& state, LineKind kind) {
  OutputBytes& out = state.outputLines;
  char* to = roomFor(out, 2);
  if (kind != LineKind::CloseBrace) {
    // The ";" is now the last code before the next line. A line that notes
    // its own code does so after the run it closes.
    *to++ = ';';
    noteCodeEnd(state.scan, ";", true);
  }
  *to++ = '\n';
  out.size = static_cast<std::size_t>(to - out.data.get());
  state.pendingItems = 0;
  state.holding = false;
}


// Writes `text`, which is not merged, after the run in progress.
inline void appendOther(MinifyState& state, std::string_view text) {
  if (state.pendingItems != 0) closeRun(state, state.previousKind);
  appendLine(state, text);
  state.previousKind = LineKind::Other;
}

// Writes the held line (see MinifyState::lineHeld): as it came when the
// next text goes on with it, else its short form, if it has one.
[[gnu::noinline]] void releaseHeldLine(MinifyState& state, bool goesOn) {
  state.lineHeld = false;
  const std::string& line = goesOn ? state.heldLine : state.heldShortForm;
  if (line.empty()) return;
  if (state.pendingItems != 0) closeRun(state, state.previousKind);
  if (state.pieces != nullptr) notePiece(state, state.heldLineSource);
  appendOther(state, line);
}

// Settles what is held before `text`, the next text to be written: a held
// line or declaration that `text` goes on with is written as it came, and
// so is a logging call that began a body when `text` begins with a string;
// otherwise a held line is dropped or written in its short form, and the
// declaration stays.
[[gnu::noinline]] void settleHeld(MinifyState& state, std::string_view text) {
  if (state.lineHeld) {
    const std::string_view next = afterByteOrderMarks(text);
    const bool becomesDirective =
        state.heldAtBodyStart && (next.empty() || next.front() == '"' || next.front() == '\'');
    // What began a body with its ";" is gone on with by nothing.
    const bool mayGoOn = !state.heldAtBodyStart || state.heldLine.back() != ';';
    releaseHeldLine(state, becomesDirective || (mayGoOn && continuesExpression(text)));
    return;
  }
  if (state.holding && continuesExpression(text)) releaseHeld(state);
}

// Writes a style line with its colour shortened. One that may go on, with
// no ";" at its end, is held until the next text shows whether its value
// goes on ("+ alpha" on the next line would join the shorter colour).
[[gnu::noinline]] void appendStyleLine(MinifyState& state,
                                       std::string_view text) {
  std::string shortForm = shortenColour(text);
  if (shortForm == text) {
    appendLine(state, text);
  } else if (text.back() == ';') {
    notePieceAt(state, text.data());
    appendLine(state, shortForm);
  } else {
    state.lineHeld = true;
    state.heldAtBodyStart = false;
    state.heldLine.assign(text);
    state.heldShortForm = std::move(shortForm);
    if (state.pieces != nullptr) state.heldLineSource = sourceOffset(state, text.data());
  }
}

// acceptLine, here where the pass can inline it: the common texts (a brace,
// a line copied as it is) take no call.
[[gnu::always_inline]] inline void acceptText(MinifyState& state,
                                              std::string_view text,
                                              bool endsOpen, bool unbalanced) {
  if (state.holding || state.lineHeld) settleHeld(state, text);
  // A text that ends inside a "${ }" goes on with its template.
  const LineKind kind =
      kindOf(text, endsOpen || !state.scan.templateDepths.empty(), unbalanced);
  if (kind != state.previousKind && state.pendingItems != 0)
    closeRun(state, state.previousKind);
  if (kind == LineKind::Other) {
    // A style line inside an expression the text before it left open
    // ("f(" then "ctx.fillStyle = 'white'") hands its value on too.
    if (isStyleLine(text) && !unbalanced)
      appendStyleLine(state, text);
    else
      appendLine(state, text);
  } else if (kind == LineKind::CloseBrace) {
    addBraceToRun(state, text.data());
  } else {
    addDeclarationToRun(state, kind, text);
  }
  state.previousKind = kind;
}

// Writes the "if " line `text` with the " && " at `andAnd` as "&&". An
// "if " line is never merged and never continues what is held: it closes
// the run in progress, if any, and is written.
void appendSqueezedIf(MinifyState& state, std::string_view text,
                      std::size_t andAnd) {
  if (state.lineHeld) settleHeld(state, text);
  if (state.pendingItems != 0) closeRun(state, state.previousKind);
  OutputBytes& out = state.outputLines;
  const std::size_t size = text.size() - 2;  // without the two spaces
  if (state.pieces != nullptr) {
    // The "&&" maps to its own place, and so does what follows it.
    notePieceAt(state, text.data());
    state.pieces->push_back({state.outputTaken + out.size + andAnd,
                             sourceOffset(state, text.data() + andAnd + 1)});
    state.pieces->push_back({state.outputTaken + out.size + andAnd + 2,
                             sourceOffset(state, text.data() + andAnd + 4)});
  }
  char* const to = roomFor(out, size + 1);
  copyBytes(to, text.data(), andAnd);
  to[andAnd] = '&';
  to[andAnd + 1] = '&';
  copyBytes(to + andAnd + 2, text.data() + andAnd + 4, size - andAnd - 2);
  to[size] = '\n';
  out.size += size + 1;
  state.previousKind = LineKind::Other;
}

// The last line of `written`, whole lines each ending in LF, without its
// LF; empty when there is none.
std::string_view lastLineOf(std::string_view written) {
  if (written.size() < 2) return {};
  const std::size_t lf = written.rfind('\n', written.size() - 2);
  const std::size_t start = lf == npos ? 0 : lf + 1;
  return written.substr(start, written.size() - 1 - start);
}

// The last line written, without its LF, when no run is in progress after
// it (else empty): whole while it is in outputLines, its start once taken.
std::string_view lastWrittenLine(const MinifyState& state) {
  if (state.pendingItems != 0) return {};
  const std::string_view written = view(state.outputLines);
  return written.empty() ? std::string_view(state.lastTakenLine) : lastLineOf(written);
}

// How far back from its end the line written last is read for a
// directive: a string that begins before that is taken for one. Bounded, so
// that logging calls after one very long line do not each read all of it.
constexpr std::size_t kDirectiveReach = 4096;

// True when the last statement of `line`, a line written, may be a
// directive: a string alone, with its ";" or without, at the line's start
// or after a "{" or a ";" ("f() { 'use asm';"), comments around it
// included; a string that began on a line before (continued with a
// backslash) or too far back; or a ";" alone, which may end a directive
// on the line before. Never true of a line that goes on past its last
// statement's string.
bool mayEndDirective(std::string_view line) {
  const bool cut = line.size() > kDirectiveReach;
  if (cut) line.remove_prefix(line.size() - kDirectiveReach);
  std::size_t end = codeEndOf(line);
  if (end != npos && end != 0 && line[end - 1] == ';') end = codeEndOf(line.substr(0, end - 1));
  if (end == npos || end == 0) return true;
  const char quote = line[end - 1];
  if (quote != '"' && quote != '\'') return false;
  // The string's opening quote: the last one before its end that no
  // backslash escapes.
  for (std::size_t at = end - 1; at-- > 0;) {
    if (line[at] != quote) continue;
    std::size_t slashes = 0;
    while (slashes < at && line[at - 1 - slashes] == '\\') ++slashes;
    // Backslashes that run on before the part read: whether they escape
    // the quote is not known.
    if (cut && slashes == at) return true;
    if (slashes % 2 != 0) continue;
    const std::size_t before = codeEndOf(line.substr(0, at));
    return before == npos || before == 0 || line[before - 1] == '{' || line[before - 1] == ';';
  }
  return true;
}

// True when the statement written last may be a directive, so that the
// next one may still be part of the directives that begin a body (see
// mayEndDirective).
bool mayFollowDirective(const MinifyState& state) {
  if (state.pendingItems != 0) return false;
  std::string_view written = view(state.outputLines);
  if (written.empty()) return state.lastTakenEndsDirective;
  // The line's last kDirectiveReach bytes and its LF are all it reads, and
  // one byte more shows whether the line goes on before them.
  if (written.size() > kDirectiveReach + 2) written.remove_prefix(written.size() - kDirectiveReach - 2);
  const std::string_view line = lastLineOf(written);
  return !line.empty() && mayEndDirective(line);
}

// Drops a logging call that stands as a statement of its own. One without
// its ";" is held until the next text shows it was one. So is one after a
// "}", which may end an expression ("x = function () {}") that the next
// line would go on with once the call between them is gone, and one at the
// start of a body or of the source, or after a directive, where a string
// statement after it would become a directive once the call is gone ("use
// strict" would then apply).
void dropLogging(MinifyState& state, std::string_view text) {
  // A statement began here, so a held declaration or line has ended.
  if (state.lineHeld) settleHeld(state, text);
  state.holding = false;
  const bool closed = text.back() == ';';
  // What a "/" after the call is, whether the call is dropped or written:
  // the call's end decides, as for any code (the last code before it stays
  // the last byte, for the rules that look back past a dropped call).
  state.scan.regexMayFollow = regexMayFollow(text, false, false);
  const char last = state.scan.lastByte;
  const bool atBodyStart =
      last == 0 || last == '{' || (last == ';' && mayFollowDirective(state));
  if (closed && last != '}' && !atBodyStart) return;
  state.lineHeld = true;
  state.heldAtBodyStart = atBodyStart;
  state.heldLine.assign(text);
  state.heldShortForm.clear();
  if (state.pieces != nullptr) state.heldLineSource = sourceOffset(state, text.data());
}

// The text a scanned line leaves: cut before a comment, and without white
// space at its end unless that lies inside a string. A CR before the LF may
// go even there: JavaScript reads CR LF in a template as LF. Not after
// another CR, which ends a line of its own: CR CR LF is two line ends, and
// without the second CR the first would join the LF as one.
inline std::string_view keptText(std::string_view line, const LineScan& scan) {
  const std::size_t cut = std::min(scan.lineComment, scan.openComment);
  if (cut != npos) return trimEnd(line.substr(0, cut));
  if (!scan.endsInString)
    return isPrintableAscii(line.back()) ? line : trimEnd(line);
  const std::size_t n = line.size();
  if (n != 0 && line[n - 1] == '\r' && (n == 1 || line[n - 2] != '\r')) line.remove_suffix(1);
  return line;
}

// Where a line of code begins: its block depth, and the lowest depth since
// the last function line (the health check counts closed blocks from a
// function line's start, so a function line starts that count again).
struct LineStart {
  std::uint32_t depth = 0;
  std::uint32_t lowest = 0;
};

inline LineStart startLine(MinifyState& state, std::string_view line) {
  const LineStart start{state.scan.braceDepth, state.scan.lowestDepth};
  if (line[0] == 'f' && startsWith(line, "function "))
    state.scan.lowestDepth = start.depth;
  return start;
}

// An "if " line, whose first " && " in code the rules squeeze.
inline bool isIfLine(std::string_view line) {
  return line[0] == kIfWord[0] && startsWith(line, kIfWord);
}

// What the scanner must look for in a line besides strings and comments:
// the " && " of an "if " line, the parentheses of a logging call and the
// brackets of a declaration.
inline ScanOptions optionsFor(std::string_view line) {
  static_assert(kConstWord[0] == kLoggingCall[0]);
  switch (line[0]) {
    case kIfWord[0]:
      return {isIfLine(line), false};
    case kConstWord[0]:
      return {false, startsWith(line, kConstWord) || isLoggingCandidate(line)};
    case kLetWord[0]:
      return {false, startsWith(line, kLetWord)};
    default:
      return {};
  }
}

// Runs the rules over a line of code that begins with no comment, once
// scanned (`scan`) from `start`. Returns where the line goes on as a line
// of its own, after a line comment ended by a CR, U+2028 or U+2029, or npos.
[[gnu::noinline]] std::size_t finishCodeLine(MinifyState& state,
                                             std::string_view line,
                                             const LineScan& scan,
                                             LineStart start,
                                             bool startsStatement,
                                             bool insideExpression) {
  const std::string_view text = keptText(line, scan);
  // A line that began "function " but is not written as a function line
  // ("function // c") is no report line: blocks it did not close count on.
  if (!startsWith(text, "function "))
    state.scan.lowestDepth = std::min(state.scan.lowestDepth, start.lowest);
  if (text.empty()) return scan.restAt;
  if (startsStatement && line[0] == 'c' && isLoggingCandidate(line) &&
      isWholeCall(text, scan) && callsLogging(line)) {
    dropLogging(state, text);
    return scan.restAt;
  }
  noteForReport(state, text, start.depth, start.lowest);
  if (scan.andAnd != npos && scan.andAnd + 4 <= text.size()) {
    appendSqueezedIf(state, text, scan.andAnd);
  } else {
    // A declaration inside an expression stands apart as one whose
    // brackets stay open does.
    acceptText(state, text, scan.endsInString || scan.endsWithBackslash,
               !scan.bracketsBalance || insideExpression);
  }
  if (!scan.endsInString) noteCodeEnd(state.scan, text, true, scan.commentsAtEnd);
  return scan.restAt;
}

// True when the value of a style line would also be the value of what the
// text before it left open: after a ":" (of a key or a "? :", not of a
// "case" or "default" label) or inside a "${ }".
bool styleValueGoesOn(const MinifyState& state) {
  if (!state.scan.templateDepths.empty()) return true;
  if (state.scan.lastByte != ':') return false;
  const std::string_view label = lastWrittenLine(state);
  return !startsWithWord(label, "case") && !startsWithWord(label, "default");
}

// Runs the rules over a line of code that begins with no comment (trimmed
// at its start, not empty). Returns as finishCodeLine.
std::size_t minifyCodeText(MinifyState& state, std::string_view line) {
  const LineStart start = startLine(state, line);
  const bool startsStatement = atStatementStart(state);
  // Only a declaration or a style line can be kept apart by it.
  const bool insideExpression =
      (line[0] == kConstWord[0] || line[0] == kLetWord[0]) &&
      (followsOpenEnd(state) || (isStyleLine(line) && styleValueGoesOn(state)));
  const LineScan scan = scanLine(state.scan, line, optionsFor(line));
  return finishCodeLine(state, line, scan, start, startsStatement, insideExpression);
}

// A line that begins in code, from its first byte that is not a space or
// tab to its end (LF excluded). A comment at its start goes, and what
// follows the comment's end is a line of its own.
[[gnu::noinline]] void minifyCodeLine(MinifyState& state,
                                      std::string_view line) {
  for (;;) {
    // Indentation other than spaces and tabs is rare.
    if (line.empty() || !isPrintableAscii(line[0])) line = trimStart(line);
    if (line.empty()) return;
    std::size_t next;
    if (startsWith(line, kLineCommentMark)) {
      std::size_t length = 0;
      next = lineCommentEnd(line, kLineCommentMark.size(), length);
      if (next == npos) return;
      next += length;
    } else if (startsWith(line, kCommentOpenMark)) {
      next = line.find(kCommentCloseMark, kCommentOpenMark.size());
      if (next == npos) {
        state.scan.mode = ScanMode::BlockComment;
        return;
      }
      next += kCommentCloseMark.size();
    } else {
      next = minifyCodeText(state, line);
      if (next == npos) return;
    }
    line.remove_prefix(next);
  }
}

// A line that begins inside a template or a continued string: written
// exactly as it stands up to where the string ends, then as code.
[[gnu::noinline]] void minifyStringLine(MinifyState& state,
                                        std::string_view line) {
  const LineScan scan = scanLine(state.scan, line, ScanOptions{});
  const std::string_view text = keptText(line, scan);
  if (state.lineHeld) settleHeld(state, text);
  appendOther(state, text);
  if (!scan.endsInString) noteCodeEnd(state.scan, text, false, scan.commentsAtEnd);
  if (scan.restAt != npos) minifyCodeLine(state, line.substr(scan.restAt));
}

// Where the first "*/" at or after `from` begins, or npos. Found from its
// "/": a comment holds far more "*" than "/".
std::size_t findCommentEnd(std::string_view text, std::size_t from) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  for (std::size_t i = from + 1; i < n; ++i) {
    const void* slash = std::memchr(p + i, '/', n - i);
    if (slash == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(slash) - p);
    if (p[i - 1] == '*') return i - 1;
  }
  return npos;
}

// Just past the last LF of `source` at or after `from`, or `from`.
std::size_t afterLastLf(std::string_view source, std::size_t from) {
  const std::size_t lf = lastLineFeed(source);
  return lf == npos || lf < from ? from : lf + 1;
}

// The source from `pos`, a line start, while the scanner is inside a block
// comment, a template or a continued string: a comment is passed over to
// its end, wherever that is; string lines go one by one, blank ones too.
// Returns where code begins again (a line start, or just past a comment's
// end), or, while still inside, how far the source was used.
std::size_t minifyInside(MinifyState& state, std::string_view source,
                         std::size_t pos, bool atEnd) {
  while (state.scan.mode != ScanMode::Code && pos < source.size()) {
    if (state.scan.mode == ScanMode::BlockComment) {
      const std::size_t close = findCommentEnd(source, pos);
      if (close == npos) return atEnd ? source.size() : afterLastLf(source, pos);
      state.scan.mode = ScanMode::Code;
      return close + 2;
    }
    std::size_t lf = source.find('\n', pos);
    if (lf == npos) {
      if (!atEnd) return pos;
      lf = source.size();
    }
    minifyStringLine(state, source.substr(pos, lf - pos));
    pos = std::min(lf + 1, source.size());
  }
  return pos;
}

// What the first byte of a line of code says, from the rules' own words:
// kNotCopied for a byte that may begin a comment mark or white space;
// kWords for one that begins a declaration, the logging call or a style
// line (see copyStartOf); kNoted for one that the health check may look at
// or that begins an "if " line; kBrace for a "}"; kCopied for a line copied
// as it is when nothing else applies.
enum CopyStart : std::uint8_t { kNotCopied, kCopied, kNoted, kBrace, kWords };
struct CopyStartTable {
  CopyStart kind[256] = {};
  constexpr void set(char c, CopyStart what) { kind[static_cast<unsigned char>(c)] = what; }
  constexpr CopyStartTable() {
    for (int c = 0; c < 256; ++c)
      if (isPrintableAscii(static_cast<char>(c))) kind[c] = kCopied;
    for (std::string_view mark : {kLineCommentMark, kCommentOpenMark}) set(mark[0], kNotCopied);
    for (std::string_view word : {kConstWord, kLetWord, kLoggingCall, kStyleWords[0], kStyleWords[1]})
      set(word[0], kWords);
    for (int c = 0; c < 256; ++c)
      if (isNotedStart(static_cast<char>(c))) kind[c] = kNoted;
    set(kIfWord[0], kNoted);
    set('}', kBrace);
  }
};
constexpr CopyStartTable kCopyStart;

// The kind of a line by its first byte, and for a kWords byte by the words
// the rules look for (never kWords): those the scanner is asked to count
// brackets for (declarations, logging calls), and canvas style lines.
inline CopyStart copyStartOf(std::string_view line) {
  const CopyStart kind = kCopyStart.kind[static_cast<unsigned char>(line[0])];
  if (kind != kWords) return kind;
  return optionsFor(line).countBrackets || isStyleLine(line) ? kNotCopied : kCopied;
}

// True when the line from `text` to `end` may hold the byte `c`. It reads
// 16 bytes at a time, up to 15 past `end`, which must be readable.
[[gnu::always_inline]] inline bool mayHold(const char* text, const char* end,
                                           char c) {
  for (const char* p = text; p < end; p += kMaskWidth) {
    std::uint32_t hits = maskEqual(p, c);
    if (end - p < static_cast<std::ptrdiff_t>(kMaskWidth)) hits &= (1u << (end - p)) - 1;
    if (hits != 0) return true;
  }
  return false;
}

// Where the first " && " begins, or npos: found from its first "&", which
// is far rarer in a line than a space.
std::size_t findAndAnd(std::string_view line) {
  const char* const p = line.data();
  const std::size_t n = line.size();
  for (std::size_t i = 1; i + 2 < n; ++i) {
    const void* amp = std::memchr(p + i, kAndAndBytes[0], n - 2 - i);
    if (amp == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(amp) - p);
    if (isAndAndAt(p, i - 1, n)) return i - 1;
  }
  return npos;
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

// True when a scan found nothing that changes the line, and its last byte
// ends its code: no comment at its end, and it ends in code.
inline bool isQuiet(const LineScan& scan) {
  return scan.lineComment == npos && scan.openComment == npos &&
         scan.commentsAtEnd == npos && !scan.endsInString && !scan.endsWithBackslash;
}

// Blocks whose scanner's bytes the walk keeps: a line that begins in one
// of them, and ends in the last, is scanned from them.
constexpr std::size_t kRecentBlocks = 4;

// The number of the block at `block`, whose scanner's bytes lie at that
// number modulo kRecentBlocks in the ring of the recent blocks: the blocks
// of a walk lie 64 bytes apart, so their addresses over 64 count them.
inline std::size_t blockNumber(const char* block) {
  return reinterpret_cast<std::uintptr_t>(block) / kBlockSize;
}

// scanLine without options for a line longer than 64 bytes that begins in
// one of the blocks walked last and ends in the one at `block`: `recent`
// holds their scanner's bytes (see blockNumber).
[[gnu::noinline]] LineScan scanRecentLine(ScanState& state,
                                          std::string_view line,
                                          const std::uint64_t* recent,
                                          const char* block) {
  const auto back = static_cast<std::size_t>(
      block + kBlockSize - 1 - line.data()) / kBlockSize;
  const std::size_t first = blockNumber(block) - back;
  const auto shift = static_cast<unsigned>(
      line.data() - (block - back * kBlockSize));
  return scanKnownLine(state, line, [=](std::size_t base) {
    const std::size_t at = first + base / kBlockSize;
    // The next block's bits join at 64 - shift: the shift by 1 and then
    // by 63 - shift leaves none when shift is 0.
    std::uint64_t hits =
        recent[at % kRecentBlocks] >> shift |
        recent[(at + 1) % kRecentBlocks] << 1 << (kBlockSize - 1 - shift);
    const std::size_t left = line.size() - base;
    if (left < kBlockSize) hits &= (std::uint64_t{1} << left) - 1;
    return hits;
  });
}

// True when nothing is held that a line could settle, but for a run of
// braces, which merely closes before it: no declaration, no logging call.
inline bool onlyBracesHeld(const MinifyState& state) {
  return (state.pendingItems == 0 || state.previousKind == LineKind::CloseBrace) &&
         !state.lineHeld;
}

// True when the rules leave the line from `text` to its LF at `end` as it
// is, whatever it holds between its ends: no rule looks at a line that
// begins with a kCopied byte and ends in a printable one, and there is no
// declaration or logging call held that it could settle (a run of braces
// merely closes before it).
inline bool leftAsItIs(const MinifyState& state, const char* text,
                       const char* end) {
  return kCopyStart.kind[static_cast<unsigned char>(*text)] == kCopied &&
         isPrintableAscii(end[-1]) && onlyBracesHeld(state);
}

// Writes a line that ends in code and is left as it is (see leftAsItIs),
// with the LF at `end`, after the run of braces before it, if any.
// `Roomy` as for copyLineAndLf.
template <bool Roomy>
inline void copyLeftAsItIs(MinifyState& state, const char* text,
                           const char* end) {
  if (state.pendingItems != 0) closeRun(state, LineKind::CloseBrace);
  const auto size = static_cast<std::size_t>(end - text);
  noteCodeEnd(state.scan, {text, size}, true);
  if (state.pieces != nullptr) [[unlikely]] notePieceAt(state, text);
  copyLineAndLf<Roomy>(state.outputLines, text, size + 1);
}

// Runs the pass over the line from `text` (its first byte that is not a
// space or tab) to `end` (its LF, or the end of the source), which begins
// in code and is not empty: lines of spaces and tabs alone never get here.
// `plain` says the line holds none of the scanner's bytes: it stays in
// code, and no string, comment or block can begin or end in it. Other
// lines are scanned, with `scanBytes` (the scanner's bytes, bit i for byte
// i) when `known`, else from those of the `recent` blocks (see
// minifyBlockLines) when it began in one. The lines most sources are made
// of, whatever the scan finds in them changes nothing, are copied here as
// they are (alone, or after a run of braces; a CR before the LF goes, as
// trailing white space does), and a lone "}" joins the run of braces;
// every other line goes through the rules in full. True when the line
// leaves code (a block comment, a template or a continued string goes on
// past it). `Roomy` as for copyLineAndLf.
template <bool Roomy>
[[gnu::always_inline]] inline bool minifySourceLine(
    MinifyState& state, const char* text, const char* end, bool plain,
    bool endsWithLf, bool known, std::uint64_t scanBytes,
    const std::uint64_t* recent, const char* block) {
  const auto size = static_cast<std::size_t>(end - text);
  const std::string_view line{text, size};
  const CopyStart kind = copyStartOf(line);
  // A copied line's first byte is printable, so `kept` is never empty.
  const std::size_t keptSize = size - (end[-1] == '\r');
  if (kind == kNotCopied || !endsWithLf || !isPrintableAscii(text[keptSize - 1])) {
    minifyCodeLine(state, line);
    return state.scan.mode != ScanMode::Code;
  }
  const std::string_view kept{text, keptSize};
  // A logging call is never copied: no line here can be dropped as one.
  constexpr bool startsStatement = false;
  // A lone "}" that ends no "${ }" closes a block, all a scan of it would
  // do, and joins the run of braces.
  if (kind == kBrace && keptSize == 1 && !endsSubstitution(state.scan) &&
      onlyBracesHeld(state)) {
    closeBlock(state.scan);
    acceptText(state, kept, false, false);
    noteCodeEnd(state.scan, kept, true);
    return false;
  }
  LineStart start = startLine(state, line);
  std::size_t andAnd = npos;  // of an "if " line, once scanned
  if (!plain) {
    // The " && " of an "if " line needs its "&" bytes too; with none in
    // the line, the scanner's bytes alone are all the scan acts on.
    const bool findAndAnd = isIfLine(line) &&
                            (!Roomy || mayHold(text, end, kAndAndBytes[0]));
    const LineScan scan =
        findAndAnd ? scanLine(state.scan, line, ScanOptions{true, false})
        : known    ? scanShortLine(state.scan, line, scanBytes)
        : recent != nullptr && text >= block - (kRecentBlocks - 1) * kBlockSize
            ? scanRecentLine(state.scan, line, recent, block)
            : scanLine(state.scan, line, ScanOptions{});
    if (!isQuiet(scan) || !onlyBracesHeld(state)) [[unlikely]] {
      const std::size_t rest =
          finishCodeLine(state, line, scan, start, startsStatement, false);
      if (rest != npos) minifyCodeLine(state, line.substr(rest));
      return state.scan.mode != ScanMode::Code;
    }
    andAnd = scan.andAnd;
  }
  // The line stays as it is, copied: the rules treat a line that begins
  // with "}", other than a lone "}", as they treat a copied one.
  if (onlyBracesHeld(state)) [[likely]] {
    // After braces the run closes first; nothing else can be held. An
    // "if " line would close it too, before its " && " is squeezed.
    if (state.pendingItems != 0) [[unlikely]]
      closeRun(state, LineKind::CloseBrace);
    noteCodeEnd(state.scan, kept, true);
    if (kind == kNoted) [[unlikely]] {
      noteForReport(state, kept, start.depth, start.lowest);
      if (isIfLine(line)) {
        // With nothing to scan, the first " && " of the line is in code.
        if (plain && (!Roomy || mayHold(text, end, kAndAndBytes[0]))) andAnd = findAndAnd(line);
        if (andAnd != npos && andAnd + 4 <= keptSize) {
          appendSqueezedIf(state, kept, andAnd);
          return false;
        }
      }
    }
    if (state.pieces != nullptr) [[unlikely]] notePieceAt(state, text);
    // The LF is copied with the line; one after a CR takes its place.
    copyLineAndLf<Roomy>(state.outputLines, text, keptSize + 1);
    state.outputLines.data[state.outputLines.size - 1] = '\n';
    state.previousKind = LineKind::Other;
    return false;
  }
  // Plain, after a run of declarations or a held logging call: all of it is
  // code, so the first " && " of an "if " line is in code.
  LineScan plainScan;
  if (isIfLine(line)) plainScan.andAnd = findAndAnd(line);
  finishCodeLine(state, line, plainScan, start, startsStatement, false);
  return false;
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

// True when the line from `text` to its LF at `end` is one "//" comment
// to its end (a CR there ends it too): it leaves nothing and changes
// nothing.
inline bool isWholeLineComment(const char* text, const char* end) {
  const auto keptSize = static_cast<std::size_t>(end - text) - (end[-1] == '\r');
  std::size_t terminator = 0;
  return startsWith({text, keptSize}, kLineCommentMark) &&
         lineCommentEnd({text, keptSize}, kLineCommentMark.size(), terminator) == npos;
}

// Runs the pass over every line that ends in the block at `block`, given
// the first text byte of the line in progress (`block` when not yet seen),
// which it moves on to that of the line in progress after the block.
// `recent` holds the scanner's bytes of the last kRecentBlocks blocks,
// this one among them (see blockNumber).
// Returns the LF of a line that left code, which ends the walk, or null.
// `Roomy` says 31 bytes past the LF of any line that ends in the block can
// be read (see copyLineAndLf).
template <bool Roomy>
[[gnu::always_inline]] inline const char* minifyBlockLines(
    MinifyState& state, const char* block, const char*& text,
    const LineMasks& masks, const std::uint64_t* recent) {
  std::uint64_t lineFeeds = masks.lineFeeds;
  std::uint64_t firstText = masks.firstText;
  const std::uint64_t previous =
      recent[blockNumber(block - kBlockSize) % kRecentBlocks];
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
    // Most lines of most sources hold none of the scanner's bytes, and no
    // rule changes them: copied with the fewest tests.
    if (plain && leftAsItIs(state, text, end)) [[likely]] {
      copyLeftAsItIs<Roomy>(state, text, end);
      nextLine(block, text, lineFeeds, firstText);
      continue;
    }
    // A comment's "/" is a scanner byte: no plain line is one.
    if (!plain && isWholeLineComment(text, end)) {
      nextLine(block, text, lineFeeds, firstText);
      continue;
    }
    // The scanner's bytes of a line of at most 64 bytes are those of its
    // block, and of the block before.
    const auto size = static_cast<std::size_t>(end - text);
    std::uint64_t scanBytes = 0;
    bool known = !plain && size <= kBlockSize;
    if (known) {
      if (text >= block) {
        scanBytes = masks.scanBytes >> (text - block);
      } else {
        if (text == block - kBlockSize) {
          scanBytes = previous;
        } else {
          const auto shift = static_cast<unsigned>(text - (block - kBlockSize));
          scanBytes = previous >> shift | masks.scanBytes << (kBlockSize - shift);
        }
      }
      if (size < kBlockSize) scanBytes &= (std::uint64_t{1} << size) - 1;
    }
    if (minifySourceLine<Roomy>(state, text, end, plain, true, known,
                                scanBytes, recent, block))
        [[unlikely]]
      return end;
    nextLine(block, text, lineFeeds, firstText);
  }
  return nullptr;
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

// minifyBlockLines for the blocks whose lines may not be read past their
// LFs (the last of a batch, the source's last), kept out of the walk's
// loop: the loop then holds one copy of the steps, and more of its values
// stay in registers. Returns the LF of a line that left code, or null,
// with the line in progress after the block.
struct BlockEnd {
  const char* leftAt;
  const char* text;
};
[[gnu::noinline]] BREVEX_PASS_TARGET BlockEnd minifyLastBlockLines(
    MinifyState& state, const char* block, const char* text,
    const LineMasks& masks, const std::uint64_t* recent) {
  const char* leftAt =
      minifyBlockLines<false>(state, block, text, masks, recent);
  return {leftAt, text};
}

// minifySourceLine for a source's last line, which has no LF; out of the
// walk's loop as above.
[[gnu::noinline]] BREVEX_PASS_TARGET void minifyUnendedLine(
    MinifyState& state, const char* text, const char* end, bool plain) {
  minifySourceLine<false>(state, text, end, plain, false, false, 0, nullptr,
                          end);
}

// Where a walk over lines of code ended: how far the source was used, and
// whether a line left code (the rest must be read inside a string or a
// comment) rather than the complete lines running out.
struct WalkEnd {
  std::size_t used = 0;
  bool leftCode = false;
};

// Walks the lines of `source`, which begins in code at a line start (or
// where code begins again within a line), 64 bytes at a time, with its own
// way of finding lines (see FindLinesByBatch), until a line leaves code.
template <typename Finder>
[[gnu::always_inline]] BREVEX_PASS_TARGET inline WalkEnd walkCode(
    MinifyState& state, std::string_view source, bool atEnd) {
  const char* const begin = source.data();
  const std::size_t size = source.size();
  LineCarries carries;
  // The first text byte of the line in progress, or the start of the
  // block it is yet to be found in.
  const char* text = begin;
  Finder finder;
  std::size_t base = 0;
  // The scanner's bytes of the blocks walked last (see minifyBlockLines).
  std::uint64_t recent[kRecentBlocks] = {};
  const auto leftAt = [begin, size](const char* lf) {
    return WalkEnd{std::min(static_cast<std::size_t>(lf - begin) + 1, size), true};
  };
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
    const char* const batch = begin + base;
    const char* block = batch;
    const auto indexOf = [batch](const char* at) {
      return static_cast<std::size_t>(at - batch) / kBlockSize;
    };
    for (; block < batch + roomy * kBlockSize; block += kBlockSize) {
      const LineMasks masks = finder.linesOf(block, carries, indexOf(block));
      recent[blockNumber(block) % kRecentBlocks] = masks.scanBytes;
      if (const char* lf = minifyBlockLines<true>(state, block, text, masks, recent))
        return leftAt(lf);
    }
    for (; block < batch + count * kBlockSize; block += kBlockSize) {
      const LineMasks masks = finder.linesOf(block, carries, indexOf(block));
      recent[blockNumber(block) % kRecentBlocks] = masks.scanBytes;
      const BlockEnd walked =
          minifyLastBlockLines(state, block, text, masks, recent);
      if (walked.leftAt != nullptr) return leftAt(walked.leftAt);
      text = walked.text;
    }
    base += count * kBlockSize;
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
    recent[blockNumber(begin + base) % kRecentBlocks] = lastLines.scanBytes;
    const BlockEnd walked = minifyLastBlockLines(state, begin + base, text,
                                                 lastLines, recent);
    if (walked.leftAt != nullptr) return leftAt(walked.leftAt);
    text = walked.text;
  }
  const std::size_t lastLf = lastLineFeed(source);
  std::size_t used = lastLf == std::string_view::npos ? 0 : lastLf + 1;
  if (atEnd && used < size) {
    if (text < begin + size)
      minifyUnendedLine(state, text, begin + size, carries.plainSoFar);
    used = size;
  }
  return {used, false};
}

// What minifyChunk does: code is walked 64 bytes at a time (see walkCode),
// and what lies inside comments and strings is read on its own.
template <typename Finder = FindLinesByBatch>
[[gnu::always_inline]] BREVEX_PASS_TARGET inline std::size_t minifyChunkBody(
    MinifyState& state, std::string_view source, bool atEnd) {
  state.chunk = source;
  std::size_t pos = 0;
  for (;;) {
    if (state.scan.mode == ScanMode::Code) {
      const WalkEnd walk = walkCode<Finder>(state, source.substr(pos), atEnd);
      pos += walk.used;
      if (!walk.leftCode) return pos;
    }
    pos = minifyInside(state, source, pos, atEnd);
    if (state.scan.mode != ScanMode::Code) return pos;
  }
}

}  // namespace

#endif  // BREVEX_MINIFY_PASS_H_
