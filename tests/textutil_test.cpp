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

TEST(LastLineFeedTest, FindsTheLastOneAtEveryPlace) {
  for (std::size_t size = 0; size < 70; ++size) {
    std::string text(size, 'x');
    EXPECT_EQ(std::string_view::npos, lastLineFeed(text)) << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string with = text;
      with[at] = '\n';
      if (at > 0) with[at / 2] = '\n';
      EXPECT_EQ(at, lastLineFeed(with)) << size << " " << at;
    }
  }
}

// Each terminator at every place of lines as long as a few 16-byte reads,
// after bytes that only look like the start of one: a U+2028 cut short by
// the line's end, another character with the same lead byte.
TEST(LineCommentEndTest, FindsTheFirstTerminatorAtEveryPlace) {
  struct Terminator {
    std::string bytes;
    std::string lookalike;
  };
  const Terminator terminators[] = {
      {"\r", "\xE2\x80\xAA"}, {"\xE2\x80\xA8", "\xE2\x80"}, {"\xE2\x80\xA9", "\xE2\x81\xA8"}};
  for (const Terminator& t : terminators) {
    for (std::size_t size = 0; size < 50; ++size) {
      std::string text(size, 'x');
      std::size_t length = 0;
      EXPECT_EQ(LineScan::npos, lineCommentEnd(text, 0, length)) << size;
      for (std::size_t at = 0; at < size; ++at) {
        std::string with = text.substr(0, at) + t.bytes + text.substr(at);
        if (at >= t.lookalike.size()) with.replace(0, t.lookalike.size(), t.lookalike);
        length = 0;
        EXPECT_EQ(at, lineCommentEnd(with, 0, length)) << size << " " << at;
        EXPECT_EQ(t.bytes.size(), length) << size << " " << at;
        // One before `from` is passed over; a second after it is found.
        with += t.bytes;
        EXPECT_EQ(with.size() - t.bytes.size(), lineCommentEnd(with, at + 1, length))
            << size << " " << at;
      }
    }
  }
  // Cut short at the line's end, a U+2028 ends nothing.
  std::size_t length = 0;
  EXPECT_EQ(LineScan::npos, lineCommentEnd("// a \xE2\x80", 2, length));
  EXPECT_EQ(LineScan::npos, lineCommentEnd("// a \xE2", 2, length));
}

TEST(StartsWithTest, IsExactAndCaseSensitive) {
  EXPECT_TRUE(startsWith("const a", "const "));
  EXPECT_TRUE(startsWith("abc", ""));
  EXPECT_TRUE(startsWith("abc", "abc"));
  EXPECT_FALSE(startsWith("ab", "abc"));
  EXPECT_FALSE(startsWith("Const a", "const "));
}

constexpr std::size_t npos = LineScan::npos;

// A scan of `line` from code at the start of a source.
LineScan scanFresh(std::string_view line, ScanOptions options = {}) {
  ScanState state;
  return scanLine(state, line, options);
}

TEST(ScanLineTest, FindsCommentsOutsideStringsAndRegularExpressions) {
  struct Case {
    std::string line;
    std::size_t lineComment;
    std::size_t openComment;
    bool endsInString;
  };
  const std::vector<Case> cases = {
      {"a = 1; // note", 7, npos, false},
      {"u = \"http://x\"; // c", 16, npos, false},
      {"u = 'http://x';", npos, npos, false},
      {"u = `a//b`;", npos, npos, false},
      {"s = \"a\\\"//b\";", npos, npos, false},
      {"s = 'it\\'s' // c", 12, npos, false},
      {"s = \"it's\" // c", 11, npos, false},
      {"a /* x // y */ b // c", 17, npos, false},
      {"a /* \"quoted */ b", npos, npos, false},
      {"a(); /* opens", npos, 5, false},
      {"a(); /* x */ /* y", npos, 13, false},
      {"a = \"//", npos, npos, true},
      {"a = `x", npos, npos, true},
      {"a = `x` + `y", npos, npos, true},
      {"x = a / b / c; // d", 15, npos, false},
      {"a = \"\\\\\" // c", 9, npos, false},
      // Regular expressions: quotes, "//" and "/*" inside are part of them.
      {"r = /\\/\\//; // c", 12, npos, false},
      {"r = /[\"'`]/.test(s); // c", 21, npos, false},
      {"r = /[/*]/g;", npos, npos, false},
      {"r = /a\\/\\/b/;", npos, npos, false},
      {"if (/`/.test(s)) x = `a`; // c", 26, npos, false},
      {"return /'/.test(s); // c", 20, npos, false},
      {"x = typeof /'/; // c", 16, npos, false},
      // Divisions: the "/" after a name, a number, ")" or "]".
      {"x = a / 2 / b; // c", 15, npos, false},
      {"x = (a) / 2; y = '/'; // c", 22, npos, false},
      {"x = a[1] / b['//']; // c", 20, npos, false},
      {"x = i++ / 2; // c", 13, npos, false},
      {"x = a.return / 2 / b; // c", 22, npos, false},
      // After the head of an "if", "while", "for" or "with", a statement
      // begins: the "/" there begins a regular expression.
      {"if (s) /'/.test(s) && go(); // c", 28, npos, false},
      {"} else if (a(\")\")) /\"/.test(s); // c", 32, npos, false},
      {"for (;;) /`/.test(s) && n++; // c", 29, npos, false},
      {"while(f(x)) /'/g.exec(s) // c", 25, npos, false},
      // Not when the ")" closes something else, or the head is not sure.
      {"if (a) x = (b) / 2; y = '/'; // c", 29, npos, false},
      {"iffy (a) / 2 + '/'; // c", 20, npos, false},
      {"if (a) f(b) / 2 + '/'; // c", 23, npos, false},
      // A "/" whose regular expression would not end on the line divides.
      {"x = f(a) + / 2;", npos, npos, false},
  };
  for (const Case& c : cases) {
    LineScan scan = scanFresh(c.line);
    EXPECT_EQ(c.lineComment, scan.lineComment) << c.line;
    EXPECT_EQ(c.openComment, scan.openComment) << c.line;
    EXPECT_EQ(c.endsInString, scan.endsInString) << c.line;
  }
}

