#include "sourcemap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bytemask.h"
#include "jsonreport.h"
#include "textutil.h"

namespace {

// A name's first byte: a name byte other than a digit.
bool isNameStart(unsigned char c) {
  return isIdentifierByte(c) && !(c >= '0' && c <= '9');
}

// Byte `at` of a text, which must be in its window; 0 before the window,
// where only a line end lies (see trimWindow).
unsigned char byteAt(const TextWindow& text, std::size_t at) {
  return at >= text.base ? static_cast<unsigned char>(text.bytes[at - text.base]) : 0;
}

// True when byte `i` begins U+2028 or U+2029, which end a line and begin
// no name. The two bytes after it must have come, if the text holds them.
bool beginsLineSeparator(const TextWindow& text, std::size_t i) {
  return byteAt(text, i) == 0xE2 && i + 2 < text.base + text.bytes.size() &&
         byteAt(text, i + 1) == 0x80 && (byteAt(text, i + 2) & 0xFE) == 0xA8;
}

// True when byte `i` ends a line: LF, a CR not followed by LF, or the last
// byte of U+2028 or U+2029. The byte after a CR must have come.
bool endsLine(const TextWindow& text, std::size_t i) {
  const unsigned char c = byteAt(text, i);
  if (c == '\n') return true;
  if (c == '\r') return i + 1 >= text.base + text.bytes.size() || byteAt(text, i + 1) != '\n';
  return (c == 0xA8 || c == 0xA9) && i >= 2 && beginsLineSeparator(text, i - 2);
}

// True when byte `i` begins a line after the first. A segment goes there
// as at a name, so that a line begun inside a piece (after a CR, U+2028 or
// U+2029) is mapped from its first column.
bool beginsLine(const TextWindow& text, std::size_t i) {
  return i > 0 && endsLine(text, i - 1);
}

void startLine(TextWindow& text, std::size_t at) {
  text.starts.push_back(at);
  text.wide.push_back(0);
}

// True when byte `i` goes on a name that the byte before it is part of.
// The bytes of UTF-8 sequences may be name bytes, but U+2028 and U+2029
// end a line, and a name after one begins there.
bool goesOnName(const TextWindow& text, std::size_t i) {
  return i > 0 && isIdentifierByte(byteAt(text, i - 1)) && !endsLine(text, i - 1);
}

void setNameStart(TextWindow& text, std::size_t i, bool starts) {
  if (i < text.namesBase) return;
  const std::uint64_t bit = std::uint64_t{1} << ((i - text.namesBase) & 63);
  std::uint64_t& word = text.names[(i - text.namesBase) >> 6];
  word = starts ? word | bit : word & ~bit;
}

// Looks at byte `i` alone.
void indexByte(TextWindow& text, std::size_t i) {
  const unsigned char c = byteAt(text, i);
  if (text.findNames &&
      ((isNameStart(c) && !goesOnName(text, i) && !beginsLineSeparator(text, i)) ||
       beginsLine(text, i)))
    setNameStart(text, i, true);
  if (c >= 0x80) text.wide.back() = 1;
  if (endsLine(text, i)) startLine(text, i + 1);
}

// Bytes looked at together by indexBlock: a names word's worth.
constexpr std::size_t kIndexBlock = 64;

// What indexBlock needs to know of 64 bytes: bit i stands for byte i.
struct IndexMasks {
  std::uint64_t lineFeeds = 0;
  std::uint64_t closer = 0;  // CRs and UTF-8, whose lines take a closer look
  std::uint64_t names = 0;   // name bytes
  std::uint64_t digits = 0;
};

IndexMasks indexMasks(const char* p, bool findNames) {
  IndexMasks masks;
  for (std::size_t part = 0; part < kIndexBlock; part += kMaskWidth) {
    const char* q = p + part;
    const std::uint32_t high = maskHigh(q);
    masks.lineFeeds |= std::uint64_t{maskEqual(q, '\n')} << part;
    masks.closer |= std::uint64_t{maskEqual(q, '\r') | high} << part;
    if (!findNames) continue;
    const std::uint32_t digits = maskRange(q, '0', '9');
    masks.digits |= std::uint64_t{digits} << part;
    masks.names |= std::uint64_t{maskRange(q, 'a', 'z') | maskRange(q, 'A', 'Z') | digits |
                                 maskEqual(q, '_') | maskEqual(q, '$') | high}
                   << part;
  }
  return masks;
}

// Looks at the 64 bytes from `at`, which is a multiple of 64.
void indexBlock(TextWindow& text, std::size_t at) {
  const IndexMasks masks = indexMasks(text.bytes.data() + (at - text.base), text.findNames);
  if (text.findNames) {
    const std::uint64_t before = goesOnName(text, at) ? 1 : 0;
    text.names[(at - text.namesBase) >> 6] =
        (masks.names & ~(masks.names << 1 | before) & ~masks.digits) |
        masks.lineFeeds << 1 | (beginsLine(text, at) ? 1 : 0);
  }
  // Only LFs, CRs and UTF-8 bytes can end a line or widen one: they are
  // looked at in order, and no other byte.
  if (masks.closer != 0) {
    for (std::uint64_t bytes = masks.lineFeeds | masks.closer; bytes != 0; bytes &= bytes - 1) {
      const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(bytes));
      const unsigned char c = byteAt(text, i);
      if (c >= 0x80) text.wide.back() = 1;
      if (text.findNames && beginsLineSeparator(text, i) && !beginsLine(text, i))
        setNameStart(text, i, false);
      if (!endsLine(text, i)) continue;
      startLine(text, i + 1);
      // The next line begins after it; in the next block, it is found there.
      if (text.findNames && i + 1 < at + kIndexBlock) setNameStart(text, i + 1, true);
    }
    return;
  }
  for (std::uint64_t lineFeeds = masks.lineFeeds; lineFeeds != 0; lineFeeds &= lineFeeds - 1)
    startLine(text, at + static_cast<std::size_t>(std::countr_zero(lineFeeds)) + 1);
}

