// Fuzzes the whole core: any bytes go through the pass and the report, and
// the properties that must hold for every input are checked. The pass is
// compared with the same pass line by line (without its fast paths) and
// with its baseline build (where minifyChunk runs the AVX2 one); merging is
// compared with a plain model of it, fed with the same texts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "healthcheck.h"
#include "minify.h"
#include "pass_models.h"
#include "textutil.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// Every target line is followed by one LF. Lines of code that begin and end
// in code are not empty and have nothing that trim would take away; lines
// in strings are as they came, and so is the end of a line whose quoted
// string never closes (trimmed, an escaped space before it would become a
// backslash that goes on to the next line).
void checkTargetLines(std::string_view target) {
  check(target.empty() || target.back() == '\n', "target ends with LF");
  ScanState scan;
  for (std::string_view line : splitLines(target)) {
    const bool beginsInCode = scan.mode == ScanMode::Code;
    const LineScan found = scanLine(scan, line, {});
    // A quoted string the line never closes leaves the code before the
    // line as the last code, as the pass takes it.
    if (scan.mode != ScanMode::Code || found.endsInString) continue;
    // A line that began inside a template and ends in code tells, as any
    // other, whether a "/" on the next line begins a regular expression.
    const std::string_view code =
        trimEnd(line.substr(0, std::min(found.lineComment, found.openComment)));
    if (!code.empty()) noteCodeEnd(scan, code, beginsInCode, found.commentsAtEnd);
    if (!beginsInCode) continue;
    check(!line.empty(), "no line of code is empty");
    check(trim(line).size() == line.size(), "no white space at either end of code");
  }
}

// The report: its heading, then findings that match the target's lines,
// and "No problems found!" exactly when there are none.
void checkReport(std::string_view target, std::string_view report) {
  constexpr std::string_view heading =
      "\nJavaScript Health Check\n-----------------------\n";
  constexpr std::string_view missing = "* Missing 'use strict' at the top of file.";
  constexpr std::string_view var =
      "* 'var' found, consider using 'let' or 'const' instead. ";
  constexpr std::string_view duplicates = "* Duplicate function(s):";
  constexpr std::string_view clean = "No problems found!";
  check(startsWith(report, heading), "report starts with its heading");
  check(report.back() == '\n', "report ends with LF");
  report.remove_prefix(heading.size());

  const std::vector<std::string_view> lines = splitLines(target);
  const std::vector<std::string_view> findings = splitLines(report);
  check(!findings.empty(), "report has a last line");
  bool module = false;
  bool anyVar = false;
  for (std::string_view line : lines) {
    module = module || startsWith(line, "import") || startsWith(line, "export");
    anyVar = anyVar || startsWith(line, "var ");
  }
  const bool wantMissing = !lines.empty() && lines[0] != "\"use strict\";" && !module;

  std::size_t missingSeen = 0, varSeen = 0, headerSeen = 0, names = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const std::string_view f = findings[i];
    if (f == missing) {
      check(i == 0, "the directive finding comes first");
      ++missingSeen;
    } else if (f == var) {
      ++varSeen;
    } else if (f == duplicates) {
      ++headerSeen;
      check(i + 1 < findings.size() && startsWith(findings[i + 1], "\t"),
            "a name follows the duplicate heading");
    } else if (startsWith(f, "\t")) {
      check(headerSeen == 1, "names come after the duplicate heading");
      ++names;
    } else {
      check(f == clean && findings.size() == 1, "only known report lines");
    }
  }
  if (!module) check(missingSeen == (wantMissing ? 1u : 0u), "directive finding iff missing");
  check(missingSeen <= (lines.empty() ? 0u : 1u), "directive finding at most once");
  check(varSeen <= (anyVar ? 1u : 0u), "one var finding at most, for a var line");
  check(headerSeen <= 1, "duplicate heading at most once");
  check((headerSeen == 1) == (names > 0), "heading iff duplicate names");
  const bool anyFinding = missingSeen + varSeen + names > 0;
  check(anyFinding != (findings.back() == clean),
        "report ends with a finding or No problems found!");
}