// The expression before a "/" at a line's start stands on the line before.
TEST(ScanLineTest, RegularExpressionAfterTheLineBefore) {
  struct Case {
    std::string before;
    bool regex;
  };
  const std::vector<Case> cases = {
      {"", true},        {"x =", true},     {"f(a,", true},    {"return", true},
      {"} else", true},  {"a ||", true},    {"{", true},       {"x = a", false},
      {"f(a)", false},   {"x[1]", false},   {"s = 'q'", false}, {"i++", false},
      {"x.return", false}, {"typeof", true},    {"if (x)", true},  {"} while (x)", true},
      {"if (x) f(a)", false}, {"x = /* c */", true}, {"x = a /* c */", false},
      {"x =\xC2\xA0", true}, {"x = /a*/", false},
  };
  for (const Case& c : cases) {
    ScanState state;
    if (!c.before.empty()) {
      const LineScan before = scanLine(state, c.before, {});
      noteCodeEnd(state, c.before, true, before.commentsAtEnd);
    }
    // As a regular expression the quote is part of it; as a division it
    // opens a string that runs to the line's end.
    const LineScan scan = scanLine(state, "/'/.test(s) // c", {});
    EXPECT_EQ(c.regex ? 12 : npos, scan.lineComment) << c.before;
  }
}

TEST(ScanLineTest, CarriesStringsTemplatesAndBlocksAcrossLines) {
  struct Case {
    std::vector<std::string> lines;
    ScanMode mode;  // after the last line
    std::uint32_t depth;
    std::size_t openTemplates;
  };
  const std::vector<Case> cases = {
      {{"a = `x", "text // still text"}, ScanMode::Template, 0, 0},
      {{"a = `x", "end`; // note"}, ScanMode::Code, 0, 0},
      {{"a = `x", "end` + `again"}, ScanMode::Template, 0, 0},
      {{"a = `x", "a\\` b"}, ScanMode::Template, 0, 0},
      {{"a = \"x\\", "tail\"; x();"}, ScanMode::Code, 0, 0},
      {{"a = 'x\\", "more \\"}, ScanMode::SingleQuote, 0, 0},
      {{"a = 'x\\", "no end"}, ScanMode::Code, 0, 0},
      {{"a = 'x"}, ScanMode::Code, 0, 0},
      // A backquote inside "${ }" opens a template of its own.
      {{"a = `${b.map(c => `<li>${c}</li>`)}", "</ul>`;"}, ScanMode::Code, 0, 0},
      {{"a = `${b.map(c => `", "<li>${c}</li>", "`).join('')}"}, ScanMode::Template, 0, 0},
      {{"a = `${f({", "x: 1"}, ScanMode::Code, 1, 1},
      {{"a = `${f({", "x: 1", "})} text"}, ScanMode::Template, 0, 0},
      {{"a = `\\${ not code"}, ScanMode::Template, 0, 0},
      {{"function f() {", "if (a) {", "}"}, ScanMode::Code, 1, 0},
      {{"x = '{' + \"}\" + `{`; y = /{/;"}, ScanMode::Code, 0, 0},
      {{"a(); /* open", "* still", "end */ b({"}, ScanMode::Code, 1, 0},
      {{"}", "}"}, ScanMode::Code, 0, 0},
  };
  for (const Case& c : cases) {
    ScanState state;
    std::string joined;
    for (const std::string& line : c.lines) {
      scanLine(state, line, {});
      joined += line + "\n";
    }
    EXPECT_EQ(c.mode, state.mode) << joined;
    EXPECT_EQ(c.depth, state.braceDepth) << joined;
    EXPECT_EQ(c.openTemplates, state.templateDepths.size()) << joined;
  }
}

