#include "sourcemap.h"

#include <algorithm>

#include "jsonreport.h"

namespace {

// A position in a text: its byte offset and the line and UTF-16 column a
// JavaScript engine gives it.
struct Cursor {
  std::size_t offset = 0;
  std::int64_t line = 0;
  std::int64_t column = 0;
};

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

// Moves the cursor over one byte of `text`. A UTF-8 lead byte carries the
// whole character's UTF-16 width, its continuation bytes none.
void step(std::string_view text, Cursor& at) {
  const auto c = static_cast<unsigned char>(text[at.offset]);
  if (endsLine(text, at.offset)) {
    ++at.line;
    at.column = 0;
  } else if ((c & 0xC0) != 0x80) {
    at.column += c >= 0xF0 ? 2 : 1;
  }
  ++at.offset;
}

void advance(std::string_view text, Cursor& at, std::size_t to) {
  while (at.offset < to) step(text, at);
}

// Puts the cursor on `to`. Going back, which pieces seldom do, it finds the
// start of the line `to` lies on and counts the lines from there.
void seek(std::string_view text, Cursor& at, std::size_t to) {
  if (to < at.offset) {
    std::size_t start = to;
    while (start > 0 && !endsLine(text, start - 1)) --start;
    Cursor walk{start, 0, 0};
    advance(text, walk, at.offset);
    at = {start, at.line - walk.line, 0};
  }
  advance(text, at, to);
}

// The segments written so far, and the values the next one is relative to.
struct MappingsWriter {
  std::string out;
  std::int64_t line = 0;
  std::int64_t column = -1;  // of the line's last segment; -1 for none yet
  std::int64_t sourceLine = 0;
  std::int64_t sourceColumn = 0;
};

void addSegment(MappingsWriter& writer, const Cursor& output,
                const Cursor& source) {
  if (output.line == writer.line && output.column == writer.column) return;
  for (; writer.line < output.line; ++writer.line) {
    writer.out += ';';
    writer.column = -1;
  }
  // Built on the stack and appended once: a segment is a few bytes, and
  // there is one for nearly every word of the result.
  std::string segment;
  if (writer.column >= 0) segment += ',';
  appendVlq(segment, output.column - std::max<std::int64_t>(writer.column, 0));
  segment += 'A';  // the one source
  appendVlq(segment, source.line - writer.sourceLine);
  appendVlq(segment, source.column - writer.sourceColumn);
  writer.out += segment;
  writer.column = output.column;
  writer.sourceLine = source.line;
  writer.sourceColumn = source.column;
}

}  // namespace

void appendVlq(std::string& out, std::int64_t value) {
  constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto rest = value < 0 ? ((static_cast<std::uint64_t>(-(value + 1)) + 1) << 1) | 1
                        : static_cast<std::uint64_t>(value) << 1;
  do {
    auto digit = static_cast<unsigned>(rest & 31);
    rest >>= 5;
    if (rest != 0) digit |= 32;
    out += kDigits[digit];
  } while (rest != 0);
}

namespace {

// Where the source stands at `output`, inside a piece that began at
// `outStart` in the result and `fromStart` in the source: as its bytes are
// the same, the source moves line for line and column for column.
Cursor sourceAt(const Cursor& outStart, const Cursor& fromStart, const Cursor& output) {
  Cursor at;
  at.offset = fromStart.offset + (output.offset - outStart.offset);
  at.line = fromStart.line + (output.line - outStart.line);
  at.column = output.line == outStart.line
                  ? fromStart.column + (output.column - outStart.column)
                  : output.column;
  return at;
}

// Appends the "mappings" field's text (see sourceMapMappings) to `out`.
void appendMappings(std::string& out, std::string_view source, std::string_view result,
                    const std::vector<MappedPiece>& pieces) {
  MappingsWriter writer;
  writer.out.swap(out);
  Cursor output, from;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const MappedPiece& piece = pieces[k];
    const std::uint64_t end =
        k + 1 < pieces.size() ? std::min<std::uint64_t>(pieces[k + 1].output, result.size())
                              : result.size();
    // A piece behind the last, empty or out of either text maps nothing.
    if (piece.output < output.offset || piece.output >= end ||
        piece.source >= source.size())
      continue;
    advance(result, output, static_cast<std::size_t>(piece.output));
    seek(source, from, static_cast<std::size_t>(piece.source));
    addSegment(writer, output, from);
    const Cursor outStart = output, fromStart = from;
    const std::size_t last = static_cast<std::size_t>(
        std::min<std::uint64_t>(end, output.offset + (source.size() - from.offset)));
    // A piece rewritten inside (a shortened colour) maps only as far as its
    // bytes still match the source's.
    while (output.offset + 1 < last &&
           result[output.offset] == source[fromStart.offset + (output.offset - outStart.offset)]) {
      // Most bytes are plain ASCII: one column each.
      const auto passed = static_cast<unsigned char>(result[output.offset]);
      if (passed >= 0x20 && passed < 0x80) {
        ++output.offset;
        ++output.column;
      } else {
        step(result, output);
      }
      const auto c = static_cast<unsigned char>(result[output.offset]);
      const auto before = static_cast<unsigned char>(result[output.offset - 1]);
      if (isNameStart(c) && !isNameByte(before))
        addSegment(writer, output, sourceAt(outStart, fromStart, output));
    }
    from = sourceAt(outStart, fromStart, output);
  }
  out.swap(writer.out);
}

}  // namespace

std::string sourceMapMappings(std::string_view source, std::string_view result,
                              const std::vector<MappedPiece>& pieces) {
  std::string out;
  appendMappings(out, source, result, pieces);
  return out;
}

std::string sourceMapHead(const SourceMapInput& input) {
  std::string json = "{\"version\":3,\"file\":";
  appendJsonString(json, input.file);
  json += ",\"sources\":[";
  appendJsonString(json, input.sourceName);
  json += "],\"sourcesContent\":[\"";
  return json;
}

std::string sourceMapTail(const SourceMapInput& input) {
  static const std::vector<MappedPiece> kNone;
  std::string json;
  // About as many mapping digits as result bytes, at most: built without
  // being copied as it grows.
  json.reserve(input.result.size() + 64);
  json += "\"],\"names\":[],\"mappings\":\"";
  appendMappings(json, input.source, input.result,
                 input.pieces != nullptr ? *input.pieces : kNone);
  json += "\"}\n";
  return json;
}

std::string sourceMapJson(const SourceMapInput& input) {
  std::string json = sourceMapHead(input);
  appendJsonText(json, input.source);
  json += sourceMapTail(input);
  return json;
}

std::string base64(std::string_view bytes) {
  constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