// Feeds the source the way the driver does, in pieces of varying sizes:
// what a call leaves unused is offered again with the next piece.
std::string minifyInPieces(std::string_view source) {
  MinifyState state;
  std::string pending;
  std::string target;
  std::uint32_t random = static_cast<std::uint32_t>(source.size()) * 2654435761u + 1;
  std::size_t at = 0;
  while (at < source.size()) {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    const std::size_t size = (random & 1) ? 1 + random % 7 : 1 + random % 300;
    pending.append(source.substr(at, size));
    at += size;
    const std::size_t used = minifyChunk(state, pending, false);
    check(used <= pending.size(), "minifyChunk uses no more than it got");
    pending.erase(0, used);
    // The finished output taken as it comes, as the tool writes it out,
    // or only its first lines.
    const std::string_view done = finishedOutput(state);
    check(done.empty() || done.back() == '\n', "finished output is whole lines");
    const std::size_t take =
        (random & 2) != 0 ? done.size() : done.substr(0, done.size() / 3).rfind('\n') + 1;
    target.append(done.substr(0, take));
    dropOutput(state, take);
  }
  check(minifyChunk(state, pending, true) == pending.size(),
        "the last piece is used whole");
  finishRuns(state);
  target.append(view(state.outputLines));
  check(healthReport(state.health) == runHealthCheck(target),
        "the report from the lines the pass noted is the whole report");
  return target;
}

// A plain model of merging: runs of one-line declarations become the keyword,
// the bodies joined by "," and ";"; runs of "}" become one line of braces; a
// held declaration that the next text continues is written as it came. A
// canvas style line gets its shorter colour unless it lies in an open
// bracket; without its ";", only once the next text shows that it ended.
struct MergeModel {
  LineKind previous = LineKind::Other;
  std::vector<std::string> bodies;
  std::string held;  // set while the last declaration has no final ";"
  bool holding = false;
  std::string heldStyle, heldShortStyle;  // a style line that may go on
  std::string out;

