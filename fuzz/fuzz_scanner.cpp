// Fuzzes the line scanner. The first byte picks the state the line begins in
// and the options; the rest is the line. Every position found must lie in the
// line and hold what it names, the options must not change what else is
// found, and the whole scan, with the state it leaves, must match a
// byte-by-byte model. The masks that find lines and scan bytes 64 at a time
// are checked too.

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

bool sameScan(const LineScan& a, const LineScan& b, ScanOptions options) {
  return a.lineComment == b.lineComment && a.restAt == b.restAt &&
         a.openComment == b.openComment && a.andAnd == b.andAnd &&
         a.endsInString == b.endsInString && a.endsWithBackslash == b.endsWithBackslash &&
         (!options.countBrackets ||
          (a.callEnd == b.callEnd && a.unbalancedParens == b.unbalancedParens &&
           a.bracketsBalance == b.bracketsBalance));
}

bool sameState(const ScanState& a, const ScanState& b) {
  return a.mode == b.mode && a.braceDepth == b.braceDepth &&
         a.lowestDepth == b.lowestDepth && a.templateDepths == b.templateDepths;
}

// What a scan finds whatever the options.
bool sameStructure(const LineScan& a, const LineScan& b) {
  return a.lineComment == b.lineComment && a.restAt == b.restAt &&
         a.openComment == b.openComment && a.endsInString == b.endsInString &&
         a.endsWithBackslash == b.endsWithBackslash;
}

void checkPositions(std::string_view line, ScanOptions options, const LineScan& s) {
  const std::size_t n = line.size();
  // Where scanning stopped: nothing is found beyond it.
  std::size_t stop = n;
  if (s.lineComment != npos) {
    check(s.lineComment + 1 < n && line.substr(s.lineComment, 2) == "//",
          "lineComment points at //");
    stop = s.lineComment;
  }
  if (s.restAt != npos) {
    check(s.lineComment != npos && s.restAt > s.lineComment + 2 && s.restAt <= n,
          "restAt follows the line comment");
    check(line[s.restAt - 1] == '\r' || line.substr(s.restAt - 3, 3) == "\xE2\x80\xA8" ||
              line.substr(s.restAt - 3, 3) == "\xE2\x80\xA9",
          "restAt is just past a line terminator");
  }
  if (s.openComment != npos) {
    check(s.lineComment == npos, "one comment at most");
    check(s.openComment + 1 < n && line.substr(s.openComment, 2) == "/*",
          "openComment points at /*");
    check(line.find("*/", s.openComment + 2) == npos, "an open comment stays open");
    stop = s.openComment;
  }
  if (s.andAnd != npos) {
    check(options.findAndAnd, "andAnd only when asked");
    check(s.andAnd + 4 <= stop && line.substr(s.andAnd, 4) == " && ",
          "andAnd points at \" && \" before the stop");
  }
  if (s.callEnd != npos) {
    check(options.countBrackets, "callEnd only when asked");
    check(s.callEnd < stop && line[s.callEnd] == ')', "callEnd points at )");
  }
  check(!s.unbalancedParens || options.countBrackets, "parens only when asked");
  const bool stopped = s.lineComment != npos || s.openComment != npos;
  check(!(stopped && (s.endsInString || s.endsWithBackslash)),
        "a comment ends the scan in code");
  check(!(s.endsInString && s.endsWithBackslash), "one way of ending open");
  check(!s.endsWithBackslash || (n > 0 && line.back() == '\\'),
        "endsWithBackslash at a final backslash");
}

// The state a line begins in, from the fuzzer's first byte.
ScanState startState(std::uint8_t pick) {
  ScanState state;
  state.mode = static_cast<ScanMode>(pick % 5);
  if ((pick & 0x20) != 0) {
    // Inside "${ }" one block deep.
    state.templateDepths.push_back(0);
    state.braceDepth = 1;
    if (state.mode == ScanMode::Template) state.templateDepths.push_back(1);
  }
  state.regexMayFollow = (pick & 0x40) == 0;
  // After a "." that ended the line before: a first word is a property.
  if ((pick & 0x80) != 0) state.lastByte = '.';
  state.lowestDepth = state.braceDepth;
  return state;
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
      if (kScanBytes.find(c) != std::string_view::npos) want.scanBytes |= bit;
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
  const ScanOptions options{(data[0] & 0x08) != 0, (data[0] & 0x10) != 0};
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  ScanState state = startState(data[0]);
  ScanState model = startState(data[0]);
  const LineScan scan = scanLine(state, line, options);
  checkPositions(line, options, scan);
  check(sameScan(scan, modelScan(model, line, options), options), "scan matches the model");
  check(sameState(state, model), "the state after the line matches the model");
  checkBlockMasks(line);

  for (int o = 0; o < 4; ++o) {
    ScanState other = startState(data[0]);
    const LineScan otherScan = scanLine(other, line, ScanOptions{(o & 1) != 0, (o & 2) != 0});
    check(sameStructure(scan, otherScan) && sameState(state, other),
          "options change only their own fields");
  }
  return 0;
}
