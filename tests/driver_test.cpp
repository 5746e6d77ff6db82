// The command line's own parts: options, the folders of --outdir, source
// maps and the JSON report.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "jsonreport.h"
#include "options.h"
#include "outdir.h"
#include "sourcemap.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// What a command line parses to, as a test compares it.
struct Parsed {
  // Empty when the command line was accepted; otherwise the whole message, program name and hint
  // included.
  std::string error;
  std::vector<std::string> files;
  // Holds the argument of `-o` alone. A target given as a second plain name stays in `files`, so
  // `a.js b.js` leaves this empty.
  std::string output;
  bool help = false;
  bool version = false;
  bool quiet = false;
};

// Takes the words by value, since it puts the program name in front of them before calling
// parseOptions. The option tests all go through here, so they list only what follows the program
// name.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "brevex");
  UsageError error;
  const Options options = parseOptions(words, error);
  Parsed parsed;
  parsed.error = error.message;
  // `options.files` holds indexes into `words`, not names, and they count the program name at
  // index 0. With `a.js` alone the index is 1, so the lookup must use the extended list.
  for (std::size_t file : options.files) parsed.files.push_back(words[file]);
  parsed.output = options.output.text;
  parsed.help = options.help;
  parsed.version = options.version;
  parsed.quiet = options.quiet;
  return parsed;
}

TEST(OptionsTest, SoundCommandLines) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> files;
    std::string output;
  };
  // An option that takes an argument takes the next word whatever it looks like, so `-o -q` names
  // an output `-q`. After the first `--` each word is a file, even a second `--`, and a lone `-`
  // counts as a file too.
  const std::vector<Case> cases = {
      {{"a.js"}, {"a.js"}, ""},
      {{"a.js", "b.js"}, {"a.js", "b.js"}, ""},
      // Three plain names, as of old: the driver ignores all but the first.
      {{"a.js", "b.js", "c.js"}, {"a.js", "b.js", "c.js"}, ""},
      {{"-o", "out.js", "a.js"}, {"a.js"}, "out.js"},
      {{"a.js", "-o", "-"}, {"a.js"}, "-"},
      {{"-o", "-q", "a.js"}, {"a.js"}, "-q"},
      {{"-", "-"}, {"-", "-"}, ""},
      {{"--", "-a.js", "--"}, {"-a.js", "--"}, ""},
      {{"./-a.js"}, {"./-a.js"}, ""},
      {{"-q", "a.js", "b.js"}, {"a.js", "b.js"}, ""},
      {{"--outdir", "d", "a.js", "b.js", "c.js"}, {"a.js", "b.js", "c.js"}, ""},
      {{"--outdir=d", "--outbase=s", "s/a.js"}, {"s/a.js"}, ""},
      {{"--source-map=inline", "a.js", "-"}, {"a.js", "-"}, ""},
      {{"--report", "json", "a.js"}, {"a.js"}, ""},
      {{"--report=text", "a.js"}, {"a.js"}, ""},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.words);
    const Parsed parsed = parse(c.words);
    EXPECT_EQ("", parsed.error) << shown;
    EXPECT_EQ(c.files, parsed.files) << shown;
    EXPECT_EQ(c.output, parsed.output) << shown;
  }
}

TEST(OptionsTest, HelpVersionAndQuiet) {
  // An empty command line asks for help and is not reported as a missing source file.
  EXPECT_TRUE(parse({}).help);
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_TRUE(parse({"a.js", "--help"}).help);
  EXPECT_TRUE(parse({"-V"}).version);
  EXPECT_TRUE(parse({"--version"}).version);
  EXPECT_TRUE(parse({"--quiet", "a.js"}).quiet);
  // Behind `--` the word `-q` is a file name, so the flag must stay unset.
  EXPECT_FALSE(parse({"--", "-q"}).quiet);
}

