// The command line's own parts: options, the folders of --outdir, source
// maps and the JSON report.

#include <gtest/gtest.h>

#include <filesystem>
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
  std::string error;
  std::vector<std::string> files;
  std::string output;
  bool help = false;
  bool version = false;
  bool quiet = false;
};

Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "brevex");
  UsageError error;
  const Options options = parseOptions(words, error);
  Parsed parsed;
  parsed.error = error.message;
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
  EXPECT_TRUE(parse({}).help);
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_TRUE(parse({"a.js", "--help"}).help);
  EXPECT_TRUE(parse({"-V"}).version);
  EXPECT_TRUE(parse({"--version"}).version);
  EXPECT_TRUE(parse({"--quiet", "a.js"}).quiet);
  EXPECT_FALSE(parse({"--", "-q"}).quiet);
}

TEST(OptionsTest, FaultsNameTheirCause) {
  struct Case {
    std::vector<std::string> words;
    std::string error;  // without "brevex: " and the hint
  };
  const std::vector<Case> cases = {
      {{"--bogus", "a.js"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-qo", "a.js"}, "unknown option '-qo'"},
      {{"a.js", "-o"}, "option '-o' needs an argument"},
      {{"--outdir=", "a.js"}, "option '--outdir' needs an argument"},
      {{"a.js", "--outbase"}, "option '--outbase' needs an argument"},
      {{"--report"}, "option '--report' needs an argument"},
      {{"--report=xml", "a.js"}, "invalid value 'xml' for '--report' (json or text)"},
      {{"--source-map=file", "a.js"},
       "invalid value 'file' for '--source-map' (only 'inline')"},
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
  const std::vector<Case> cases = {
      {"src/b/c.js", "src", "b/c.js"},
      {"src/a.js", "src/", "a.js"},
      {"./src/a.js", "src/.", "a.js"},
      {"a.js", ".", "a.js"},
      {"a.js", "src", ""},
      {"srcx/a.js", "src", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.below, pathBelow(c.source, c.base)) << c.source << " in " << c.base;
  }
}

TEST(SourceMapTest, VlqDigits) {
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
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xFF\x00\x80"s, "/wCA"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(text, base64(bytes)) << bytes;
}

// One decoded segment: output line and column to source line and column.
struct Segment {
  std::int64_t line, column, sourceLine, sourceColumn;
  bool operator==(const Segment&) const = default;
};

void PrintTo(const Segment& s, std::ostream* os) {
  *os << "(" << s.line << "," << s.column << ")->(" << s.sourceLine << ","
      << s.sourceColumn << ")";
}

// Decodes a "mappings" field of four-number segments into absolute values.
std::vector<Segment> decode(const std::string& mappings) {
  const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<Segment> segments;
  std::int64_t line = 0, column = 0, sourceLine = 0, sourceColumn = 0;
  std::vector<std::int64_t> fields;
  std::int64_t value = 0;
  int shift = 0;
  const auto endSegment = [&] {
    if (fields.empty()) return;
    column += fields[0];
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
    value += (digit & 31) << shift;
    shift += 5;
    if ((digit & 32) == 0) {
      fields.push_back((value & 1) != 0 ? -(value >> 1) : value >> 1);
      value = 0;
      shift = 0;
    }
  }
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
       {{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 0, 2, 0}, {3, 1, 3, 1}}},
      {"a rewritten piece maps up to its change", "x = \"#ffffff\"; y\n",
       "x = \"#fff\"; y\n", {{0, 0}}, {{0, 0, 0, 0}, {0, 6, 0, 6}}},
      {"a piece that goes back in the source", "aa\nbb\n", "bb\naa\n", {{0, 3}, {3, 0}},
       {{0, 0, 1, 0}, {1, 0, 0, 0}}},
      {"empty pieces and pieces out of range", "ab\n", "ab\n",
       {{0, 9}, {0, 0}, {1, 1}, {1, 1}, {7, 0}}, {{0, 0, 0, 0}, {0, 1, 0, 1}}},
      {"no pieces", "ab\n", "ab\n", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.segments, decode(sourceMapMappings(c.source, c.result, c.pieces))) << c.name;
  }
}

TEST(SourceMapTest, JsonHoldsTheSourceAndNames) {
  const std::vector<MappedPiece> pieces = {{0, 2}};
  const SourceMapInput input{"  a\n", "a\n", &pieces, "out.js", "src/a.js"};
  EXPECT_EQ(
      "{\"version\":3,\"file\":\"out.js\",\"sources\":[\"src/a.js\"],"
      "\"sourcesContent\":[\"  a\\n\"],\"names\":[],\"mappings\":\"AAAE\"}\n",
      sourceMapJson(input));
  std::string parts = sourceMapHead(input);
  appendJsonText(parts, input.source);
  EXPECT_EQ(sourceMapJson(input), parts + sourceMapTail(input));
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
  const std::vector<std::string> texts = {
      "a\xC3\xA9" "b\xE2\x82\xAC\xF0\x9F\x98\x80" "c",
      "\xF0\x9F\x98\x80\x80\x80\x80x",
      "\xE2\x82\xC3\xA9\x80\xFF\xF0\x9F",
  };
  for (const std::string& text : texts) {
    std::string whole;
    appendJsonText(whole, text);
    for (std::size_t at = 0; at <= text.size() + 1; ++at) {
      const std::size_t cut = jsonCutPoint(text, at);
      EXPECT_LE(cut, std::min(at, text.size()));
      EXPECT_GE(cut + 3, std::min(at, text.size()));
      std::string parts;
      appendJsonText(parts, text.substr(0, cut));
      appendJsonText(parts, text.substr(cut));
      EXPECT_EQ(whole, parts) << ::testing::PrintToString(text) << " cut at " << at;
    }
  }
}

TEST(JsonReportTest, OneEntryPerFile) {
  FileReport good;
  good.source = "a.js";
  good.target = "out/a.js";
  good.bytesIn = 20;
  good.bytesOut = 12;
  good.checked = true;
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
  EXPECT_EQ("{\"files\": []}\n", jsonReport({}));
}

}  // namespace
