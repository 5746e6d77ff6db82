#include "textutil.h"

#include <array>
#include <cstring>

namespace {

bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white-space character that starts at `p`, or 0.
std::size_t spaceAtFront(const unsigned char* p, std::size_t size) {
  if (isAsciiSpace(p[0])) return 1;
  if (size >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
  if (size < 3) return 0;
  if (p[0] == 0xE1 && p[1] == 0x9A && p[2] == 0x80) return 3;  // U+1680
  if (p[0] == 0xE2 && p[1] == 0x80 &&
      (p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF) &&
      p[2] >= 0x80)
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (p[0] == 0xE2 && p[1] == 0x81 && p[2] == 0x9F) return 3;  // U+205F
  if (p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends just before `end`, or 0.
// A lead byte is never a continuation byte, so a sequence that matches here
// is also what a decoder reading forwards would see.
std::size_t spaceAtBack(const unsigned char* begin, const unsigned char* end) {
  std::size_t size = static_cast<std::size_t>(end - begin);
  if (isAsciiSpace(end[-1])) return 1;
  if (end[-1] < 0x80) return 0;
  if (size >= 2 && spaceAtFront(end - 2, 2) == 2) return 2;
  if (size >= 3 && spaceAtFront(end - 3, 3) == 3) return 3;
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = begin + text.size();
  while (begin < end) {
    std::size_t n = spaceAtFront(begin, static_cast<std::size_t>(end - begin));
    if (n == 0) break;
    begin += n;
  }
  while (begin < end) {
    std::size_t n = spaceAtBack(begin, end);
    if (n == 0) break;
    end -= n;
  }
  return {reinterpret_cast<const char*>(begin),
          static_cast<std::size_t>(end - begin)};
}

namespace {

// Bytes that can change the scanner's state, for each set of options.
struct SpecialTable {
  std::array<bool, 256> code{};
  constexpr SpecialTable(bool andAnd, bool parens) {
    for (char c : {'"', '\'', '`', '\\', '/'})
      code[static_cast<unsigned char>(c)] = true;
    if (andAnd) code['&'] = true;
    if (parens) code['('] = code[')'] = true;
  }
};

constexpr SpecialTable kTables[2][2] = {
    {SpecialTable(false, false), SpecialTable(false, true)},
    {SpecialTable(true, false), SpecialTable(true, true)}};

char quoteOf(OpenString s) {
  switch (s) {
    case OpenString::Template: return '`';
    case OpenString::SingleQuote: return '\'';
    case OpenString::DoubleQuote: return '"';
    case OpenString::None: break;
  }
  return 0;
}

OpenString openStringOf(char quote) {
  switch (quote) {
    case '`': return OpenString::Template;
    case '\'': return OpenString::SingleQuote;
    default: return OpenString::DoubleQuote;
  }
}

// Index just past the quote that closes a string opened by `quote`, searching
// from `i`; line.size() + 1 when the line ends inside the string (with
// `escapedEnd` telling whether its last byte was an escaping backslash).
std::size_t skipString(std::string_view line, std::size_t i, char quote,
                       bool& escapedEnd) {
  const std::size_t n = line.size();
  escapedEnd = false;
  while (i < n) {
    const char c = line[i];
    if (c == quote) return i + 1;
    if (c == '\\') {
      if (i + 1 == n) {
        escapedEnd = true;
        break;
      }
      i += 2;
      continue;
    }
    ++i;
  }
  return n + 1;
}

}  // namespace

LineScan scanLine(std::string_view line, OpenString start,
                  ScanOptions options) {
  LineScan scan;
  const std::size_t n = line.size();
  const auto& special = kTables[options.findAndAnd][options.countParens].code;
  std::size_t i = 0;
  int depth = 0;
  char quote = quoteOf(start);
  bool escapedEnd = false;

  if (quote != 0) {
    i = skipString(line, 0, quote, escapedEnd);
    if (i > n) {
      scan.endsInString = true;
      if (start == OpenString::Template || escapedEnd) scan.carried = start;
      return scan;
    }
    scan.carriedEnd = i;
  }

  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (!special[c]) {
      ++i;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
      case '`':
        i = skipString(line, i + 1, static_cast<char>(c), escapedEnd);
        if (i > n) {
          scan.endsInString = true;
          if (c == '`' || escapedEnd)
            scan.carried = openStringOf(static_cast<char>(c));
          return scan;
        }
        continue;
      case '\\':
        if (i + 1 == n) {
          scan.endsWithBackslash = true;
          return scan;
        }
        i += 2;
        continue;
      case '/':
        if (i + 1 < n && line[i + 1] == '/') {
          scan.lineComment = i;
          return scan;
        }
        if (i + 1 < n && line[i + 1] == '*') {
          std::size_t close = line.find("*/", i + 2);
          if (close == std::string_view::npos) {
            scan.openComment = i;
            return scan;
          }
          i = close + 2;
          continue;
        }
        break;
      case '&':
        if (scan.andAnd == LineScan::npos && i >= 1 && i + 2 < n &&
            line[i - 1] == ' ' && line[i + 1] == '&' && line[i + 2] == ' ')
          scan.andAnd = i - 1;
        break;
      case '(':
        ++depth;
        break;
      case ')':
        if (depth == 0) {
          scan.unbalancedParens = true;
        } else if (--depth == 0 && scan.callEnd == LineScan::npos) {
          scan.callEnd = i;
        }
        break;
      default:
        break;
    }
    ++i;
  }
  return scan;
}