TEST(OptionsTest, FaultsNameTheirCause) {
  struct Case {
    std::vector<std::string> words;
    std::string error;  // without "brevex: " and the hint
  };
  // Short options cannot be bundled: `-qo` is refused as one unknown word. An empty value after
  // `=` counts as a missing argument. Three plain names pass in SoundCommandLines but are refused
  // once `-q` stands before them. In the row with `--source-map a.js -`, the second plain name is
  // the target, which makes the result go to standard output.
  const std::vector<Case> cases = {
      {{"--bogus", "a.js"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-qo", "a.js"}, "unknown option '-qo'"},
      {{"a.js", "-o"}, "option '-o' needs an argument"},
      {{"-o", "a.js", "-o", "b.js", "c.js"}, "option '-o' is given twice"},
      {{"--outdir=d", "--outdir", "e", "c.js"}, "option '--outdir' is given twice"},
      {{"--outdir=", "a.js"}, "option '--outdir' needs an argument"},
      {{"a.js", "--outbase"}, "option '--outbase' needs an argument"},
      {{"--report"}, "option '--report' needs an argument"},
      {{"--report=xml", "a.js"}, "invalid value 'xml' for '--report' (json or text)"},
      {{"--source-map=file", "a.js"},
       "invalid value 'file' for '--source-map' (only 'inline')"},
      {{"--source-map", "inline", "a.js"},
       "'--source-map inline' names a file 'inline'; write '--source-map=inline' "
       "(or './inline' for the file)"},
      {{"-q"}, "no source file given"},
      {{"--"}, "no source file given"},
      {{"-q", "a.js", "b.js", "c.js"},
       "more than one source given; use '--outdir DIR' for several"},
      {{"-o", "x.js", "a.js", "b.js"},
       "the target is named twice: by '-o' and by a second file"},
      {{"--outdir", "d"}, "no source file given"},
      {{"--outdir", "d", "-"}, "'-' cannot be used with '--outdir'"},
      {{"--outdir", "d", "-o", "x.js", "a.js"}, "'-o' cannot be used with '--outdir'"},
      {{"--outbase", "s", "a.js"}, "'--outbase' needs '--outdir'"},
      {{"--source-map", "a.js", "-"},
       "a result on standard output takes '--source-map=inline' only"},
      {{"--source-map", "-o", "-", "a.js"},
       "a result on standard output takes '--source-map=inline' only"},
  };
  for (const Case& c : cases) {
    // Compares the full text, so a change to the prefix or to the hint breaks every row at once,
    // while a change to one message breaks only its own.
    EXPECT_EQ("brevex: " + c.error + " (see 'brevex --help')", parse(c.words).error)
        << ::testing::PrintToString(c.words);
  }
}

TEST(OutdirTest, CommonBaseIsTheLowestSharedFolder) {
  const fs::path here = fs::current_path();
  struct Case {
    std::vector<fs::path> sources;
    fs::path base;
  };
  // Relative sources are resolved against the current directory, which is why the expected folders
  // start from `here`. A single source yields its own folder, and `.` and `..` are folded before
  // comparing: `./src/../lib/a.js` shares `lib` with `lib/b.js`.
  const std::vector<Case> cases = {
      {{"a.js"}, here},
      {{"src/a.js", "src/b/c.js"}, here / "src"},
      {{"src/b/a.js", "src/b/c/d.js", "src/b/e.js"}, here / "src/b"},
      {{"src/a.js", "lib/b.js"}, here},
      {{"/x/y/a.js", "/x/z/b.js"}, "/x"},
      {{"./src/../lib/a.js", "lib/b.js"}, here / "lib"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.base, commonBase(c.sources)) << ::testing::PrintToString(c.sources);
  }
}

TEST(OutdirTest, PathBelowTheBase) {
  struct Case {
    fs::path source;
    fs::path base;
    fs::path below;  // empty: not below the base
  };
  // The comparison goes by whole path components: `srcx/a.js` begins with the letters of `src` but
  // is not below it. A trailing slash or a `.` in the base changes nothing, and a path equal to
  // its base counts as not below it.
  const std::vector<Case> cases = {
      {"src/b/c.js", "src", "b/c.js"},
      {"src/a.js", "src/", "a.js"},
      {"./src/a.js", "src/.", "a.js"},
      {"a.js", ".", "a.js"},
      {"a.js", "src", ""},
      {"srcx/a.js", "src", ""},
      // The base itself, a file given as the base.
      {"src/a.js", "src/a.js", ""},
      {"src", "./src/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.below, pathBelow(c.source, c.base)) << c.source << " in " << c.base;
  }
}

TEST(SourceMapTest, VlqDigits) {
  // The sign goes into the lowest bit and the rest above it, then five bits go out per digit,
  // lowest first, with 32 added while more follow. So 16 becomes 32, giving `g` (0 + 32) and `B`
  // (1); -16 becomes 33, giving `h` and `B`. 15 becomes 30 and still fits in one digit, `e`.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "A"}, {1, "C"}, {-1, "D"}, {15, "e"}, {16, "gB"}, {-16, "hB"},
      {1000, "w+B"}, {-1000, "x+B"},
  };
  for (const auto& [value, digits] : cases) {
    std::string out;
    appendVlq(out, value);
    EXPECT_EQ(digits, out) << value;
  }
}

TEST(SourceMapTest, Base64) {
  // The lengths run through all three remainders of division by three, so both forms of padding
  // and none are met. The last row needs the `s` suffix: without it the string would end at its
  // zero byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xFF\x00\x80"s, "/wCA"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(text, base64(bytes)) << bytes;
}

// One decoded segment: output line and column to source line and column.
struct Segment {
  // All four count from zero, and the columns count UTF-16 units, not bytes.
  std::int64_t line, column, sourceLine, sourceColumn;
  bool operator==(const Segment&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Segment
// for failures to show positions instead of raw bytes.
void PrintTo(const Segment& s, std::ostream* os) {
  *os << "(" << s.line << "," << s.column << ")->(" << s.sourceLine << ","
      << s.sourceColumn << ")";
}

// Decodes a "mappings" field of four-number segments into absolute values.
std::vector<Segment> decode(const std::string& mappings) {
  // A character's index in this string is its digit value, from 0 to 63.
  const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<Segment> segments;
  // Running totals, since each field is a difference from the segment before. Only the output
  // column starts again at a new line; the source line and column carry over.
  std::int64_t line = 0, column = 0, sourceLine = 0, sourceColumn = 0;
  std::vector<std::int64_t> fields;
  std::int64_t value = 0;
  int shift = 0;
  const auto endSegment = [&] {
    // Two separators in a row, or a closing `;`, leave nothing to add: an output line may have no
    // segments.
    if (fields.empty()) return;
    column += fields[0];
    // `at` throws on a segment of fewer than four fields, which fails the test instead of reading
    // past the vector. It runs before `fields[1]` is read below.
    sourceLine += fields.at(2);
    sourceColumn += fields.at(3);
    EXPECT_EQ(0, fields[1]) << "one source";
    segments.push_back({line, column, sourceLine, sourceColumn});
    fields.clear();
  };
  for (char c : mappings) {
    if (c == ',' || c == ';') {
      endSegment();
      if (c == ';') {
        ++line;
        column = 0;
      }
      continue;
    }
    const auto digit = static_cast<std::int64_t>(digits.find(c));
    // The low five bits are payload, least significant group first. For `gB`, `g` is 32 and adds
    // 0, then `B` is 1 and adds 1 << 5, so the value is 32 and decodes to 16.
    value += (digit & 31) << shift;
    shift += 5;
    // Bit 32 says that another digit follows; without it the number is complete, and its lowest
    // bit is the sign.
    if ((digit & 32) == 0) {
      fields.push_back((value & 1) != 0 ? -(value >> 1) : value >> 1);
      value = 0;
      shift = 0;
    }
  }
  // The last segment has no separator behind it, so it must be closed here.
  endSegment();
  return segments;
}

TEST(SourceMapTest, SegmentsAtPiecesAndIdentifiers) {
  struct Case {
    std::string name;
    std::string source;
    std::string result;
    std::vector<MappedPiece> pieces;
    std::vector<Segment> segments;
  };
  const std::vector<Case> cases = {
      {"one piece, words and numbers", "ab cd 1e5 $x _y\nef", "ab cd 1e5 $x _y\nef", {{0, 0}},
       {{0, 0, 0, 0}, {0, 3, 0, 3}, {0, 10, 0, 10}, {0, 13, 0, 13}, {1, 0, 1, 0}}},
      {"indentation trimmed", "  const a = 1;\n", "const a = 1;\n", {{0, 2}},
       {{0, 0, 0, 2}, {0, 6, 0, 8}}},
      {"a merged declaration", "const a = 1;\nconst b = 2;\n", "const a = 1,b = 2;\n",
       {{0, 0}, {12, 19}, {17, 24}},
       {{0, 0, 0, 0}, {0, 6, 0, 6}, {0, 12, 1, 6}, {0, 17, 1, 11}}},
      {"UTF-16 columns", "\xC3\xA9 = \xF0\x9F\x98\x80 + x\n", "\xC3\xA9 = \xF0\x9F\x98\x80 + x\n",
       {{0, 0}}, {{0, 0, 0, 0}, {0, 4, 0, 4}, {0, 9, 0, 9}}},
      {"JavaScript line terminators", "a\rb\r\nc\xE2\x80\xA8 d", "a\rb\r\nc\xE2\x80\xA8 d", {{0, 0}},
       {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 0, 2, 0}, {3, 0, 3, 0}, {3, 1, 3, 1}}},
      // Each line begun inside a piece is mapped from its first column.
      {"lines without names", "{\r\t}\r`;\xE2\x80\xA9);", "{\r\t}\r`;\xE2\x80\xA9);", {{0, 0}},
       {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 0, 2, 0}, {3, 0, 3, 0}}},
      {"a name right after U+2028 or U+2029", "a();\xE2\x80\xA8" "b();\xE2\x80\xA9" "c",
       "a();\xE2\x80\xA8" "b();\xE2\x80\xA9" "c", {{0, 0}}, {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 0, 2, 0}}},
      {"a rewritten piece maps up to its change", "x = \"#ffffff\"; y\n",
       "x = \"#fff\"; y\n", {{0, 0}}, {{0, 0, 0, 0}, {0, 6, 0, 6}}},
      {"a piece that goes back in the source", "aa\nbb\n", "bb\naa\n", {{0, 3}, {3, 0}},
       {{0, 0, 1, 0}, {1, 0, 0, 0}}},
      {"empty pieces and pieces out of range", "ab\n", "ab\n",
       {{0, 9}, {0, 0}, {1, 1}, {1, 1}, {7, 0}}, {{0, 0, 0, 0}, {0, 1, 0, 1}}},
      {"no pieces", "ab\n", "ab\n", {}, {}},
  };
  for (const Case& c : cases) {
    // Compares decoded positions, not the digits, so a failure prints lines and columns.
    EXPECT_EQ(c.segments, decode(sourceMapMappings(c.source, c.result, c.pieces))) << c.name;
  }
}

// Line and UTF-16 column of every offset of `text`, up to its end, as a
// JavaScript engine counts them.
std::vector<std::pair<std::int64_t, std::int64_t>> positions(std::string_view text) {
  // One entry more than there are bytes, so that the end of the text has a position too.
  std::vector<std::pair<std::int64_t, std::int64_t>> at(text.size() + 1);
  std::int64_t line = 0, column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Stored before the byte is counted, so a line terminator's own bytes still belong to the line
    // they end.
    at[i] = {line, column};
    const auto c = static_cast<unsigned char>(text[i]);
    // A CRLF pair ends its line once, at the `\n`; a `\r` counts only when no `\n` follows. U+2028
    // and U+2029 are three bytes in UTF-8 and are recognised at the last one.
    const bool lineEnd =
        c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ||
        ((c == 0xA8 || c == 0xA9) && i >= 2 && text.substr(i - 2, 2) == "\xE2\x80");
    if (lineEnd) {
      ++line;
      column = 0;
    } else if ((c & 0xC0) != 0x80) {
      // Continuation bytes add nothing. A lead byte of 0xF0 or more starts a character beyond
      // U+FFFF, which takes two UTF-16 units.
      column += c >= 0xF0 ? 2 : 1;
    }
  }
  at[text.size()] = {line, column};
  return at;
}

