#include "sourcemap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bytemask.h"
#include "jsonreport.h"

namespace {

bool isNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80;
}

bool isNameStart(unsigned char c) {
  return isNameByte(c) && !(c >= '0' && c <= '9');
}

// True when byte `i` of `text` ends a line: LF, a CR not followed by LF, or
// the last byte of U+2028 or U+2029.
bool endsLine(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\n') return true;
  if (c == '\r') return i + 1 >= text.size() || text[i + 1] != '\n';
  return (c == 0xA8 || c == 0xA9) && i >= 2 &&
         static_cast<unsigned char>(text[i - 2]) == 0xE2 &&
         static_cast<unsigned char>(text[i - 1]) == 0x80;
}

// The bytes of the 16 at `p` that begin a name, `before` telling whether
// the byte before `p` is a name byte.
std::uint32_t nameStartsIn(const char* p, bool before) {
  const std::uint32_t digits = maskRange(p, '0', '9');
  const std::uint32_t names = maskRange(p, 'a', 'z') | maskRange(p, 'A', 'Z') | digits |
                              maskEqual(p, '_') | maskEqual(p, '$') | maskHigh(p);
  return names & ~(names << 1 | std::uint32_t{before}) & ~digits & 0xFFFF;
}

void startLine(TextLines& lines, std::size_t at) {
  lines.starts.push_back(at);
  lines.wide.push_back(0);
}

void markName(TextLines& lines, std::size_t at) {
  lines.names[at >> 6] |= std::uint64_t{1} << (at & 63);
}

// Looks at byte `i` alone.
void indexByte(TextLines& lines, std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (lines.findNames && isNameStart(c) &&
      (i == 0 || !isNameByte(static_cast<unsigned char>(text[i - 1]))))
    markName(lines, i);
  if (c >= 0x80) lines.wide.back() = 1;
  if (endsLine(text, i)) startLine(lines, i + 1);
}

// Looks at the 16 bytes from `at`, which is a multiple of 16.
void indexBlock(TextLines& lines, std::string_view text, std::size_t at) {
  const char* p = text.data() + at;
  if (lines.findNames) {
    const bool before = at > 0 && isNameByte(static_cast<unsigned char>(p[-1]));
    lines.names[at >> 6] |= std::uint64_t{nameStartsIn(p, before)} << (at & 63);
  }
  std::uint32_t lineFeeds = maskEqual(p, '\n');
  if ((maskEqual(p, '\r') | maskHigh(p)) != 0) {
    for (std::size_t i = at; i < at + kMaskWidth; ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) lines.wide.back() = 1;
      if (endsLine(text, i)) startLine(lines, i + 1);
    }
    return;
  }
  for (; lineFeeds != 0; lineFeeds &= lineFeeds - 1)
    startLine(lines, at + static_cast<std::size_t>(std::countr_zero(lineFeeds)) + 1);
}

// Indexes `text` up to its end when it is `whole`; otherwise up to its last
// byte, which may be a CR that an LF still to come goes with.
void indexText(TextLines& lines, std::string_view text, bool whole) {
  const std::size_t limit = whole ? text.size() : std::max<std::size_t>(text.size(), 1) - 1;
  if (lines.findNames) lines.names.resize((limit + 63) / 64);
  std::size_t at = lines.indexed;
  for (; at < limit && at % kMaskWidth != 0; ++at) indexByte(lines, text, at);
  for (; at + kMaskWidth <= limit; at += kMaskWidth) indexBlock(lines, text, at);
  for (; at < limit; ++at) indexByte(lines, text, at);
  lines.indexed = std::max(lines.indexed, limit);
}

std::int64_t columnOf(const TextPlace& at) {
  return static_cast<std::int64_t>(at.offset - at.lineStart) + at.wide;
}

// Puts `at` on `to`: on the line `to` lies on, found forward from the
// place's own (or, going back, which pieces seldom do, by a search), and on
// its column, counted byte by byte only on a line with UTF-8.
void seek(const TextLines& lines, std::string_view text, TextPlace& at, std::size_t to) {
  std::size_t line = at.line;
  if (to < at.offset) {
    line = static_cast<std::size_t>(
        std::upper_bound(lines.starts.begin(), lines.starts.end(), to) - lines.starts.begin() - 1);
  } else {
    while (line + 1 < lines.starts.size() && lines.starts[line + 1] <= to) ++line;
  }
  if (line != at.line || to < at.offset) at = {lines.starts[line], line, lines.starts[line], 0};
  if (lines.wide[line] == 0) {
    at.offset = to;
    return;
  }
  for (; at.offset < to; ++at.offset) {
    const auto c = static_cast<unsigned char>(text[at.offset]);
    if ((c & 0xC0) == 0x80) {
      --at.wide;
    } else if (c >= 0xF0) {
      ++at.wide;
    }
  }
}

// A segment is at most a comma and four numbers of 13 digits each.
constexpr std::size_t kSegmentRoom = 64;

