#include "minify.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "minify_pass.h"

namespace {

// A quoted string of a style line: the byte offsets of its two quotes.
struct QuotedString {
  std::size_t open = 0;
  std::size_t close = 0;
};

// Bytes that, before a lone "=", make it part of another operator ("==",
// "<=", "+=", "=>" and the like) rather than the assignment.
constexpr bool isOperatorByte(char c) {
  return std::string_view("=!<>+-*/%&|^?~").find(c) != std::string_view::npos;
}

// True when the code before a string (white space cut) hands the string on
// as the value chosen: an assignment, a ternary's branch, "||", "&&", "??"
// or a grouping parenthesis.
bool givesValue(std::string_view before) {
  if (before.empty()) return false;
  const char last = before.back();
  if (last == '(' || last == '?' || last == ':') return true;
  if (before.ends_with("||") || before.ends_with("&&")) return true;
  return last == '=' && (before.size() < 2 || !isOperatorByte(before[before.size() - 2]));
}

// True when the code after a string (white space cut) leaves the string
// the value: the statement ends, or a ternary, "||", "&&", "??" or a
// grouping parenthesis goes on with it. Not so before a comparison, "in",
// "+", a property or a method ("'white'.length").
bool endsValue(std::string_view after) {
  if (after.empty()) return true;
  switch (after.front()) {
    case ';': case ',': case ':': case ')':
      return true;
    case '|': return after.starts_with("||");
    case '&': return after.starts_with("&&");
    case '?': return after.starts_with("??");
    default: return false;
  }
}

// A "(" that calls something: it follows a name, a ")" or a "]".
bool opensCall(std::string_view text, std::size_t paren) {
  const std::string_view before = trimEnd(text.substr(0, paren));
  if (before.empty()) return false;
  const char last = before.back();
  return isIdentifierByte(static_cast<unsigned char>(last)) || last == ')' || last == ']';
}

// True when the "=" at `at` is an assignment, not part of "==", "<=", "=>",
// "+=" and the like (a compound assignment hands on no string as it is).
bool isAssignment(std::string_view text, std::size_t at) {
  if (at > 0 && isOperatorByte(text[at - 1])) return false;
  return at + 1 == text.size() || (text[at + 1] != '=' && text[at + 1] != '>');
}

// Where the style's own assignment is: the "=" right after the style's
// name, or npos ("ctx.fillStyle += x" and "ctx.fillStyle.x = y" set no
// value of the style's own).
std::size_t styleAssignmentOf(std::string_view text) {
  std::size_t at = npos;
  for (std::string_view word : kStyleWords)
    if (startsWith(text, word)) at = word.size();
  if (at == npos) return npos;
  at = skipWhiteSpace(text, at);
  return at < text.size() && text[at] == '=' && isAssignment(text, at) ? at : npos;
}

// The quoted strings of a style line that are the style's own value: in
// its first statement (up to the first ";" or "," outside brackets), in no
// call, array or object, and handed on as the value chosen (see givesValue
// and endsValue), by a parenthesis that is itself handed on whole. Only
// those may be shortened: a colour passed to a function, compared, joined
// to other text, looked up as a key, drawn as text or also assigned to
// another name means more than the colour it names
// ("hexToRgba('#ff0000')" needs its six digits).
std::vector<QuotedString> styleValues(std::string_view text) {
  std::vector<QuotedString> values;
  // The brackets open: "(" a parenthesis that hands on its value, "g" one
  // that does not, "c" a call, "[", "{"; and for each open bracket, how
  // many values had been found before it.
  std::string open;
  std::vector<std::size_t> foundBefore;
  const std::size_t ownAssignment = styleAssignmentOf(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      std::size_t close = i + 1;
      while (close < text.size() && text[close] != c) close += text[close] == '\\' ? 2u : 1u;
      if (close >= text.size()) break;  // not closed: nothing after it is sure
      if (open.find_first_not_of('(') == npos &&
          givesValue(trimEnd(text.substr(0, i))) && endsValue(trimStart(text.substr(close + 1))))
        values.push_back({i, close});
      i = close;
      continue;
    }
    switch (c) {
      case '(':
        open.push_back(opensCall(text, i)                         ? 'c'
                       : givesValue(trimEnd(text.substr(0, i))) ? '('
                                                                 : 'g');
        foundBefore.push_back(values.size());
        break;
      case '[': case '{':
        open.push_back(c);
        foundBefore.push_back(values.size());
        break;
      case ')': case ']': case '}':
        if (open.empty()) return values;
        // A parenthesis followed by more of an expression ("(a || 'white')
        // + alpha") hands on something else than its value.
        if (open.back() == '(' && !endsValue(trimStart(text.substr(i + 1))))
          values.resize(foundBefore.back());
        open.pop_back();
        foundBefore.pop_back();
        break;
      case ';': case ',':
        if (open.empty()) return values;
        break;
      case '=':
        // "ctx.fillStyle = color = 'white'" sets color too.
        if (i != ownAssignment && isAssignment(text, i)) {
          if (!foundBefore.empty()) values.resize(foundBefore.front());
          return values;
        }
        break;
      default:
        break;
    }
  }
  // What a bracket left open on the line holds may go on past it.
  if (!foundBefore.empty()) values.resize(foundBefore.front());
  return values;
}

