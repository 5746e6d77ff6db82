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

// The scanner as a plain walk over the bytes, one state at a time.
inline LineScan modelScan(std::string_view line, OpenString start, ScanOptions options) {
  LineScan scan;
  const std::size_t n = line.size();
  char quote = quoteOf(start);
  int depth = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == '\\') {
        if (i + 1 == n) {
          scan.endsInString = true;
          scan.carried = openStringOf(quote);
          return scan;
        }
        ++i;
      } else if (c == quote) {
        if (start != OpenString::None && scan.carriedEnd == LineScan::npos) scan.carriedEnd = i + 1;
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      start = OpenString::None;
    } else if (c == '\\') {
      if (i + 1 == n) {
        scan.endsWithBackslash = true;
        return scan;
      }
      ++i;
    } else if (c == '/' && i + 1 < n && line[i + 1] == '/') {
      scan.lineComment = i;
      return scan;
    } else if (c == '/' && i + 1 < n && line[i + 1] == '*') {
      std::size_t j = i + 2;
      while (j + 1 < n && !(line[j] == '*' && line[j + 1] == '/')) ++j;
      if (j + 1 >= n) {
        scan.openComment = i;
        return scan;
      }
      i = j + 1;
    } else if (c == '&' && options.findAndAnd && scan.andAnd == LineScan::npos && i >= 1 &&
               i + 2 < n && line[i - 1] == ' ' && line[i + 1] == '&' &&
               line[i + 2] == ' ') {
      scan.andAnd = i - 1;
    } else if (c == '(' && options.countParens) {
      ++depth;
    } else if (c == ')' && options.countParens) {
      if (depth == 0) {
        scan.unbalancedParens = true;
      } else if (--depth == 0 && scan.callEnd == LineScan::npos) {
        scan.callEnd = i;
      }
    }
  }
  if (quote != 0) {
    scan.endsInString = true;
    if (quote == '`') scan.carried = OpenString::Template;
  }
  return scan;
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
    const bool scanByte =
        c == '"' || c == '\'' || c == '`' || c == '\\' || c == '/';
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
