// A plain model of the line scanner: one byte and one state at a time, with
// no search and no vector code. The unit tests and the scanner fuzz target
// check scanLine against it.
#ifndef BREVEX_TESTS_SCAN_MODEL_H_
#define BREVEX_TESTS_SCAN_MODEL_H_

#include <cstddef>
#include <string_view>

#include "textutil.h"

namespace scan_model {

inline char quoteOf(OpenString s) {
  switch (s) {
    case OpenString::Template: return '`';
    case OpenString::SingleQuote: return '\'';
    case OpenString::DoubleQuote: return '"';
    case OpenString::None: break;
  }
  return 0;
}

inline OpenString stringOf(char quote) {
  return quote == '`'    ? OpenString::Template
         : quote == '\'' ? OpenString::SingleQuote
                         : OpenString::DoubleQuote;
}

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
          scan.carried = stringOf(quote);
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

}  // namespace scan_model

#endif  // BREVEX_TESTS_SCAN_MODEL_H_