// Copies `text` with each string in `values` whose contents `shorter`
// gives a shorter form for rewritten in that form, its quotes kept.
template <typename Shorter>
std::string rewriteValues(std::string_view text, const std::vector<QuotedString>& values,
                          Shorter shorter) {
  std::string result;
  result.reserve(text.size());
  std::size_t done = 0;
  for (const QuotedString& value : values) {
    const std::string_view contents = text.substr(value.open + 1, value.close - value.open - 1);
    const std::string_view shortForm = shorter(contents);
    if (shortForm.empty()) continue;
    result.append(text.substr(done, value.open + 1 - done)).append(shortForm);
    done = value.close;
  }
  result.append(text.substr(done));
  return result;
}

}  // namespace

void reserveBytes(OutputBytes& out, std::size_t capacity) {
  if (capacity <= out.capacity) return;
  std::unique_ptr<char[]> larger(new char[capacity + kSpareRoom]);
  if (out.size != 0) std::memcpy(larger.get(), out.data.get(), out.size);
  out.data = std::move(larger);
  out.capacity = capacity;
}

LineKind classifyLine(std::string_view text, bool endsOpen, bool unbalanced) {
  return kindOf(text, endsOpen, unbalanced);
}

void flushRun(MinifyState& state, LineKind kind) { closeRun(state, kind); }

void acceptLine(MinifyState& state, std::string_view text, bool endsOpen,
                bool unbalanced) {
  acceptText(state, text, endsOpen, unbalanced);
}

void finishRuns(MinifyState& state) {
  if (state.pendingItems != 0) flushRun(state, state.previousKind);
  if (state.lineHeld) releaseHeldLine(state, false);
  noteResultStart(state.health, view(state.outputLines), true);
}

std::string_view finishedOutput(const MinifyState& state) {
  const std::string_view all = view(state.outputLines);
  return state.pendingItems != 0 ? all.substr(0, state.runStart) : all;
}

namespace {

// Keeps what the rules read of the last line of `taken`, the bytes being
// taken from outputLines, so that they read the line written last the same
// whether or not it has been taken: its start (a "default" label), and
// whether it may end with a directive.
void keepLastLine(MinifyState& state, std::string_view taken) {
  constexpr std::size_t kKept = 8;
  if (taken.empty()) return;
  // A blank line, kept inside a string, is a last line too.
  const std::string_view line = lastLineOf(taken);
  state.lastTakenLine.assign(line.substr(0, kKept));
  state.lastTakenEndsDirective = !line.empty() && mayEndDirective(line);
}

// Moves the marks into outputLines on past `count` bytes taken from its start.
void noteTaken(MinifyState& state, std::size_t count) {
  state.outputTaken += count;
  state.runStart -= std::min(state.runStart, count);
  state.heldStart -= std::min(state.heldStart, count);
}

}  // namespace