bool isNameByte(char byte) {
  // The cast matters where `char` is signed: a negative value is not a valid argument to
  // `isalnum`, and the test against 0x80 would fail for each non-ASCII byte.
  const auto c = static_cast<unsigned char>(byte);
  return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

// True when byte `p` of `text` is a name byte, not one of U+2028 or U+2029,
// which end a line.
bool isNameByteAt(std::string_view text, std::size_t p) {
  // Byte `p` may be the first, second or third byte of the separator, so the three possible starts
  // are tried. The test `back <= p` keeps the subtraction from wrapping near the start of the
  // text.
  for (std::size_t back = 0; back <= 2 && back <= p; ++back) {
    const std::string_view at = text.substr(p - back, 3);
    if (at == "\xE2\x80\xA8" || at == "\xE2\x80\xA9") return false;
  }
  return isNameByte(text[p]);
}

// The segments a map holds, found byte by byte: one at each piece's start
// and one at each name and each line's start inside it, as far as its bytes are the source's, the
// source moving line for line and column for column with the result.
std::vector<Segment> modelSegments(std::string_view source, std::string_view result,
                                   const std::vector<MappedPiece>& pieces) {
  const auto out = positions(result);
  const auto from = positions(source);
  std::vector<Segment> segments;
  // Drops a segment whose output position equals the last one's, so the first wins. This can
  // happen when a piece starts inside a UTF-8 sequence: the second byte of a two-byte character at
  // column 0 is already counted at column 1, as is the character after it.
  const auto add = [&](Segment s) {
    if (segments.empty() || segments.back().line != s.line || segments.back().column != s.column)
      segments.push_back(s);
  };
  std::size_t passed = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::size_t start = pieces[k].output, begin = pieces[k].source;
    const std::size_t end = k + 1 < pieces.size()
                                ? std::min<std::size_t>(pieces[k + 1].output, result.size())
                                : result.size();
    // Passes over pieces that are empty, start beyond either text or lie before output already
    // mapped. It also ensures that the subtractions below cannot wrap and that `room` is at least
    // 1.
    if (start < passed || start >= end || begin >= source.size()) continue;
    const std::size_t room = std::min(end - start, source.size() - begin);
    std::size_t same = 0;
    while (same + 1 < room && result[start + same] == source[begin + same]) ++same;
    // The range includes the byte at which the texts first differ, so a name starting exactly
    // there is still mapped. The piece's first byte gets a segment even when it was rewritten.
    for (std::size_t p = start; p <= start + same; ++p) {
      // A line start is mapped whatever byte stands there; other places inside a piece need the
      // first byte of a name that does not begin with a digit.
      const bool lineStart = p > 0 && out[p].first != out[p - 1].first;
      if (p > start && !lineStart &&
          (!isNameByteAt(result, p) || std::isdigit(static_cast<unsigned char>(result[p])) ||
           isNameByteAt(result, p - 1)))
        continue;
      // On the piece's first line the source column is shifted by the piece's own start: with
      // piece {0, 2}, output column 6 comes from 2 + 6 - 0 = 8. After a line break both texts are
      // at the same column, so the output column is used as it is.
      const std::int64_t lines = out[p].first - out[start].first;
      add({out[p].first, out[p].second, from[begin].first + lines,
           lines == 0 ? from[begin].second + out[p].second - out[start].second
                      : out[p].second});
    }
    passed = start + same;
  }
  return segments;
}