  static bool isOpenEnd(char c) {
    return std::string_view(",[{(+-*/%=&|^!~?:<>.").find(c) != std::string_view::npos;
  }
  static bool startsWithWord(std::string_view text, std::string_view word) {
    if (!startsWith(text, word)) return false;
    if (text.size() == word.size()) return true;
    const auto c = static_cast<unsigned char>(text[word.size()]);
    const bool identifier = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80;
    return !identifier;
  }
  // The text may go on the expression of the held declaration. A
  // byte-order mark is white space, and a text of nothing else may go on.
  static bool continues(std::string_view text) {
    while (startsWith(text, "\xEF\xBB\xBF")) text = trim(text.substr(3));
    if (text.empty()) return true;
    return std::string_view(".?:,)]+-*/%&|^=<>([`;{").find(text.front()) !=
               std::string_view::npos ||
           startsWith(text, "!=") || startsWithWord(text, "in") ||
           startsWithWord(text, "instanceof") || startsWithWord(text, "extends");
  }
  // The text ends with a reserved word that no expression ends with.
  static bool endsWithOperator(std::string_view text) {
    for (std::string_view word :
         {"await", "typeof", "void", "delete", "new", "in", "instanceof", "extends"}) {
      if (text.size() < word.size() || text.substr(text.size() - word.size()) != word) continue;
      if (text.size() == word.size()) return true;
      const std::size_t before = text.size() - word.size();
      const auto c = static_cast<unsigned char>(text[before - 1]);
      // Bytes from 0x80 on are a name's, but for white space (U+00A0).
      const bool identifier = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '$' ||
                              (c >= 0x80 && whiteSpaceBefore(text, before) == 0);
      if (!identifier && c != '.' && c != '#') return true;
    }
    return false;
  }
  static LineKind kindOf(std::string_view text, bool endsOpen, bool unbalanced) {
    if (text == "}") return endsOpen ? LineKind::Other : LineKind::CloseBrace;
    if (endsOpen || unbalanced || isOpenEnd(text.back()) || endsWithOperator(text))
      return LineKind::Other;
    // A ";" before the last byte: more than one statement, never merged; a
    // CR, U+2028 or U+2029 ends a line in JavaScript.
    if (text.substr(0, text.size() - 1).find(';') != std::string_view::npos ||
        text.find('\r') != std::string_view::npos ||
        text.find("\xE2\x80\xA8") != std::string_view::npos ||
        text.find("\xE2\x80\xA9") != std::string_view::npos)
      return LineKind::Other;
    const LineKind kind = startsWith(text, "const ") ? LineKind::Const
                          : startsWith(text, "let ")   ? LineKind::Let
                                                       : LineKind::Other;
    if (kind == LineKind::Other) return kind;
    // A declaration declares a name or a pattern ("let = 1" and "let in o"
    // do not).
    const std::size_t declared = skipWhiteSpace(text, text.find(' '));
    if (declared == text.size()) return LineKind::Other;
    if (startsWithWord(text.substr(declared), "in") ||
        startsWithWord(text.substr(declared), "instanceof"))
      return LineKind::Other;
    const auto c = static_cast<unsigned char>(text[declared]);
    const bool name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80;
    return name || c == '[' || c == '{' || c == '\\' ? kind : LineKind::Other;
  }
  void flush() {
    if (bodies.empty()) return;
    std::string line;
    if (previous == LineKind::CloseBrace) {
      for (const std::string& b : bodies) {
        check(b == "}", "a brace run holds only braces");
        line += b;
      }
    } else {
      line = previous == LineKind::Const ? "const " : "let ";
      for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (i != 0) line += ',';
        line += bodies[i];
      }
      line += ';';
    }
    out += line + '\n';
    bodies.clear();
    holding = false;
  }
  // Writes the held style line: as it came when `goesOn`.
  void settleStyle(bool goesOn) {
    if (heldStyle.empty()) return;
    out += (goesOn ? heldStyle : heldShortStyle) + '\n';
    heldStyle.clear();
  }
  void finish() {
    flush();
    settleStyle(false);
  }
  void accept(std::string_view text, bool endsOpen, bool unbalanced) {
    if (!heldStyle.empty()) {
      settleStyle(continues(text));
    } else if (holding && continues(text)) {
      bodies.pop_back();
      flush();
      out += held + '\n';
      holding = false;
      previous = LineKind::Other;
    }
    const LineKind kind = kindOf(text, endsOpen, unbalanced);
    if (kind != previous) flush();
    const bool style = startsWith(text, "ctx.fillStyle") || startsWith(text, "ctx.strokeStyle");
    const std::string shortForm = style && !unbalanced ? shortenColour(text) : std::string(text);
    if (kind == LineKind::Other && shortForm != text && text.back() != ';') {
      heldStyle = text;
      heldShortStyle = shortForm;
    } else if (kind == LineKind::Other) {
      out += shortForm + '\n';
    } else {
      std::size_t space = text.find(' ');
      std::string_view body = trim(space == std::string_view::npos ? text : text.substr(space));
      if (!body.empty() && body.back() == ';') body.remove_suffix(1);
      bodies.emplace_back(body);
      holding = kind != LineKind::CloseBrace && text.back() != ';';
      if (holding) held = text;
    }
    previous = kind;
  }
};

// Hands each trimmed, non-empty line of `source` to merging as a text and
// compares the result with the model's.
void checkMerging(std::string_view source) {
  MinifyState state;
  MergeModel model;
  for (std::string_view line : splitLines(source)) {
    const std::string_view text = trim(line);
    if (text.empty()) continue;
    ScanState fresh;
    const LineScan scan = scanLine(fresh, text, ScanOptions{false, true});
    const bool endsOpen = scan.endsInString || scan.endsWithBackslash;
    acceptLine(state, text, endsOpen, !scan.bracketsBalance);
    model.accept(text, endsOpen, !scan.bracketsBalance);
  }
  finishRuns(state);
  model.finish();
  check(view(state.outputLines) == model.out, "merging matches the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const std::string target = minifyLines(source);
  checkTargetLines(target);
  // Only a declaration run without its ";" grows, by that one byte, and the
  // shortest such text with its LF is "let a" and LF; a last line without LF
  // gains its LF as well, and so does the code after a line comment that a
  // CR ends.
  check(target.size() <= source.size() + source.size() / 6 + 2,
        "the result is never much longer than the source");
  check(minifyInPieces(source) == target, "pieces give the same result");
  check(linePass(source) == target, "the line-by-line pass gives the same result");
  check(baselinePass(source) == target, "the baseline build gives the same result");

  const std::string report = runHealthCheck(target);
  checkReport(target, report);

  checkMerging(source);
  return 0;
}