[[gnu::noinline]] void growRoom(MappingsBuilder& builder, std::size_t more) {
  builder.mappings.resize(std::max(builder.mappings.size() * 2, builder.used + more));
}

// Makes sure `more` bytes can be written at `used`.
inline void makeRoom(MappingsBuilder& builder, std::size_t more) {
  if (builder.used + more > builder.mappings.size()) [[unlikely]]
    growRoom(builder, more);
}

constexpr char kBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes `value` as a base64 VLQ at `out`; returns the end.
char* putVlq(char* out, std::int64_t value) {
  auto rest = value < 0 ? ((static_cast<std::uint64_t>(-(value + 1)) + 1) << 1) | 1
                        : static_cast<std::uint64_t>(value) << 1;
  // Most differences between segments fit one digit.
  if (rest < 32) {
    *out = kBase64Digits[rest];
    return out + 1;
  }
  do {
    auto digit = static_cast<unsigned>(rest & 31);
    rest >>= 5;
    if (rest != 0) digit |= 32;
    *out++ = kBase64Digits[digit];
  } while (rest != 0);
  return out;
}

// The gap below which a segment on the line of the last one, that moves
// the source on as far as the result, is one of a few fixed texts: ",XAAX"
// for a gap X of one digit. Most names inside a piece are such.
constexpr std::int64_t kNearGap = 16;

struct NearSegments {
  char text[kNearGap][8] = {};
  constexpr NearSegments() {
    for (std::size_t gap = 0; gap < kNearGap; ++gap) {
      const char digit = kBase64Digits[gap << 1];
      const char segment[8] = {',', digit, 'A', 'A', digit, 0, 0, 0};
      for (std::size_t i = 0; i < 8; ++i) text[gap][i] = segment[i];
    }
  }
};
constexpr NearSegments kNearSegments;

// Adds a segment mapping the result at `line`, `column` to the source at
// `sourceLine`, `sourceColumn`, unless one maps that place already.
void addSegment(MappingsBuilder& b, std::int64_t line, std::int64_t column,
                std::int64_t sourceLine, std::int64_t sourceColumn) {
  if (line == b.line && column == b.column) return;
  const std::int64_t gap = column - b.column;
  if (line == b.line && sourceLine == b.sourceLine && gap > 0 && gap < kNearGap &&
      sourceColumn - b.sourceColumn == gap && b.column >= 0) {
    makeRoom(b, sizeof kNearSegments.text[0]);
    std::memcpy(b.mappings.data() + b.used, kNearSegments.text[gap], sizeof kNearSegments.text[0]);
    b.used += 5;
  } else {
    const auto lines = static_cast<std::size_t>(std::max<std::int64_t>(line - b.line, 0));
    makeRoom(b, lines + kSegmentRoom);
    char* out = b.mappings.data() + b.used;
    if (lines != 0) {
      std::memset(out, ';', lines);
      out += lines;
      b.line = line;
      b.column = -1;
    }
    if (b.column >= 0) *out++ = ',';
    out = putVlq(out, column - std::max<std::int64_t>(b.column, 0));
    *out++ = 'A';  // the one source
    out = putVlq(out, sourceLine - b.sourceLine);
    out = putVlq(out, sourceColumn - b.sourceColumn);
    b.used = static_cast<std::size_t>(out - b.mappings.data());
  }
  b.column = column;
  b.sourceLine = sourceLine;
  b.sourceColumn = sourceColumn;
}

// How many bytes from `a` and `b` on are the same, up to `count`.
std::size_t sameLength(const char* a, const char* b, std::size_t count) {
  std::size_t i = 0;
  for (; i + kMaskWidth <= count; i += kMaskWidth) {
    const std::uint32_t differ = ~maskSame(a + i, b + i) & 0xFFFF;
    if (differ != 0) return i + static_cast<std::size_t>(std::countr_zero(differ));
  }
  while (i < count && a[i] == b[i]) ++i;
  return i;
}

// Maps the piece that begins at `piece` and ends at `end`: a segment at its
// start, and one at each name after it as far as its bytes are the
// source's. Its bytes being the same, the source moves on line for line and
// column for column with the result.
void mapPiece(MappingsBuilder& b, const MappedPiece& piece, std::size_t end) {
  const auto start = static_cast<std::size_t>(piece.output);
  const auto begin = static_cast<std::size_t>(piece.source);
  // A piece behind the last, empty or out of either text maps nothing.
  if (start < b.passed || start >= end || begin >= b.source.size()) return;
  seek(b.resultLines, b.result, b.output, start);
  seek(b.sourceLines, b.source, b.from, begin);
  const std::int64_t startColumn = columnOf(b.output);
  const std::int64_t sourceColumn = columnOf(b.from);
  const auto line = static_cast<std::int64_t>(b.output.line);
  const auto sourceLine = static_cast<std::int64_t>(b.from.line);
  addSegment(b, line, startColumn, sourceLine, sourceColumn);
  // A piece rewritten inside (a shortened colour) maps only as far as its
  // bytes still match the source's; its last byte is not passed.
  const std::size_t room = std::min(end - start, b.source.size() - begin);
  const std::size_t last =
      start + sameLength(b.result.data() + start, b.source.data() + begin, room - 1);
  TextPlace name = b.output;
  for (std::size_t word = (start + 1) >> 6; word <= last >> 6; ++word) {
    std::uint64_t starts = b.resultLines.names[word];
    if (word == (start + 1) >> 6) starts &= ~std::uint64_t{0} << ((start + 1) & 63);
    if (word == last >> 6 && (last & 63) != 63)
      starts &= (std::uint64_t{1} << ((last & 63) + 1)) - 1;
    for (; starts != 0; starts &= starts - 1) {
      seek(b.resultLines, b.result, name,
           (word << 6) + static_cast<std::size_t>(std::countr_zero(starts)));
      const std::int64_t lines = static_cast<std::int64_t>(name.line) - line;
      const std::int64_t column = columnOf(name);
      addSegment(b, line + lines, column, sourceLine + lines,
                 lines == 0 ? sourceColumn + (column - startColumn) : column);
    }
  }
  b.output = name;
  b.passed = last;
}