// A result made as the pass makes one: stretches of the source, some left
// out, now and then two swapped, and here and there a byte rewritten; a
// piece at the start of each stretch.
struct MadeResult {
  std::string result;
  std::vector<MappedPiece> pieces;
};

MadeResult makeResult(std::mt19937& rng, std::string_view source) {
  // Offset and length of each stretch in the source.
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  for (std::size_t at = 0; at < source.size();) {
    // From 1 to 48 bytes, cut at the end of the source; never zero, so the loop moves on. The cut
    // ignores characters, so a stretch may start or end inside a UTF-8 sequence or a CRLF pair.
    const std::size_t length = std::min<std::size_t>(1 + rng() % 48, source.size() - at);
    if (rng() % 4 != 0) stretches.push_back({at, length});
    at += length;
  }
  for (std::size_t i = 1; i < stretches.size(); ++i)
    if (rng() % 8 == 0) std::swap(stretches[i - 1], stretches[i]);
  MadeResult made;
  for (const auto& [at, length] : stretches) {
    // Recorded before the bytes are appended, while the size is still the stretch's output offset.
    // As no stretch is empty, output offsets rise strictly and the first is 0, which
    // mappingsInParts relies on; source offsets can go back after a swap.
    made.pieces.push_back({made.result.size(), at});
    made.result += source.substr(at, length);
  }
  // A rewrite stays clear of line ends and UTF-8 sequences, where the two
  // texts would count lines or columns apart.
  for (std::size_t i = 1; i < made.result.size(); ++i) {
    const auto c = static_cast<unsigned char>(made.result[i]);
    const auto b = static_cast<unsigned char>(made.result[i - 1]);
    if (rng() % 64 == 0 && c >= 0x20 && c < 0x80 && b != '\r' && b < 0x80) made.result[i] = '#';
  }
  return made;
}

