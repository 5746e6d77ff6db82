#include "minify.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Last bytes that leave an expression unfinished: such a text goes on.
bool isOpenEndByte(char c) {
  return std::strchr(",[{(+-*/%=&|^!~?:<>.", c) != nullptr && c != '\0';
}

bool isIdentifierByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80;
}

// First bytes that make the text before them part of the same expression.
bool isContinuationByte(char c) {
  return std::strchr(".?:,)]+-*/%&|^=<>([`", c) != nullptr && c != '\0';
}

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
  return startsWith(text, "ctx.fillStyle") ||
         startsWith(text, "ctx.strokeStyle");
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

void appendLine(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\n');
}

// A text that began inside a string: written as it stands, never merged.
void acceptStringContent(MinifyState& state, std::string_view text) {
  if (state.pendingItems != 0) flushRun(state, state.previousKind);
  appendLine(state.outputLines, text);
  state.previousKind = LineKind::Other;
}

// The held declaration went on to the next line after all: the run closes
// without it, and it is written exactly as it came.
void releaseHeld(MinifyState& state) {
  state.outputLines.resize(state.heldStart);
  --state.pendingItems;
  if (state.pendingItems != 0) flushRun(state, state.previousKind);
  state.pendingItems = 0;
  state.holding = false;
  appendLine(state.outputLines, state.heldText);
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
std::string_view bodyOf(std::string_view text) {
  std::size_t space = text.find(' ');
  std::string_view body = trim(space == npos ? text : text.substr(space));
  if (!body.empty() && body.back() == ';') body.remove_suffix(1);
  return body;
}

void addToRun(MinifyState& state, LineKind kind, std::string_view text) {
  std::string& out = state.outputLines;
  std::size_t itemStart = out.size();
  if (state.pendingItems == 0) {
    state.runStart = itemStart;
    out.append(keywordOf(kind));
  } else if (kind != LineKind::CloseBrace) {
    out.push_back(',');
  }
  out.append(bodyOf(text));
  ++state.pendingItems;
  state.holding = kind != LineKind::CloseBrace && text.back() != ';';
  if (state.holding) {
    state.heldStart = state.pendingItems == 1 ? state.runStart : itemStart;
    state.heldText.assign(text);
  }
}

// A line of code outside any string or comment.
void minifyCode(MinifyState& state, std::string_view line) {
  const bool isIf = startsWith(line, "if ");
  const bool isLogging = isLoggingCandidate(line);
  const LineScan scan =
      scanLine(line, OpenString::None, ScanOptions{isIf, isLogging});
  std::string_view text = cutComment(line, scan);
  if (isLogging && isWholeCall(text, scan)) return;

  if (scan.openComment != npos) state.inBlockComment = true;
  state.openString = scan.carried;
  const bool endsOpen = scan.endsInString || scan.endsWithBackslash;
  if (isIf && scan.andAnd != npos && scan.andAnd + 4 <= text.size()) {
    std::string& squeezed = state.scratch;
    squeezed.assign(text.substr(0, scan.andAnd));
    squeezed.append("&&");
    squeezed.append(text.substr(scan.andAnd + 4));
    acceptLine(state, squeezed, endsOpen);
    return;
  }
  acceptLine(state, text, endsOpen);
}

// A line that begins inside a string carried over from the line before.
void minifyStringContent(MinifyState& state, std::string_view line) {
  const LineScan scan = scanLine(line, state.openString, ScanOptions{});
  if (scan.openComment != npos) state.inBlockComment = true;
  state.openString = scan.carried;
  acceptStringContent(state, cutComment(line, scan));
}

// Copies `text` with every `from` replaced by `to`, in one pass.
std::string replaceAll(std::string_view text, std::string_view from,
                       std::string_view to) {
  std::string result;
  result.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find(from); at != npos;
       at = text.find(from, done)) {
    result.append(text.substr(done, at - done)).append(to);
    done = at + from.size();
  }
  result.append(text.substr(done));
  return result;
}

// Replaces `word` where it stands whole between two quotes of one kind.
std::string replaceQuotedWord(std::string_view text, std::string_view word,
                              std::string_view replacement) {
  std::string result(text);
  for (char quote : {'"', '\'', '`'}) {
    std::string from(1, quote), to(1, quote);
    from.append(word).push_back(quote);
    to.append(replacement).push_back(quote);
    result = replaceAll(result, from, to);
  }
  return result;
}

}  // namespace