// Maps the pieces whose ends are known and whose bytes have all come, in
// both texts; all that are left when `whole`.
void mapPieces(MappingsBuilder& b, bool whole) {
  for (; b.nextPiece < b.pieces.size(); ++b.nextPiece) {
    const MappedPiece& piece = b.pieces[b.nextPiece];
    const bool lastPiece = b.nextPiece + 1 == b.pieces.size();
    if (lastPiece && !whole) break;
    const std::size_t end =
        lastPiece ? b.result.size()
                  : static_cast<std::size_t>(
                        std::min<std::uint64_t>(b.pieces[b.nextPiece + 1].output, b.result.size()));
    if (!whole && (end > b.resultLines.indexed ||
                   piece.source + (end - std::min<std::uint64_t>(piece.output, end)) >=
                       b.sourceLines.indexed))
      break;
    mapPiece(b, piece, end);
  }
  // The pieces mapped are dropped now and then, not one by one.
  if (b.nextPiece > 4096 && b.nextPiece * 2 > b.pieces.size()) {
    b.pieces.erase(b.pieces.begin(), b.pieces.begin() + static_cast<std::ptrdiff_t>(b.nextPiece));
    b.nextPiece = 0;
  }
}

}  // namespace

void appendVlq(std::string& out, std::int64_t value) {
  char digits[kSegmentRoom];
  out.append(digits, static_cast<std::size_t>(putVlq(digits, value) - digits));
}

void addSource(MappingsBuilder& builder, std::string_view bytes) {
  builder.source.append(bytes);
  indexText(builder.sourceLines, builder.source, false);
}

void addResult(MappingsBuilder& builder, std::string_view bytes,
               const MappedPiece* pieces, std::size_t count) {
  builder.result.append(bytes);
  builder.pieces.insert(builder.pieces.end(), pieces, pieces + count);
  indexText(builder.resultLines, builder.result, false);
  mapPieces(builder, false);
}

void finishMappings(MappingsBuilder& builder) {
  indexText(builder.sourceLines, builder.source, true);
  indexText(builder.resultLines, builder.result, true);
  mapPieces(builder, true);
  builder.mappings.resize(builder.used);
}

std::string sourceMapMappings(std::string_view source, std::string_view result,
                              const std::vector<MappedPiece>& pieces) {
  MappingsBuilder builder;
  addSource(builder, source);
  addResult(builder, result, pieces.data(), pieces.size());
  finishMappings(builder);
  return std::move(builder.mappings);
}

std::string sourceMapHead(const SourceMapInput& input) {
  std::string json = "{\"version\":3,\"file\":";
  appendJsonString(json, input.file);
  json += ",\"sources\":[";
  appendJsonString(json, input.sourceName);
  json += "],\"sourcesContent\":[\"";
  return json;
}

std::string sourceMapTail(std::string_view mappings) {
  std::string json = "\"],\"names\":[],\"mappings\":\"";
  json.reserve(json.size() + mappings.size() + 3);
  json += mappings;
  json += "\"}\n";
  return json;
}

std::string sourceMapTail(const SourceMapInput& input) {
  static const std::vector<MappedPiece> kNone;
  return sourceMapTail(sourceMapMappings(input.source, input.result,
                                         input.pieces != nullptr ? *input.pieces : kNone));
}

std::string sourceMapJson(const SourceMapInput& input) {
  std::string json = sourceMapHead(input);
  appendJsonText(json, input.source);
  json += sourceMapTail(input);
  return json;
}

std::string base64(std::string_view bytes) {
  const char* kDigits = kBase64Digits;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t word = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(word >> shift) & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    const std::uint32_t word = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
    out += kDigits[(word >> 18) & 63];
    out += kDigits[(word >> 12) & 63];
    out += left == 2 ? kDigits[(word >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string inlineMapComment(std::string_view mapJson) {
  return "//# sourceMappingURL=data:application/json;charset=utf-8;base64," +
         base64(mapJson) + "\n";
}