// The mappings of a builder that takes the source and the result in parts
// of random sizes, the source ahead, as a run hands them over.
std::string mappingsInParts(std::mt19937& rng, std::string_view source, const MadeResult& made) {
  MappingsBuilder builder;
  std::string mappings;
  std::size_t sourceGiven = 0, resultGiven = 0, piecesGiven = 0;
  while (resultGiven < made.result.size() || sourceGiven < source.size()) {
    // Small texts get parts of at most 40 bytes, so that cuts often fall inside names, characters
    // and line ends; long ones get up to 4000 bytes to keep the number of rounds down.
    const std::size_t most = source.size() < 4096 ? 40 : 4000;
    // Becomes 0 once the whole source is given; the loop then only has the rest of the result to
    // hand over.
    const std::size_t more = std::min<std::size_t>(1 + rng() % most, source.size() - sourceGiven);
    addSource(builder, source.substr(sourceGiven, more));
    sourceGiven += more;
    // The result's part reaches as far as the source given allows.
    std::size_t part = resultGiven;
    while (part < made.result.size()) {
      std::size_t k = piecesGiven;
      while (k < made.pieces.size() && made.pieces[k].output <= part) ++k;
      // The piece that covers byte `part`. The index cannot wrap, because the first piece starts
      // at output 0.
      const MappedPiece& piece = made.pieces[k - 1];
      // Stops at the first result byte whose source byte is not given yet. With piece {10, 50} and
      // 53 source bytes given, bytes 10 to 12 pass (source 50 to 52) and byte 13 waits for more.
      if (piece.source + (part - piece.output) >= sourceGiven) break;
      ++part;
    }
    std::size_t count = 0;
    while (piecesGiven + count < made.pieces.size() && made.pieces[piecesGiven + count].output < part)
      ++count;
    // The lowest source offset at which a later piece starts, or all that was given if none starts
    // earlier. Every remaining piece is looked at, since a swapped one may go back. A piece cut
    // off at `part` is already counted as given and has no share in this.
    std::uint64_t needed = sourceGiven;
    for (std::size_t k = piecesGiven + count; k < made.pieces.size(); ++k)
      needed = std::min(needed, made.pieces[k].source);
    // The pieces keep their offsets in the whole result, not in the part handed over with them.
    addResult(builder, std::string_view(made.result).substr(resultGiven, part - resultGiven),
              made.pieces.data() + piecesGiven, count, needed);
    // The text is copied before dropMappings is called; the other way round this part's mappings
    // would be lost.
    mappings += mappingsSoFar(builder);
    dropMappings(builder);
    resultGiven = part;
    piecesGiven += count;
  }
  // Must come before the last mappingsSoFar, which collects what the builder could only settle at
  // the end.
  finishMappings(builder);
  // A long text is not held whole.
  if (source.size() > 1000000) {
    // Equal mappings would not reveal a builder that keeps everything; only these size limits do.
    EXPECT_LT(builder.source.bytes.size(), source.size() / 2);
    EXPECT_LT(builder.result.bytes.size(), made.result.size() / 2);
  }
  return mappings + std::string(mappingsSoFar(builder));
}

