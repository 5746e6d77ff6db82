// Fuzzes the line scanner. The first byte picks the state the line begins in
// and the options; the rest is the line. Every position found must lie in the
// line and hold what it names, the options must not change what else is
// found, a line begun inside a string must scan like the same line with its
// opening quote in front, and the whole scan must match a byte-by-byte model.
// The masks that find lines and scan bytes 64 at a time are checked too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scan_model.h"
#include "textutil.h"

namespace {

using scan_model::modelScan;

constexpr std::size_t npos = LineScan::npos;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

bool sameScan(const LineScan& a, const LineScan& b) {
  return a.lineComment == b.lineComment && a.openComment == b.openComment &&
         a.carriedEnd == b.carriedEnd && a.andAnd == b.andAnd &&
         a.callEnd == b.callEnd && a.unbalancedParens == b.unbalancedParens &&
         a.endsInString == b.endsInString &&
         a.endsWithBackslash == b.endsWithBackslash && a.carried == b.carried;
}

// What a scan finds whatever the options.
bool sameStructure(const LineScan& a, const LineScan& b) {
  return a.lineComment == b.lineComment && a.openComment == b.openComment &&
         a.carriedEnd == b.carriedEnd && a.endsInString == b.endsInString &&
         a.endsWithBackslash == b.endsWithBackslash && a.carried == b.carried;
}

void checkPositions(std::string_view line, OpenString start, ScanOptions options,
                    const LineScan& s) {
  const std::size_t n = line.size();
  // Where scanning stopped: nothing is found beyond it.
  std::size_t stop = n;
  if (s.lineComment != npos) {
    check(s.lineComment + 1 < n && line.substr(s.lineComment, 2) == "//",
          "lineComment points at //");
    stop = s.lineComment;
  }
  if (s.openComment != npos) {
    check(s.lineComment == npos, "one comment at most");
    check(s.openComment + 1 < n && line.substr(s.openComment, 2) == "/*",
          "openComment points at /*");
    check(line.find("*/", s.openComment + 2) == npos, "an open comment stays open");
    stop = s.openComment;
  }
  if (s.carriedEnd != npos) {
    check(start != OpenString::None, "carriedEnd only for a carried string");
    check(s.carriedEnd >= 1 && s.carriedEnd <= stop &&
              line[s.carriedEnd - 1] == quoteOf(start),
          "carriedEnd is just past the closing quote");
  }
  if (s.andAnd != npos) {
    check(options.findAndAnd, "andAnd only when asked");
    check(s.andAnd + 4 <= stop && line.substr(s.andAnd, 4) == " && ",
          "andAnd points at \" && \" before the stop");
  }
  if (s.callEnd != npos) {
    check(options.countParens, "callEnd only when asked");
    check(s.callEnd < stop && line[s.callEnd] == ')', "callEnd points at )");
  }
  check(!s.unbalancedParens || options.countParens, "parens only when asked");
  const bool stopped = s.lineComment != npos || s.openComment != npos;
  check(!(stopped && (s.endsInString || s.endsWithBackslash)),
        "a comment ends the scan in code");
  check(!(s.endsInString && s.endsWithBackslash), "one way of ending open");
  check(!s.endsWithBackslash || (n > 0 && line.back() == '\\'),
        "endsWithBackslash at a final backslash");
  check(s.carried == OpenString::None || s.endsInString,
        "a carried string ends the line inside it");
  check(s.carried != OpenString::Template || s.endsInString,
        "a carried template ends the line inside it");
  if (start != OpenString::None && s.carriedEnd == npos)
    check(s.endsInString && s.lineComment == npos && s.openComment == npos &&
              s.andAnd == npos && s.callEnd == npos,
          "a line that never leaves its string holds nothing else");
}

// The block masks and the line masks, byte by byte, for each block of the
// line (the last one padded with zeros), from classifyBlock and
// classifyBlocks, and from both forms of findLines.
void checkBlockMasks(std::string_view line) {
  const std::size_t blocks = (line.size() + kBlockSize - 1) / kBlockSize;
  std::string padded(line);
  padded.resize(blocks * kBlockSize, '\0');
  std::vector<BlockMasks> batch(blocks);
  if (blocks != 0) classifyBlocks(padded.data(), blocks, batch.data());
  for (std::size_t b = 0; b < blocks; ++b) {
    BlockMasks want;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      const char c = padded[b * kBlockSize + i];
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (c == '\n') want.lineFeeds |= bit;
      if (c == '"' || c == '\'' || c == '`' || c == '\\' || c == '/') want.scanBytes |= bit;
      if (c == ' ' || c == '\t') want.spacesAndTabs |= bit;
    }
    for (const BlockMasks& got : {classifyBlock(padded.data() + b * kBlockSize), batch[b]})
      check(got.lineFeeds == want.lineFeeds && got.scanBytes == want.scanBytes &&
                got.spacesAndTabs == want.spacesAndTabs,
            "block masks match the bytes");
  }
  // The line masks, from all blocks at once and from one block at a time.
  const std::vector<LineMasks> want = scan_model::modelLineMasks(padded);
  std::vector<LineMasks> many(blocks);
  LineCarries manyCarries, oneCarries;
  if (blocks != 0) findLines(padded.data(), blocks, manyCarries, many.data());
  for (std::size_t b = 0; b < blocks; ++b) {
    for (const LineMasks& got : {many[b], findLines(batch[b], oneCarries)})
      check(got.lineFeeds == want[b].lineFeeds && got.firstText == want[b].firstText &&
                got.plainEnds == want[b].plainEnds && got.scanBytes == want[b].scanBytes,
            "line masks match the bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto start = static_cast<OpenString>(data[0] & 3);
  const ScanOptions options{(data[0] & 4) != 0, (data[0] & 8) != 0};
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  const LineScan scan = scanLine(line, start, options);
  checkPositions(line, start, options, scan);
  check(sameScan(scan, modelScan(line, start, options)), "scan matches the model");
  checkBlockMasks(line);

  for (int o = 0; o < 4; ++o) {
    const LineScan other = scanLine(line, start, ScanOptions{(o & 1) != 0, (o & 2) != 0});
    check(sameStructure(scan, other), "options change only their own fields");
  }

  // A line begun inside a string scans like the same line after its quote,
  // save that positions move by one and the closing quote is not "carried".
  if (start != OpenString::None) {
    std::string quoted(1, quoteOf(start));
    quoted.append(line);
    const LineScan whole = scanLine(quoted, OpenString::None, options);
    auto shifted = [](std::size_t p) { return p == npos ? npos : p + 1; };
    check(whole.lineComment == shifted(scan.lineComment) &&
              whole.openComment == shifted(scan.openComment) &&
              whole.andAnd == shifted(scan.andAnd) &&
              whole.callEnd == shifted(scan.callEnd) &&
              whole.unbalancedParens == scan.unbalancedParens &&
              whole.endsInString == scan.endsInString &&
              whole.endsWithBackslash == scan.endsWithBackslash &&
              whole.carried == scan.carried,
          "a carried string scans like the same string opened on the line");
  }
  return 0;
}