void dropOutput(MinifyState& state, std::size_t count) {
  OutputBytes& out = state.outputLines;
  noteResultStart(state.health, view(out).substr(0, count), false);
  keepLastLine(state, view(out).substr(0, count));
  if (out.size > count)
    std::memmove(out.data.get(), out.data.get() + count, out.size - count);
  out.size -= count;
  noteTaken(state, count);
}

void handOverOutput(MinifyState& state, std::size_t count, OutputBytes& spare) {
  OutputBytes& out = state.outputLines;
  noteResultStart(state.health, view(out).substr(0, count), false);
  keepLastLine(state, view(out).substr(0, count));
  spare.size = 0;
  // Room for the bytes left and for what a few parts add, as the state's
  // buffer has; not for all it once held: after a very long line that
  // would keep two buffers of its size. Never more than the state's buffer
  // holds, so that two buffers traded back and forth settle at one size
  // instead of being allocated anew on every trade.
  constexpr std::size_t kUsualRoom = std::size_t{1} << 20;
  const std::size_t rest = out.size - count;
  reserveBytes(spare, std::min(out.capacity, rest + kUsualRoom));
  if (rest != 0) std::memcpy(spare.data.get(), out.data.get() + count, rest);
  spare.size = rest;
  out.size = count;
  std::swap(out, spare);
  noteTaken(state, count);
}

std::uint64_t sourceStillNoted(const MinifyState& state) {
  std::uint64_t earliest = state.sourceTaken;
  if (state.holding) earliest = std::min(earliest, state.heldSource);
  if (state.lineHeld) earliest = std::min(earliest, state.heldLineSource);
  return earliest;
}

void minifyLine(MinifyState& state, std::string_view line) {
  switch (state.scan.mode) {
    case ScanMode::Code:
      minifyCodeLine(state, line);
      return;
    case ScanMode::BlockComment: {
      const std::size_t close = findCommentEnd(line, 0);
      if (close == npos) return;
      state.scan.mode = ScanMode::Code;
      minifyCodeLine(state, line.substr(close + 2));
      return;
    }
    default:
      minifyStringLine(state, line);
      return;
  }
}

std::size_t minifyChunk(MinifyState& state, std::string_view source,
                        bool atEnd) {
  std::size_t used;
#ifdef BREVEX_HAVE_AVX2_VARIANT
  if (kUseAvx2)
    used = minifyChunkAvx2(state, source, atEnd);
  else
#endif
    used = minifyChunkBody(state, source, atEnd);
  // The next chunk begins at the first byte not used: the lines before it
  // are counted now, while its bytes are here.
  if (state.countLines) {
    state.chunk = source;
    countLinesTo(state, used);
    state.linesCountedTo = 0;
  }
  state.sourceTaken += used;
  state.chunk = {};
  return used;
}

std::string shortenColour(std::string_view text) {
  if (!isStyleLine(text)) return std::string(text);
  const std::size_t first = text.find('"');
  const std::size_t last = text.rfind('"');
  if (first == npos || first == last) return std::string(text);
  const std::string_view colour = text.substr(first + 1, last - first - 1);

  if (colour.size() == 7 && colour[0] == '#') {
    const bool pairs = colour[1] == colour[2] && colour[3] == colour[4] &&
                       colour[5] == colour[6];
    // Halving bytes outside ASCII could split a character: leave those.
    const bool ascii = std::all_of(colour.begin(), colour.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    });
    if (!pairs || !ascii) return std::string(text);
    const std::string shortForm =
        colour.substr(1) == "ff0000" ? "red" : std::string{'#', colour[1], colour[3], colour[5]};
    return rewriteValues(text, styleValues(text), [&](std::string_view value) {
      return value == colour ? std::string_view(shortForm) : std::string_view();
    });
  }
  return rewriteValues(text, styleValues(text), [](std::string_view value) {
    if (value == "white") return std::string_view("#fff");
    if (value == "black") return std::string_view("#000");
    if (value == "#f00") return std::string_view("red");
    return std::string_view();
  });
}

std::string minifyLines(std::string_view source) {
  MinifyState state;
  minifyChunk(state, source, true);
  finishRuns(state);
  return std::string(view(state.outputLines));
}