TEST(SourceMapTest, SegmentsMatchAByteByByteModel) {
  // Neighbours combine into further cases: `\r` followed by `\n` becomes one line end, and two
  // names in a row become one. `ab12cd` checks that digits inside a name do not start a new one.
  static constexpr std::string_view kWords[] = {
      "abc", "_x", "$y", "z9", "12", " ", "  ", ".", "(", "\n", "\r\n", "\r",
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "\t", "=", "ab12cd"};
  // A fixed seed makes each run build the same texts, so a failing round can be repeated.
  std::mt19937 rng(7);
  // Many small texts, and a few long enough that the builder lets go of
  // what it no longer needs as it goes.
  for (int round = 0; round < 203; ++round) {
    std::string source;
    // The words average about two bytes, so 600000 of them make some 1.26 million bytes, enough to
    // pass the limit above which mappingsInParts checks what the builder holds.
    const std::size_t words = round < 200 ? rng() % 400 : 600000;
    for (std::size_t n = words; n > 0; --n) source += kWords[rng() % std::size(kWords)];
    const MadeResult made = makeResult(rng, source);
    const std::vector<Segment> want = modelSegments(source, made.result, made.pieces);
    EXPECT_EQ(want, decode(sourceMapMappings(source, made.result, made.pieces)))
        << "round " << round << ": " << ::testing::PrintToString(source);
    // Checked against the same model as the call in one go, so both ways must agree however the
    // parts were cut.
    EXPECT_EQ(want, decode(mappingsInParts(rng, source, made)))
        << "round " << round << " in parts: " << ::testing::PrintToString(source);
  }
}

