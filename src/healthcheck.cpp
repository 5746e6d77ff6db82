#include "healthcheck.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define BREVEX_HAVE_SSE2 1
#endif

#include "textutil.h"

namespace {

// `name` without the white space at either end. Names nearly always begin
// and end with a printable ASCII byte: they are taken as they are.
std::string_view trimName(std::string_view name) {
  const auto printable = [](char c) {
    return static_cast<unsigned char>(c) > ' ' &&
           static_cast<unsigned char>(c) < 0x7F;
  };
  if (!name.empty() && printable(name.front()) && printable(name.back()))
    return name;
  return trim(name);
}

// The name a "function " line declares: up to its first "(", trimmed, or the
// rest of the line when it holds no "(". `text` runs from the line's start to
// the end of all lines; the name is found without looking for the LF first.
std::string_view functionName(std::string_view text) {
  const std::string_view rest = text.substr(9);
  std::size_t end = 0;
#ifdef BREVEX_HAVE_SSE2
  // Names are short: the "(" is nearly always among the next 16 bytes.
  for (; end + 16 <= rest.size(); end += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data() + end));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('(')),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))));
    if (stops != 0) {
      end += static_cast<std::size_t>(std::countr_zero(stops));
      return trimName(rest.substr(0, end));
    }
  }
#endif
  while (end < rest.size() && rest[end] != '(' && rest[end] != '\n') ++end;
  return trimName(rest.substr(0, end));
}

// The line that begins at `start`: up to its LF, or to the end.
std::string_view lineAt(std::string_view lines, std::size_t start) {
  const std::size_t end = lines.find('\n', start);
  return lines.substr(start, end == std::string_view::npos ? end : end - start);
}

bool beginsWithFOrV(char c) { return c == 'f' || c == 'v'; }

// The function names seen so far: views into the result in an open-address
// table that doubles when half full, so that a name costs no allocation.
// A slot whose view has no data is free (a name, even an empty one, always
// points into the result).
struct NameSet {
  std::vector<std::string_view> slots;
  std::size_t used = 0;
};

// A set with room for `expected` names before it first grows. Large
// sources repeat most of their names, so room for more than 32768 comes
// only as they turn out to be different.
NameSet emptyNameSet(std::size_t expected) {
  NameSet set;
  const std::size_t names = std::min<std::size_t>(expected, 32768);
  set.slots.resize(std::bit_ceil(std::max<std::size_t>(2 * names + 2, 64)));
  return set;
}

// Eight bytes at a time: names run to a few dozen bytes. The last bytes are
// read as one word too, overlapping those already hashed.
std::uint64_t hashName(std::string_view name) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  const char* const p = name.data();
  const std::size_t n = name.size();
  std::uint64_t hash = n * kMultiplier;
  std::uint64_t word = 0;
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) {
      std::memcpy(&word, p + at, 8);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    std::memcpy(&word, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    word = std::uint64_t{head} << 32 | tail;
  } else if (n != 0) {
    word = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
           std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
           static_cast<unsigned char>(p[n - 1]);
  }
  hash = (hash ^ word) * kMultiplier;
  return hash ^ (hash >> 32);
}

// The slot that holds `name`, or the free slot where it would go.
// Inlined, with insertName, into the report's walk: a call for each name
// would cost about as much as finding its slot.
[[gnu::always_inline]] inline std::string_view& slotFor(NameSet& set,
                                                        std::string_view name) {
  const std::size_t mask = set.slots.size() - 1;
  std::size_t at = static_cast<std::size_t>(hashName(name)) & mask;
  while (set.slots[at].data() != nullptr && set.slots[at] != name)
    at = (at + 1) & mask;
  return set.slots[at];
}

// Adds `name`; false when it was there already.
[[gnu::always_inline]] inline bool insertName(NameSet& set,
                                              std::string_view name) {
  if ((set.used + 1) * 2 > set.slots.size()) {
    std::vector<std::string_view> old(set.slots.size() * 2);
    old.swap(set.slots);
    for (std::string_view seen : old)
      if (seen.data() != nullptr) slotFor(set, seen) = seen;
  }
  std::string_view& slot = slotFor(set, name);
  if (slot.data() != nullptr) return false;
  slot = name;
  ++set.used;
  return true;
}

// Calls `visit` with the offset of each line whose first byte is "f" or "v",
// in order. Lines are found by their first byte and the LF before it, 16
// bytes at a time where SSE2 is there, without walking every line.
template <typename Visit>
void forEachLineStartingWithFOrV(std::string_view lines, Visit visit) {
  const char* const p = lines.data();
  const std::size_t n = lines.size();
  if (n == 0) return;
  if (beginsWithFOrV(p[0])) visit(0);
  std::size_t i = 1;
#ifdef BREVEX_HAVE_SSE2
  for (; i + 16 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i before =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
    const __m128i hit = _mm_and_si128(
        _mm_cmpeq_epi8(before, _mm_set1_epi8('\n')),
        _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('f')),
                     _mm_cmpeq_epi8(here, _mm_set1_epi8('v'))));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0;
         bits &= bits - 1)
      visit(i + static_cast<std::size_t>(std::countr_zero(bits)));
  }
#endif
  for (; i < n; ++i)
    if (p[i - 1] == '\n' && beginsWithFOrV(p[i])) visit(i);
}

}  // namespace

namespace {

// The report, given a way to visit (in order) the offsets of at least every
// line that can hold a finding besides the first.
template <typename ForEachCandidate>
std::string report(std::string_view outputLines, std::size_t expectedNames,
                   ForEachCandidate forEachCandidate) {
  std::string report;
  // Room for the longest report up front (each finding line is shorter than
  // the line that causes it), so that a long list of duplicates is never
  // copied while it grows: untouched room costs no memory.
  report.reserve(outputLines.size() + 256);
  report = "\nJavaScript Health Check\n-----------------------\n";
  bool issueFound = false;
  bool varReported = false;
  bool duplicateHeaderShown = false;
  NameSet seenFunctionNames = emptyNameSet(expectedNames);

  if (!outputLines.empty() &&
      lineAt(outputLines, 0) != "\"use strict\";") {
    report += "* Missing 'use strict' at the top of file.\n";
    issueFound = true;
  }
  forEachCandidate([&](std::size_t start) {
    // Neither prefix holds an LF, so testing the rest of the text tests
    // the line.
    const std::string_view rest = outputLines.substr(start);
    if (!varReported && startsWith(rest, "var ")) {
      report += "* 'var' found, consider using 'let' or 'const' instead. \n";
      issueFound = varReported = true;
    }
    if (startsWith(rest, "function ")) {
      const std::string_view name = functionName(rest);
      if (!insertName(seenFunctionNames, name)) {
        if (!duplicateHeaderShown) {
          report += "* Duplicate function(s):\n";
          duplicateHeaderShown = true;
        }
        report += '\t';
        report += name;
        report += '\n';
        issueFound = true;
      }
    }
  });
  if (!issueFound) report += "No problems found!\n";
  return report;
}

}  // namespace

std::string runHealthCheck(std::string_view outputLines) {
  // Only lines that begin with "v" or "f" can hold a finding.
  return report(outputLines, 512, [outputLines](auto visit) {
    forEachLineStartingWithFOrV(outputLines, visit);
  });
}

std::string runHealthCheck(std::string_view outputLines,
                           std::span<const std::size_t> reportLines) {
  return report(outputLines, reportLines.size(),
                [reportLines](auto visit) {
    for (std::size_t start : reportLines) visit(start);
  });
}