// Indexes the text up to its end when it is `whole`; otherwise up to its
// last two bytes: a CR may be followed by an LF still to come, and the
// first byte of U+2028 or U+2029 by the rest of it.
void indexText(TextWindow& text, bool whole) {
  const std::size_t end = text.base + text.bytes.size();
  const std::size_t limit = whole ? end : std::max(end, text.indexed + 2) - 2;
  if (text.findNames) text.names.resize((limit - text.namesBase + 63) / 64);
  std::size_t at = text.indexed;
  for (; at < limit && at % kIndexBlock != 0; ++at) indexByte(text, at);
  for (; at + kIndexBlock <= limit; at += kIndexBlock) indexBlock(text, at);
  for (; at < limit; ++at) indexByte(text, at);
  text.indexed = std::max(text.indexed, limit);
}

// The index of the line `at` lies on, among those the window holds.
std::size_t lineIndexOf(const TextWindow& text, std::size_t at) {
  return static_cast<std::size_t>(
      std::upper_bound(text.starts.begin(), text.starts.end(), at) - text.starts.begin() - 1);
}

// Lets go of the text before the line `keepFrom` lies on (but for the three
// bytes before it, the longest line end, which tells a name after it from
// one that goes on), once there is enough of it to be worth the copy.
void trimWindow(TextWindow& text, std::size_t keepFrom) {
  constexpr std::size_t kWorthTrimming = std::size_t{1} << 18;
  keepFrom = std::min(keepFrom, text.indexed);
  if (keepFrom < text.base + kWorthTrimming) return;
  const std::size_t line = lineIndexOf(text, keepFrom);
  const std::size_t cut = std::max(text.starts[line], text.base + 3) - 3;
  if (cut < text.base + kWorthTrimming / 2) return;
  text.bytes.erase(0, cut - text.base);
  text.base = cut;
  text.starts.erase(text.starts.begin(), text.starts.begin() + static_cast<std::ptrdiff_t>(line));
  text.wide.erase(text.wide.begin(), text.wide.begin() + static_cast<std::ptrdiff_t>(line));
  text.firstLine += line;
  if (text.findNames) {
    const std::size_t words = (cut - text.namesBase) / 64;
    text.names.erase(text.names.begin(), text.names.begin() + static_cast<std::ptrdiff_t>(words));
    text.namesBase += words * 64;
  }
}

std::int64_t columnOf(const TextPlace& at) {
  return static_cast<std::int64_t>(at.offset - at.lineStart) + at.wide;
}