TEST(SourceMapTest, JsonHoldsTheSourceAndNames) {
  // The piece leaves out two spaces of indentation. Its only segment is therefore `AAAE`: zero for
  // output column, source and line, and `E`, which is 4 and decodes to source column 2.
  const std::vector<MappedPiece> pieces = {{0, 2}};
  const SourceMapInput input{"  a\n", "a\n", &pieces, "out.js", "src/a.js"};
  EXPECT_EQ(
      "{\"version\":3,\"file\":\"out.js\",\"sources\":[\"src/a.js\"],"
      "\"sourcesContent\":[\"  a\\n\"],\"names\":[],\"mappings\":\"AAAE\"}\n",
      sourceMapJson(input));
  // Writing the map in steps must give the same bytes as sourceMapJson. The order is fixed: head,
  // escaped source, middle, mappings, end.
  std::string parts = sourceMapHead(input);
  appendJsonText(parts, input.source);
  parts += kSourceMapMiddle;
  parts += sourceMapMappings(input.source, input.result, pieces);
  parts += kSourceMapEnd;
  EXPECT_EQ(sourceMapJson(input), parts);
  EXPECT_EQ("//# sourceMappingURL=data:application/json;charset=utf-8;base64,e30=\n",
            inlineMapComment("{}"));
}

TEST(JsonReportTest, StringsAreValidJson) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\x01\x7F", "\"\\n\\r\\t\\u0001\\u007f\""},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      {"\xFF", "\"\\ufffd\""},
      {"\xE2\x80", "\"\\ufffd\\ufffd\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& [bytes, json] : cases) {
    std::string out;
    appendJsonString(out, bytes);
    EXPECT_EQ(json, out) << json;
  }
}

// Cut anywhere, the escapes of the two parts make the escape of the whole,
// valid UTF-8, broken sequences and stray continuation bytes alike.
TEST(JsonReportTest, CutPointsKeepTheEscapeWhole) {
  // The literals are split because a hex escape takes in all hex digits that follow: `\xA9b` would
  // be read as one number.
  const std::vector<std::string> texts = {
      "a\xC3\xA9" "b\xE2\x82\xAC\xF0\x9F\x98\x80" "c",
      "\xF0\x9F\x98\x80\x80\x80\x80x",
      "\xE2\x82\xC3\xA9\x80\xFF\xF0\x9F",
  };
  for (const std::string& text : texts) {
    std::string whole;
    appendJsonText(whole, text);
    // Runs one past the end, so an offset beyond the text is tried as well and must be cut back to
    // its size.
    for (std::size_t at = 0; at <= text.size() + 1; ++at) {
      const std::size_t cut = jsonCutPoint(text, at);
      EXPECT_LE(cut, std::min(at, text.size()));
      // A UTF-8 sequence has at most four bytes, so its start is never more than three back. The 3
      // is added to `cut`, not taken from the other side, because an unsigned subtraction would
      // wrap for small offsets.
      EXPECT_GE(cut + 3, std::min(at, text.size()));
      std::string parts;
      appendJsonText(parts, text.substr(0, cut));
      appendJsonText(parts, text.substr(cut));
      EXPECT_EQ(whole, parts) << ::testing::PrintToString(text) << " cut at " << at;
    }
  }
}