LineKind classifyLine(std::string_view text, bool endsOpen) {
  if (text == "}") return LineKind::CloseBrace;
  const bool isConst = startsWith(text, "const ");
  if (!isConst && !startsWith(text, "let ")) return LineKind::Other;
  if (endsOpen || isOpenEndByte(text.back())) return LineKind::Other;
  return isConst ? LineKind::Const : LineKind::Let;
}

void flushRun(MinifyState& state, LineKind kind) {
  if (kind != LineKind::CloseBrace) state.outputLines.push_back(';');
  state.outputLines.push_back('\n');
  state.pendingItems = 0;
  state.holding = false;
}

void acceptLine(MinifyState& state, std::string_view text, bool endsOpen) {
  if (state.holding && continuesExpression(text)) releaseHeld(state);
  const LineKind kind = classifyLine(text, endsOpen);
  if (kind != state.previousKind && state.pendingItems != 0)
    flushRun(state, state.previousKind);
  if (kind == LineKind::Other) {
    if (isStyleLine(text))
      appendLine(state.outputLines, shortenColour(text));
    else
      appendLine(state.outputLines, text);
  } else {
    addToRun(state, kind, text);
  }
  state.previousKind = kind;
}

void finishRuns(MinifyState& state) {
  if (state.pendingItems != 0) flushRun(state, state.previousKind);
}

void minifyLine(MinifyState& state, std::string_view line) {
  for (;;) {
    if (state.openString != OpenString::None) {
      minifyStringContent(state, line);
      return;
    }
    std::size_t close;
    if (state.inBlockComment) {
      close = line.find("*/");
      if (close == npos) return;
      state.inBlockComment = false;
    } else if (startsWith(line, "/*")) {
      close = line.find("*/", 2);
      if (close == npos) {
        state.inBlockComment = true;
        return;
      }
    } else if (startsWith(line, "*/")) {
      close = 0;
    } else {
      if (!startsWith(line, "//")) minifyCode(state, line);
      return;
    }
    // Whatever follows the comment's end is a line of its own.
    line = trim(line.substr(close + 2));
    if (line.empty()) return;
  }
}

std::size_t minifyChunk(MinifyState& state, std::string_view source,
                        bool atEnd) {
  const char* const begin = source.data();
  const char* const end = begin + source.size();
  const char* p = begin;
  while (p < end) {
    const auto* lf = static_cast<const char*>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (lf == nullptr) break;
    std::string_view line = trim({p, static_cast<std::size_t>(lf - p)});
    if (!line.empty()) minifyLine(state, line);
    p = lf + 1;
  }
  if (atEnd && p < end) {
    std::string_view line = trim({p, static_cast<std::size_t>(end - p)});
    if (!line.empty()) minifyLine(state, line);
    p = end;
  }
  return static_cast<std::size_t>(p - begin);
}

std::string shortenColour(std::string_view text) {
  std::string result(text);
  if (!isStyleLine(text)) return result;
  const std::size_t first = text.find('"');
  const std::size_t last = text.rfind('"');
  if (first == npos || first == last) return result;
  const std::string_view colour = text.substr(first + 1, last - first - 1);

  if (colour.size() == 7 && colour[0] == '#') {
    const bool pairs = colour[1] == colour[2] && colour[3] == colour[4] &&
                       colour[5] == colour[6];
    // Halving bytes outside ASCII could split a character: leave those.
    const bool ascii = std::all_of(colour.begin(), colour.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    });
    if (!pairs || !ascii) return result;
    std::string shortForm{'#', colour[1], colour[3], colour[5]};
    if (shortForm == "#f00") shortForm = "red";
    return replaceAll(text, colour, shortForm);
  }
  result = replaceQuotedWord(result, "white", "#fff");
  result = replaceQuotedWord(result, "black", "#000");
  return replaceQuotedWord(result, "#f00", "red");
}

std::string minifyLines(std::string_view source) {
  MinifyState state;
  minifyChunk(state, source, true);
  finishRuns(state);
  return std::move(state.outputLines);
}
