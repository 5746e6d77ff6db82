// Plain models of the line scanner and of the line masks: one byte and one
// state at a time, with no search and no vector code. The unit tests and
// the scanner fuzz target check scanLine and findLines against them.
#ifndef BREVEX_TESTS_SCAN_MODEL_H_
#define BREVEX_TESTS_SCAN_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "textutil.h"

namespace scan_model {

inline bool isRegexKeywordModel(std::string_view w) {
  for (std::string_view k : {"return", "typeof", "instanceof", "in", "of", "new", "delete",
                             "void", "throw", "case", "do", "else", "yield", "await",
                             "default"})
    if (w == k) return true;
  return false;
}

// How many bytes the white space at `i` of `line` takes, or 0: JavaScript's
// white space and line ends (U+0085 too, which trim takes for white space),
// and byte-order marks.
inline std::size_t spaceWidthModel(std::string_view line, std::size_t i) {
  const char c = line[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view space :
       {"\xC2\xA0", "\xC2\x85", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"})
    if (line.substr(i, space.size()) == space) return space.size();
  for (unsigned char last = 0x80; last <= 0x8A; ++last)
    if (line.substr(i, 3) == std::string{'\xE2', '\x80', static_cast<char>(last)}) return 3;
  return 0;
}

// True when white space ends just before `end` of `line`.
inline bool spaceEndsAtModel(std::string_view line, std::size_t end) {
  for (std::size_t width = 1; width <= 3 && width <= end; ++width)
    if (spaceWidthModel(line, end - width) == width) return true;
  return false;
}

// A name's byte, where no white space ends.
inline bool nameByteBeforeModel(std::string_view line, std::size_t end) {
  return isIdentifierByte(static_cast<unsigned char>(line[end - 1])) && !spaceEndsAtModel(line, end);
}

// Whether `code` is "if (...)", "while (...)", "for (...)" or "with (...)",
// after a "}" and an "else" if any, with nothing after the head's ")" and
// nothing in the head but code and plain strings.
inline bool isControlHeadModel(std::string_view code) {
  std::size_t i = 0;
  const auto spaces = [&] {
    while (i < code.size() && spaceWidthModel(code, i) != 0) i += spaceWidthModel(code, i);
  };
  const auto word = [&](std::string_view w) {
    if (code.substr(i, w.size()) != w) return false;
    const std::size_t end = i + w.size();
    if (end < code.size() && isIdentifierByte(static_cast<unsigned char>(code[end])) &&
        spaceWidthModel(code, end) == 0)
      return false;
    i = end;
    return true;
  };
  spaces();
  if (i < code.size() && code[i] == '}') ++i;
  spaces();
  if (word("else")) spaces();
  if (word("for")) {
    // "for await (" heads a loop too.
    const std::size_t afterFor = i;
    spaces();
    if (!word("await")) i = afterFor;
  } else if (!word("if") && !word("while") && !word("with")) {
    return false;
  }
  spaces();
  if (i == code.size() || code[i] != '(') return false;
  int depth = 0;
  char quote = 0;
  for (; i < code.size(); ++i) {
    const char c = code[i];
    if (quote != 0) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '`' || c == '/') return false;
    else if (c == '(') ++depth;
    else if (c == ')' && --depth == 0) return i + 1 == code.size();
  }
  return false;
}

// Whether "/" may begin a regular expression after the code byte at `at`
// of `line` (npos: none on the line, the state says), whose code bytes so
// far (no white space, comment or string content) are `codeBytes`.
inline bool regexAfterModel(const ScanState& state, std::string_view line, std::size_t at,
                            const std::vector<std::size_t>& codeBytes, bool beganInCode) {
  const std::string_view punctuators = "(,=:[!&|?{};+-*%<>~^";
  if (at == LineScan::npos) return state.regexMayFollow;
  const char c = line[at];
  if (isIdentifierByte(static_cast<unsigned char>(c))) {
    std::size_t start = at + 1;
    while (start > 0 && nameByteBeforeModel(line, start)) --start;
    if (start > 0 && (line[start - 1] == '#' || line[start - 1] == '.')) return false;
    // The first word of a line that began right after a "." is a property.
    if (start == codeBytes.front() && beganInCode && state.lastByte == '.') return false;
    // A "." with white space or comments after it still makes a property,
    // but for a spread's "..." and a number's "." ("1. in").
    std::size_t dot = 0;
    for (std::size_t code : codeBytes)
      if (code < start) dot = code + 1;
    if (dot > 0 && line[dot - 1] == '.' && !(dot >= 3 && line.substr(dot - 3, 3) == "...")) {
      std::size_t name = dot - 1;
      while (name > 0 && nameByteBeforeModel(line, name)) --name;
      if (!(name < dot - 1 && line[name] >= '0' && line[name] <= '9')) return false;
    }
    return isRegexKeywordModel(line.substr(start, at + 1 - start));
  }
  if ((c == '+' || c == '-') && at > 0 && line[at - 1] == c) return false;
  // A spread's "..." is followed by an expression.
  if (c == '.') return at >= 2 && line.substr(at - 2, 3) == "...";
  // A head begins a line that begins in code, and not after a "."
  // (a method named "if").
  if (c == ')')
    return beganInCode && state.lastByte != '.' && isControlHeadModel(line.substr(0, at + 1));
  return punctuators.find(c) != std::string_view::npos;
}

// The scanner as a plain walk over the bytes, one state at a time.
inline LineScan modelScan(ScanState& state, std::string_view line, ScanOptions options) {
  LineScan scan;
  const std::size_t n = line.size();
  ScanMode mode = state.mode;
  std::size_t escaped = LineScan::npos;
  std::size_t lastCode = LineScan::npos;  // the last code byte: no white space or comment
  std::vector<std::size_t> codeBytes;      // all of them so far
  const auto noteCode = [&](std::size_t at) {
    lastCode = at;
    codeBytes.push_back(at);
  };
  int parens = 0;
  int brackets = 0;
  bool continued = false;
  const auto finish = [&] {
    if ((mode == ScanMode::SingleQuote || mode == ScanMode::DoubleQuote) && !continued) {
      mode = ScanMode::Code;
      scan.endsInString = true;
    }
    if (mode == ScanMode::Template || mode == ScanMode::SingleQuote ||
        mode == ScanMode::DoubleQuote)
      scan.endsInString = true;
    if (brackets != 0) scan.bracketsBalance = false;
    state.mode = mode;
    return scan;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if (mode == ScanMode::BlockComment) {
      if (c == '*' && i + 1 < n && line[i + 1] == '/') {
        mode = ScanMode::Code;
        ++i;
      }
      continue;
    }
    if (c == '\\') {
      if (mode == ScanMode::Code && i + 1 == n) scan.endsWithBackslash = true;
      if (mode != ScanMode::Code && (i + 1 == n || (i + 2 == n && line[i + 1] == '\r')))
        continued = true;
      escaped = i + 1;
      if (mode == ScanMode::Code) noteCode(i + 1 < n ? i + 1 : i);
      ++i;
      continue;
    }
    if (mode == ScanMode::Template) {
      if (c == '`') {
        mode = ScanMode::Code;
        noteCode(i);
      } else if (c == '{' && i > 0 && line[i - 1] == '$' && escaped != i - 1) {
        state.templateDepths.push_back(state.braceDepth);
        mode = ScanMode::Code;
        noteCode(i);
      }
      continue;
    }
    if (mode == ScanMode::SingleQuote || mode == ScanMode::DoubleQuote) {
      if (c == (mode == ScanMode::SingleQuote ? '\'' : '"')) {
        mode = ScanMode::Code;
        noteCode(i);
      }
      continue;
    }
    if (const std::size_t width = spaceWidthModel(line, i); width != 0) {
      i += width - 1;
      continue;
    }
    if (c == '/' && i + 1 < n && line[i + 1] == '*' && line.find("*/", i + 2) != line.npos) {
      i = line.find("*/", i + 2) + 1;
      continue;
    }
    const std::size_t before = lastCode;
    noteCode(i);
    switch (c) {
      case '"': mode = ScanMode::DoubleQuote; break;
      case '\'': mode = ScanMode::SingleQuote; break;
      case '`': mode = ScanMode::Template; break;
      case '{':
        ++state.braceDepth;
        ++brackets;
        break;
      case '}':
        if (!state.templateDepths.empty() && state.templateDepths.back() == state.braceDepth) {
          state.templateDepths.pop_back();
          mode = ScanMode::Template;
          break;
        }
        if (state.braceDepth != 0) {
          --state.braceDepth;
          if (state.braceDepth < state.lowestDepth) state.lowestDepth = state.braceDepth;
        }
        if (--brackets < 0) scan.bracketsBalance = false;
        break;
      case '/':
        if (i + 1 < n && line[i + 1] == '/') {
          scan.lineComment = i;
          for (std::size_t j = i + 2; j < n; ++j) {
            if (line[j] == '\r') {
              scan.restAt = j + 1;
              break;
            }
            if (line.substr(j, 3) == "\xE2\x80\xA8" || line.substr(j, 3) == "\xE2\x80\xA9") {
              scan.restAt = j + 3;
              break;
            }
          }
          return finish();
        }
        if (i + 1 < n && line[i + 1] == '*') {
          scan.openComment = i;
          mode = ScanMode::BlockComment;
          return finish();
        }
        if (regexAfterModel(state, line, before, codeBytes, state.mode == ScanMode::Code)) {
          bool inClass = false;
          for (std::size_t j = i + 1; j < n; ++j) {
            const char r = line[j];
            if (r == '\r' || line.substr(j, 3) == "\xE2\x80\xA8" ||
                line.substr(j, 3) == "\xE2\x80\xA9")
              break;
            if (r == '\\') {
              ++j;
            } else if (inClass) {
              inClass = r != ']';
            } else if (r == '[') {
              inClass = true;
            } else if (r == '/') {
              i = j;
              noteCode(j);
              break;
            }
          }
        }
        break;
      case '&':
        if (options.findAndAnd && scan.andAnd == LineScan::npos && i >= 1 && i + 2 < n &&
            line[i - 1] == ' ' && line[i + 1] == '&' && line[i + 2] == ' ')
          scan.andAnd = i - 1;
        break;
      case '(':
      case '[':
        if (options.countBrackets) {
          ++brackets;
          if (c == '(') ++parens;
        }
        break;
      case ')':
      case ']':
        if (!options.countBrackets) break;
        if (--brackets < 0) scan.bracketsBalance = false;
        if (c == ']') break;
        if (parens == 0) {
          scan.unbalancedParens = true;
        } else if (--parens == 0 && scan.callEnd == LineScan::npos) {
          scan.callEnd = i;
        }
        break;
      default:
        break;
    }
  }
  return finish();
}

// The line masks of `source` (a whole number of blocks, from a line start),
// one byte at a time: each line's LF, its first byte that is not a space or
// tab, whether it holds a scan byte, and lines of spaces and tabs alone
// left out.
inline std::vector<LineMasks> modelLineMasks(std::string_view source) {
  std::vector<LineMasks> blocks(source.size() / kBlockSize);
  const auto set = [&](std::uint64_t LineMasks::*mask, std::size_t at) {
    blocks[at / kBlockSize].*mask |= std::uint64_t{1} << (at % kBlockSize);
  };
  bool inIndentation = true;
  bool plain = true;
  std::size_t firstText = 0;
  for (std::size_t at = 0; at < source.size(); ++at) {
    const char c = source[at];
    const bool scanByte = kScanBytes.find(c) != std::string_view::npos;
    if (scanByte) {
      set(&LineMasks::scanBytes, at);
      plain = false;
    }
    if (inIndentation && c != ' ' && c != '\t') {
      inIndentation = false;
      firstText = at;
    }
    if (c != '\n') continue;
    if (firstText != at) {  // a line of spaces and tabs alone is left out
      set(&LineMasks::firstText, firstText);
      set(&LineMasks::lineFeeds, at);
      if (plain) set(&LineMasks::plainEnds, at);
    }
    inIndentation = plain = true;
  }
  if (!inIndentation) set(&LineMasks::firstText, firstText);
  return blocks;
}

}  // namespace scan_model

#endif  // BREVEX_TESTS_SCAN_MODEL_H_