// Long texts go a block of 64 bytes at a time: their escape is still that
// of their parts, at every offset and across the blocks, UTF-8 sequences
// and escapes that straddle two included.
TEST(JsonReportTest, LongTextsEscapeAsTheirParts) {
  // No part begins with a continuation byte, so joining two cannot complete a broken sequence.
  // Only for that reason may the escapes of the single parts be strung together as the expected
  // text.
  static constexpr std::string_view kParts[] = {
      "abcdefgh", "x", "\"", "\\", "\n", "\x01", "\x7F", "\xC3\xA9", "\xE2\x80\xA8",
      "\xF0\x9F\x98\x80", "\xFF", "\xC0\xAF", "\xED\xA0\x80", " ", "0123456789012345"};
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string text, parts;
    for (std::size_t n = rng() % 400; n > 0; --n) {
      const std::string_view part = kParts[rng() % std::size(kParts)];
      text += part;
      appendJsonText(parts, part);
    }
    std::string whole;
    appendJsonText(whole, text);
    EXPECT_EQ(parts, whole) << ::testing::PrintToString(text);
  }
}

TEST(JsonReportTest, OneEntryPerFile) {
  FileReport good;
  good.source = "a.js";
  good.target = "out/a.js";
  good.bytesIn = 20;
  good.bytesOut = 12;
  good.checked = true;
  // An empty name is written as `null`, as the first two findings show. The second report has no
  // findings set, and its whole list is expected as `null`, which differs from an empty list.
  good.findings = {{Finding::Kind::MissingStrict, "", 1},
                   {Finding::Kind::Var, "", 3},
                   {Finding::Kind::DuplicateFunction, "draw", 7}};
  FileReport failed;
  failed.source = "b.js";
  failed.target = "out/b.js";
  failed.error = "cannot open 'b.js': No such file or directory";
  EXPECT_EQ(
      "{\"files\": [\n"
      "  {\"source\": \"a.js\", \"target\": \"out/a.js\", \"bytesIn\": 20, \"bytesOut\": 12, "
      "\"error\": null, \"findings\": [{\"kind\": \"missing-strict\", \"name\": null, "
      "\"line\": 1}, {\"kind\": \"var\", \"name\": null, \"line\": 3}, {\"kind\": "
      "\"duplicate-function\", \"name\": \"draw\", \"line\": 7}]},\n"
      "  {\"source\": \"b.js\", \"target\": \"out/b.js\", \"bytesIn\": 0, \"bytesOut\": 0, "
      "\"error\": \"cannot open 'b.js': No such file or directory\", \"findings\": null}\n"
      "]}\n",
      jsonReport({good, failed}));
  // With no files the brackets close on the same line, without the line breaks used around
  // entries.
  EXPECT_EQ("{\"files\": []}\n", jsonReport({}));
}

}  // namespace

// Every job is taken exactly once, and the jobs the workers start on lie a
// stretch apart.
TEST(OutdirTest, JobOrderTakesEveryJobOnce) {
  struct Case {
    std::size_t count, workers;
  };
  // Covers no jobs, fewer jobs than workers, counts that do not divide evenly and zero workers.
  const Case cases[] = {{0, 8}, {1, 8}, {2, 8}, {7, 8}, {8, 8},    {9, 8},
                        {10, 3}, {1000, 8}, {1001, 8}, {5000, 2}, {20000, 8}, {13, 0}};
  for (const Case& c : cases) {
    const JobOrder order = jobOrder(c.count, c.workers);
    // Counts how often each job comes up, so a job left out shows as 0 and one given twice as 2.
    std::vector<int> taken(c.count, 0);
    for (std::size_t turn = 0; turn < turnCount(order); ++turn) {
      const std::size_t job = jobAtTurn(order, turn);
      // A turn may yield `count` itself, which means that it has no job; such turns are passed
      // over below. A larger value ends the test before it could be used as an index.
      ASSERT_LE(job, c.count) << c.count << " jobs, " << c.workers << " workers, turn " << turn;
      if (job < c.count) ++taken[job];
    }
    EXPECT_EQ(std::vector<int>(c.count, 1), taken) << c.count << " jobs, " << c.workers << " workers";
  }
  const JobOrder order = jobOrder(1000, 8);
  // 1000 jobs over 8 workers make stretches of 125, so the first eight turns give 0, 125, 250 and
  // so on to 875. Turn 8 then returns to the first stretch and takes job 1.
  for (std::size_t turn = 0; turn < 8; ++turn) EXPECT_EQ(turn * 125, jobAtTurn(order, turn));
  EXPECT_EQ(1U, jobAtTurn(order, 8));
}