// Puts `at` on `to`: on the line `to` lies on, found forward from the
// place's own (or, going back, which pieces seldom do, by a search), and on
// its column, counted byte by byte only on a line with UTF-8.
void seek(const TextWindow& text, TextPlace& at, std::size_t to) {
  std::size_t line = at.line - text.firstLine;
  if (to < at.offset || at.line < text.firstLine) {
    line = lineIndexOf(text, to);
  } else {
    while (line + 1 < text.starts.size() && text.starts[line + 1] <= to) ++line;
  }
  if (line + text.firstLine != at.line || to < at.offset)
    at = {text.starts[line], line + text.firstLine, text.starts[line], 0};
  if (text.wide[line] == 0) {
    at.offset = to;
    return;
  }
  for (; at.offset < to; ++at.offset) {
    const unsigned char c = byteAt(text, at.offset);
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

// Adds the segment of addSegment as one of the fixed near texts, when it
// is one: on the last segment's line and source line, moving the source on
// as far as the result, by a gap of less than kNearGap. False otherwise.
inline bool addNearSegment(MappingsBuilder& b, std::int64_t line, std::int64_t column,
                           std::int64_t sourceLine, std::int64_t sourceColumn) {
  const std::int64_t gap = column - b.column;
  if (line != b.line || sourceLine != b.sourceLine || gap <= 0 || gap >= kNearGap ||
      sourceColumn - b.sourceColumn != gap || b.column < 0)
    return false;
  makeRoom(b, sizeof kNearSegments.text[0]);
  std::memcpy(b.mappings.data() + b.used, kNearSegments.text[gap], sizeof kNearSegments.text[0]);
  b.used += 5;
  b.column = column;
  b.sourceColumn = sourceColumn;
  return true;
}

// Adds a segment mapping the result at `line`, `column` to the source at
// `sourceLine`, `sourceColumn`, unless one maps that place already.
void addSegment(MappingsBuilder& b, std::int64_t line, std::int64_t column,
                std::int64_t sourceLine, std::int64_t sourceColumn) {
  if (line == b.line && column == b.column) return;
  if (addNearSegment(b, line, column, sourceLine, sourceColumn)) return;
  const auto lines = static_cast<std::size_t>(std::max<std::int64_t>(line - b.line, 0));
  makeRoom(b, lines + kSegmentRoom);
  char* out = b.mappings.data() + b.used;
  if (lines != 0) {
    // Most often the next line: one ";".
    *out = ';';
    if (lines > 1) std::memset(out, ';', lines);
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
  b.column = column;
  b.sourceLine = sourceLine;
  b.sourceColumn = sourceColumn;
}

// addSegment for a name on the line of the piece's start, `shift` columns
// from its place in the source; most are near the last segment, written
// here without a call.
inline void addNameSegment(MappingsBuilder& b, std::int64_t line, std::int64_t column,
                           std::int64_t sourceLine, std::int64_t shift) {
  if (addNearSegment(b, line, column, sourceLine, column + shift)) [[likely]] return;
  addSegment(b, line, column, sourceLine, column + shift);
}

// How many bytes from `a` and `b` on are the same, up to `count`.
std::size_t sameLength(const char* a, const char* b, std::size_t count) {
  std::size_t i = 0;
  for (; i + kMaskWidth <= count; i += kMaskWidth) {
    const std::uint32_t differ = ~maskSame(a + i, b + i) & 0xFFFF;
    if (differ != 0) return i + static_cast<std::size_t>(std::countr_zero(differ));
  }
  // The last few bytes as the last 16, which overlap those already seen.
  if (i < count && count >= kMaskWidth) {
    const std::size_t from = count - kMaskWidth;
    const std::uint32_t differ = ~maskSame(a + from, b + from) & 0xFFFF & (0xFFFFu << (i - from));
    return differ != 0 ? from + static_cast<std::size_t>(std::countr_zero(differ)) : count;
  }
  while (i < count && a[i] == b[i]) ++i;
  return i;
}

// Maps the piece that begins at `piece` and ends at `end`: a segment at its
// start, and one at each name after it as far as its bytes are the
// source's. Its bytes being the same, the source moves on line for line and
// column for column with the result.
void mapPiece(MappingsBuilder& b, const MappedPiece& piece, std::size_t end,
              std::size_t sourceEnd) {
  const auto start = static_cast<std::size_t>(piece.output);
  const auto begin = static_cast<std::size_t>(piece.source);
  // A piece behind the last, empty or out of either text maps nothing.
  if (start < b.passed || start >= end || begin >= sourceEnd) return;
  seek(b.result, b.output, start);
  seek(b.source, b.from, begin);
  const std::int64_t startColumn = columnOf(b.output);
  const std::int64_t sourceColumn = columnOf(b.from);
  const auto line = static_cast<std::int64_t>(b.output.line);
  const auto sourceLine = static_cast<std::int64_t>(b.from.line);
  addSegment(b, line, startColumn, sourceLine, sourceColumn);
  // A piece rewritten inside (a shortened colour) maps only as far as its
  // bytes still match the source's; its last byte is not passed.
  const std::size_t room = std::min(end - start, sourceEnd - begin);
  const std::size_t last =
      start + sameLength(b.result.bytes.data() + (start - b.result.base),
                         b.source.bytes.data() + (begin - b.source.base), room - 1);
  TextPlace name = b.output;
  // Names before the next line on a line without UTF-8, as most are, lie
  // as many columns on as bytes, in both texts.
  const std::size_t lineIndex = b.output.line - b.result.firstLine;
  const std::size_t plainUpTo =
      b.result.wide[lineIndex] != 0 ? start
      : lineIndex + 1 < b.result.starts.size() ? b.result.starts[lineIndex + 1]
                                                : b.result.indexed;
  const std::size_t first = start + 1 - b.result.namesBase;
  const std::size_t stop = last - b.result.namesBase;
  for (std::size_t word = first >> 6; word <= stop >> 6; ++word) {
    std::uint64_t starts = b.result.names[word];
    if (word == first >> 6) starts &= ~std::uint64_t{0} << (first & 63);
    if (word == stop >> 6 && (stop & 63) != 63) starts &= (std::uint64_t{1} << ((stop & 63) + 1)) - 1;
    for (; starts != 0; starts &= starts - 1) {
      const std::size_t at =
          b.result.namesBase + (word << 6) + static_cast<std::size_t>(std::countr_zero(starts));
      if (at < plainUpTo) {
        const std::int64_t column = startColumn + static_cast<std::int64_t>(at - start);
        addNameSegment(b, line, column, sourceLine, sourceColumn - startColumn);
        continue;
      }
      seek(b.result, name, at);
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
  const std::size_t resultEnd = b.result.base + b.result.bytes.size();
  const std::size_t sourceEnd = b.source.base + b.source.bytes.size();
  for (; b.nextPiece < b.pieces.size(); ++b.nextPiece) {
    const MappedPiece& piece = b.pieces[b.nextPiece];
    const bool lastPiece = b.nextPiece + 1 == b.pieces.size();
    if (lastPiece && !whole) break;
    const std::size_t end =
        lastPiece ? resultEnd
                  : static_cast<std::size_t>(
                        std::min<std::uint64_t>(b.pieces[b.nextPiece + 1].output, resultEnd));
    const std::uint64_t length = end - std::min<std::uint64_t>(piece.output, end);
    if (!whole && (end > b.result.indexed || piece.source + length >= b.source.indexed)) break;
    mapPiece(b, piece, end, sourceEnd);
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
  builder.source.bytes.append(bytes);
  indexText(builder.source, false);
}

void addResult(MappingsBuilder& builder, std::string_view bytes,
               const MappedPiece* pieces, std::size_t count,
               std::uint64_t sourceNeededFrom) {
  builder.result.bytes.append(bytes);
  builder.pieces.insert(builder.pieces.end(), pieces, pieces + count);
  indexText(builder.result, false);
  mapPieces(builder, false);
  // What is still needed: the result from the last place mapped on, and the
  // source from the earliest place a piece still to be mapped, or noted,
  // may begin at.
  trimWindow(builder.result, builder.output.offset);
  std::uint64_t sourceFrom = std::min<std::uint64_t>(sourceNeededFrom, builder.from.offset);
  for (std::size_t k = builder.nextPiece; k < builder.pieces.size(); ++k)
    sourceFrom = std::min(sourceFrom, builder.pieces[k].source);
  trimWindow(builder.source, static_cast<std::size_t>(sourceFrom));
}

void finishMappings(MappingsBuilder& builder) {
  indexText(builder.source, true);
  indexText(builder.result, true);
  mapPieces(builder, true);
}

std::string sourceMapMappings(std::string_view source, std::string_view result,
                              const std::vector<MappedPiece>& pieces) {
  MappingsBuilder builder;
  addSource(builder, source);
  addResult(builder, result, pieces.data(), pieces.size(), 0);
  finishMappings(builder);
  return std::string(mappingsSoFar(builder));
}

std::string sourceMapHead(const SourceMapInput& input) {
  std::string json = "{\"version\":3,\"file\":";
  appendJsonString(json, input.file);
  json += ",\"sources\":[";
  appendJsonString(json, input.sourceName);
  json += "],\"sourcesContent\":[\"";
  return json;
}

std::string sourceMapJson(const SourceMapInput& input) {
  std::string json;
  putSourceMap(input, [&](std::string_view part) { json += part; });
  return json;
}

std::string_view mappingsSoFar(const MappingsBuilder& builder) {
  return {builder.mappings.data(), builder.used};
}

void dropMappings(MappingsBuilder& builder) { builder.used = 0; }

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