// JavaScript ends a line comment at a CR, U+2028 or U+2029 as at an LF.
TEST(ScanLineTest, LineCommentsEndAtEveryLineTerminator) {
  struct Case {
    std::string line;
    std::size_t restAt;
  };
  const std::vector<Case> cases = {
      {"a(); // note\rb();", 13},
      {"a(); // note\xE2\x80\xA8" "b();", 15},
      {"a(); // note\xE2\x80\xA9" "b();", 15},
      {"a(); // note", npos},
      {"a(); // note\xE2\x80\xAA" "b();", npos},
  };
  for (const Case& c : cases) {
    const LineScan scan = scanFresh(c.line);
    EXPECT_EQ(5u, scan.lineComment) << c.line;
    EXPECT_EQ(c.restAt, scan.restAt) << c.line;
  }
}

TEST(ScanLineTest, BackslashAtTheEndOfCode) {
  EXPECT_TRUE(scanFresh("a = b \\").endsWithBackslash);
  EXPECT_FALSE(scanFresh("a = b \\\\").endsWithBackslash);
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
      {"if (/ && /.test(s) && b)", 18},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.andAnd, scanFresh(c.line, {true, false}).andAnd) << c.line;
}

TEST(ScanLineTest, CountsBracketsInCode) {
  struct Case {
    std::string line;
    std::size_t callEnd;
    bool unbalanced;
    bool balance;
  };
  const std::vector<Case> cases = {
      {"console.log(a)", 13, false, true},
      {"console.log(f(a), \")\")", 21, false, true},
      {"console.log(a /* ) */)", 21, false, true},
      {"console.log(/\\)/)", 16, false, true},
      {"console.log(a)(b)", 13, false, true},
      {"console.log)", npos, true, false},
      {"console.log(a", npos, false, false},
      {"const $=({t:()=>{if(p)return", npos, false, false},
      {"const s=t}})", npos, true, false},
      {"const a = [1, {b: `${c}`}];", npos, false, true},
      {"const a = ']' + /[(]/;", npos, false, true},
  };
  for (const Case& c : cases) {
    LineScan scan = scanFresh(c.line, {false, true});
    EXPECT_EQ(c.callEnd, scan.callEnd) << c.line;
    EXPECT_EQ(c.unbalanced, scan.unbalancedParens) << c.line;
    EXPECT_EQ(c.balance, scan.bracketsBalance) << c.line;
  }
}

// Lines of random code, scanned one after the other from every state the
// scanner reaches, against the byte-by-byte model.
TEST(ScanLineTest, AgreesWithAByteByByteScanOnRandomLines) {
  std::mt19937 rng(20261215);
  ScanState state;
  ScanState model;
  for (int round = 0; round < 40000; ++round) {
    const std::string line = randomLine(rng);
    const ScanOptions options{rng() % 2 == 0, rng() % 2 == 0};
    const bool beganInCode = state.mode == ScanMode::Code;
    const LineScan want = scan_model::modelScan(model, line, options);
    const LineScan got = scanLine(state, line, options);
    EXPECT_EQ(want.lineComment, got.lineComment) << line;
    EXPECT_EQ(want.restAt, got.restAt) << line;
    EXPECT_EQ(want.openComment, got.openComment) << line;
    EXPECT_EQ(want.andAnd, got.andAnd) << line;
    EXPECT_EQ(want.endsInString, got.endsInString) << line;
    EXPECT_EQ(want.endsWithBackslash, got.endsWithBackslash) << line;
    if (options.countBrackets) {
      EXPECT_EQ(want.callEnd, got.callEnd) << line;
      EXPECT_EQ(want.unbalancedParens, got.unbalancedParens) << line;
      EXPECT_EQ(want.bracketsBalance, got.bracketsBalance) << line;
    }
    EXPECT_EQ(model.mode, state.mode) << line;
    EXPECT_EQ(model.braceDepth, state.braceDepth) << line;
    EXPECT_EQ(model.lowestDepth, state.lowestDepth) << line;
    EXPECT_EQ(model.templateDepths, state.templateDepths) << line;
    if (::testing::Test::HasFailure()) return;
    const std::string_view code =
        trimEnd(std::string_view(line).substr(0, std::min(got.lineComment, got.openComment)));
    if (state.mode == ScanMode::Code && !code.empty()) {
      noteCodeEnd(state, code, beganInCode, got.commentsAtEnd);
      noteCodeEnd(model, code, beganInCode, got.commentsAtEnd);
    }
    // Now and then, a fresh start, so that deep nesting does not pile up.
    if (rng() % 50 == 0) state = model = ScanState{};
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
      ASSERT_EQ(kScanBytes.find(c) != std::string_view::npos,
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
    if (line.find_first_of(kScanBytes) != std::string::npos) continue;
    ScanState state;
    const LineScan scan = scanLine(state, line, {});
    EXPECT_EQ(ScanMode::Code, state.mode) << line;
    EXPECT_EQ(0u, state.braceDepth) << line;
    EXPECT_EQ(npos, scan.lineComment) << line;
    EXPECT_EQ(npos, scan.openComment) << line;
    EXPECT_FALSE(scan.endsInString || scan.endsWithBackslash) << line;
  }
}

}  // namespace
