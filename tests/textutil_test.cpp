#include "textutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "random_source.h"
#include "scan_model.h"

namespace {

struct TrimCase {
  std::string input;
  std::string want;
};

TEST(TrimTest, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  const std::vector<std::string> spaces = {
      "\t", "\n", "\v", "\f", "\r", " ",
      "\xC2\x85",      // U+0085
      "\xC2\xA0",      // U+00A0
      "\xE1\x9A\x80",  // U+1680
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",  // U+2028, U+2029, U+202F
      "\xE2\x81\x9F",                                  // U+205F
      "\xE3\x80\x80",                                  // U+3000
  };
  for (const std::string& space : spaces) {
    EXPECT_EQ("a b", trim(space + "a b" + space)) << space;
    EXPECT_EQ("", trim(space + space)) << space;
  }
}

TEST(TrimTest, KeepsWhatIsNotWhiteSpace) {
  const std::vector<TrimCase> cases = {
      {"", ""},
      {"x", "x"},
      {"  x\ty  ", "x\ty"},
      {"\r\n", ""},
      {"a\rb\r\n", "a\rb"},
      // A byte-order mark and the zero-width space are not white space.
      {"\xEF\xBB\xBF\"use strict\";", "\xEF\xBB\xBF\"use strict\";"},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
      // Bytes that do not decode stay, even next to white space.
      {" \xC2", "\xC2"},
      {"\xA0 x", "\xA0 x"},
      {"x \xE2\x80", "x \xE2\x80"},
      {"\xE2\x80 ", "\xE2\x80"},
      // Near misses of the multi-byte spaces.
      {"\xC2\xA1", "\xC2\xA1"},
      {"\xE2\x80\x8C", "\xE2\x80\x8C"},
      {"\xE2\x80\xAE", "\xE2\x80\xAE"},
      {"\xE3\x80\x81", "\xE3\x80\x81"},
      {std::string("\0 a", 3), std::string("\0 a", 3)},
      // A continuation byte before a space sequence is not part of it.
      {"\xC3\xA9\xC2\xA0", "\xC3\xA9"},
  };
  for (const TrimCase& c : cases) EXPECT_EQ(c.want, trim(c.input)) << c.input;
}

TEST(StartsWithTest, IsExactAndCaseSensitive) {
  EXPECT_TRUE(startsWith("const a", "const "));
  EXPECT_TRUE(startsWith("abc", ""));
  EXPECT_TRUE(startsWith("abc", "abc"));
  EXPECT_FALSE(startsWith("ab", "abc"));
  EXPECT_FALSE(startsWith("Const a", "const "));
}

constexpr std::size_t npos = LineScan::npos;

struct ScanCase {
  std::string line;
  std::size_t lineComment;
  std::size_t openComment;
  bool endsInString;
  OpenString carried;
};

TEST(ScanLineTest, FindsCommentsOutsideStrings) {
  const std::vector<ScanCase> cases = {
      {"a = 1; // note", 7, npos, false, OpenString::None},
      {"u = \"http://x\"; // c", 16, npos, false, OpenString::None},
      {"u = 'http://x';", npos, npos, false, OpenString::None},
      {"u = `a//b`;", npos, npos, false, OpenString::None},
      {"s = \"a\\\"//b\";", npos, npos, false, OpenString::None},
      {"s = 'it\\'s' // c", 12, npos, false, OpenString::None},
      {"s = \"it's\" // c", 11, npos, false, OpenString::None},
      {"a /* x // y */ b // c", 17, npos, false, OpenString::None},
      {"a /* \"quoted */ b", npos, npos, false, OpenString::None},
      {"a(); /* opens", npos, 5, false, OpenString::None},
      {"a(); /* x */ /* y", npos, 13, false, OpenString::None},
      {"a = \"//", npos, npos, true, OpenString::None},
      {"a = '\\", npos, npos, true, OpenString::SingleQuote},
      {"a = \"x\\", npos, npos, true, OpenString::DoubleQuote},
      {"a = `x", npos, npos, true, OpenString::Template},
      {"a = `x` + `y", npos, npos, true, OpenString::Template},
      {"x = a / b / c;", npos, npos, false, OpenString::None},
      {"r = /\\/\\//;", npos, npos, false, OpenString::None},
      {"a = \"\\\\\" // c", 9, npos, false, OpenString::None},
  };
  for (const ScanCase& c : cases) {
    LineScan scan = scanLine(c.line, OpenString::None, {});
    EXPECT_EQ(c.lineComment, scan.lineComment) << c.line;
    EXPECT_EQ(c.openComment, scan.openComment) << c.line;
    EXPECT_EQ(c.endsInString, scan.endsInString) << c.line;
    EXPECT_EQ(c.carried, scan.carried) << c.line;
  }
}

TEST(ScanLineTest, LineThatBeginsInsideAString) {
  struct Case {
    std::string line;
    OpenString start;
    std::size_t carriedEnd;
    std::size_t lineComment;
    OpenString carried;
  };
  const std::vector<Case> cases = {
      {"text // still text", OpenString::Template, npos, npos,
       OpenString::Template},
      {"end`; // note", OpenString::Template, 4, 6, OpenString::None},
      {"end` + `again", OpenString::Template, 4, npos, OpenString::Template},
      {"a\\` b", OpenString::Template, npos, npos, OpenString::Template},
      {"tail\"; x();", OpenString::DoubleQuote, 5, npos, OpenString::None},
      {"more \\", OpenString::SingleQuote, npos, npos, OpenString::SingleQuote},
      {"no end", OpenString::SingleQuote, npos, npos, OpenString::None},
  };
  for (const Case& c : cases) {
    LineScan scan = scanLine(c.line, c.start, {});
    EXPECT_EQ(c.carriedEnd, scan.carriedEnd) << c.line;
    EXPECT_EQ(c.lineComment, scan.lineComment) << c.line;
    EXPECT_EQ(c.carried, scan.carried) << c.line;
  }
}

TEST(ScanLineTest, BackslashAtTheEndOfCode) {
  EXPECT_TRUE(scanLine("a = b \\", OpenString::None, {}).endsWithBackslash);
  EXPECT_FALSE(scanLine("a = b \\\\", OpenString::None, {}).endsWithBackslash);
}

TEST(ScanLineTest, FindsTheFirstAndAndInCode) {
  struct Case {
    std::string line;
    std::size_t andAnd;
  };
  const std::vector<Case> cases = {
      {"if (a && b)", 5},
      {"if (s == \" && \" && b)", 15},
      {"if (s == ' && ')", npos},
      {"if (a /* && */ && b)", 14},
      {"if (a &&b)", npos},
      {"if (a && b && c)", 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.andAnd, scanLine(c.line, OpenString::None, {true, false}).andAnd)
        << c.line;
}

TEST(ScanLineTest, FindsWhereParenthesesFirstClose) {
  struct Case {
    std::string line;
    std::size_t callEnd;
    bool unbalanced;
  };
  const std::vector<Case> cases = {
      {"console.log(a)", 13, false},
      {"console.log(f(a), \")\")", 21, false},
      {"console.log(a /* ) */)", 21, false},
      {"console.log(a)(b)", 13, false},
      {"console.log)", npos, true},
      {"console.log(a", npos, false},
  };
  for (const Case& c : cases) {
    LineScan scan = scanLine(c.line, OpenString::None, {false, true});
    EXPECT_EQ(c.callEnd, scan.callEnd) << c.line;
    EXPECT_EQ(c.unbalanced, scan.unbalancedParens) << c.line;
  }
}

TEST(ScanLineTest, AgreesWithAByteByByteScanOnRandomLines) {
  std::mt19937 rng(20261215);
  const std::array<OpenString, 4> starts = {
      OpenString::None, OpenString::Template, OpenString::SingleQuote,
      OpenString::DoubleQuote};
  for (int round = 0; round < 20000; ++round) {
    const std::string line = randomLine(rng);
    const OpenString start = starts[rng() % starts.size()];
    const ScanOptions options{rng() % 2 == 0, rng() % 2 == 0};
    const LineScan want = scan_model::modelScan(line, start, options);
    const LineScan got = scanLine(line, start, options);
    EXPECT_EQ(want.lineComment, got.lineComment) << line;
    EXPECT_EQ(want.openComment, got.openComment) << line;
    EXPECT_EQ(want.carriedEnd, got.carriedEnd) << line;
    EXPECT_EQ(want.andAnd, got.andAnd) << line;
    EXPECT_EQ(want.callEnd, got.callEnd) << line;
    EXPECT_EQ(want.unbalancedParens, got.unbalancedParens) << line;
    EXPECT_EQ(want.endsInString, got.endsInString) << line;
    EXPECT_EQ(want.endsWithBackslash, got.endsWithBackslash) << line;
    EXPECT_EQ(want.carried, got.carried) << line;
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(ClassifyBlockTest, MarksEveryLineFeedScanByteAndBlank) {
  std::mt19937 rng(7);
  const std::string source = randomSource(rng, 4000);
  for (std::size_t at = 0; at + kBlockSize <= source.size(); at += kBlockSize) {
    const BlockMasks masks = classifyBlock(source.data() + at);
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      const char c = source[at + i];
      const auto bit = [&](std::uint64_t mask) { return (mask >> i) & 1; };
      ASSERT_EQ(c == '\n', bit(masks.lineFeeds) == 1) << at + i;
      ASSERT_EQ(std::string_view("\"'`\\/").find(c) != std::string_view::npos,
                bit(masks.scanBytes) == 1)
          << at + i;
      ASSERT_EQ(c == ' ' || c == '\t', bit(masks.spacesAndTabs) == 1) << at + i;
    }
  }
}

// The many-block variant (table look-ups where the processor has AVX2)
// marks the same bytes as the one-block classification, on every byte value.
TEST(ClassifyBlockTest, ManyBlocksAgreeWithOneBlockAtATime) {
  std::mt19937 rng(13);
  std::string source = randomSource(rng, 2000);
  for (int c = 0; c < 256; ++c) source += static_cast<char>(c);
  source.resize(source.size() - source.size() % kBlockSize);
  const std::size_t count = source.size() / kBlockSize;
  std::vector<BlockMasks> many(count);
  classifyBlocks(source.data(), count, many.data());
  for (std::size_t block = 0; block < count; ++block) {
    const BlockMasks one = classifyBlock(source.data() + block * kBlockSize);
    ASSERT_EQ(one.lineFeeds, many[block].lineFeeds) << block;
    ASSERT_EQ(one.scanBytes, many[block].scanBytes) << block;
    ASSERT_EQ(one.spacesAndTabs, many[block].spacesAndTabs) << block;
  }
}

// Line masks from the many-block finder and from one block at a time match
// the byte-by-byte model, with indentation and lines running across blocks.
TEST(FindLinesTest, MatchesTheByteByByteModel) {
  std::mt19937 rng(17);
  std::string source;
  for (int line = 0; line < 3000; ++line) {
    source.append(rng() % 4 == 0 ? rng() % 150 : rng() % 6, rng() % 2 ? ' ' : '\t');
    source += randomLine(rng);
    if (rng() % 5 == 0) source.append(rng() % 90, 'x');
    source += '\n';
  }
  for (int c = 0; c < 256; ++c) source += static_cast<char>(c);
  source.resize(source.size() - source.size() % kBlockSize);
  const std::vector<LineMasks> want = scan_model::modelLineMasks(source);
  const std::size_t count = want.size();
  std::vector<LineMasks> many(count);
  LineCarries manyCarries;
  // In batches of a few blocks, as the pass calls it.
  for (std::size_t block = 0; block < count; block += 7)
    findLines(source.data() + block * kBlockSize, std::min<std::size_t>(7, count - block),
              manyCarries, many.data() + block);
  LineCarries oneCarries;
  for (std::size_t block = 0; block < count; ++block) {
    const LineMasks one =
        findLines(classifyBlock(source.data() + block * kBlockSize), oneCarries);
    for (const LineMasks& got : {one, many[block]}) {
      ASSERT_EQ(want[block].lineFeeds, got.lineFeeds) << block;
      ASSERT_EQ(want[block].firstText, got.firstText) << block;
      ASSERT_EQ(want[block].plainEnds, got.plainEnds) << block;
      ASSERT_EQ(want[block].scanBytes, got.scanBytes) << block;
    }
  }
}

// A line without scan bytes needs no scan: the fast path relies on it.
TEST(ClassifyBlockTest, LinesWithoutScanBytesScanToNothing) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    const std::string line = randomLine(rng);
    if (line.find_first_of("\"'`\\/") != std::string::npos) continue;
    const LineScan scan = scanLine(line, OpenString::None, {});
    EXPECT_EQ(npos, scan.lineComment) << line;
    EXPECT_EQ(npos, scan.openComment) << line;
    EXPECT_FALSE(scan.endsInString || scan.endsWithBackslash) << line;
  }
}

}  // namespace
