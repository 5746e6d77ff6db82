// Source maps (revision 3) from the pieces the pass notes: where each stretch
// of the result was copied from in the source.
#ifndef BREVEX_SOURCEMAP_H_
#define BREVEX_SOURCEMAP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jsonreport.h"
#include "minify.h"

// What a map is made from.
struct SourceMapInput {
  std::string_view source;  // the whole source
  std::string_view result;  // the whole result, as the pass wrote it
  const std::vector<MappedPiece>* pieces = nullptr;  // in result order
  std::string file;        // the target's name, as the map names it
  std::string sourceName;  // the source, relative to the map's folder
};

// Appends `value` as a base64 VLQ, as the "mappings" field holds numbers
// (segments are written in place; the tests decode with it).
void appendVlq(std::string& out, std::int64_t value);

// A text as it arrives, kept from `base` on: its bytes, where its lines
// begin, as JavaScript counts lines (LF, CR, CR LF, U+2028 and U+2029), and
// which of them hold UTF-8, whose columns (in UTF-16 code units) must be
// counted byte by byte; for the result also where names begin. Found 16
// bytes at a time as the text arrives; what no piece can need any more is
// let go, so that a long text is never held whole.
struct TextWindow {
  std::string bytes;  // the text from `base` on
  std::size_t base = 0;
  std::vector<std::size_t> starts{0};  // of lines firstLine and on
  std::vector<std::uint8_t> wide{0};
  std::size_t firstLine = 0;
  bool findNames = false;
  // Bit i of word w: byte namesBase + 64w + i begins a name (a name byte
  // after one that is not, and no digit).
  std::vector<std::uint64_t> names;
  std::size_t namesBase = 0;
  std::size_t indexed = 0;  // bytes looked at so far
};

// A place in a text: its line and what its UTF-16 column is worked out from.
struct TextPlace {
  std::size_t offset = 0;
  std::size_t line = 0;
  std::size_t lineStart = 0;
  // UTF-16 code units less bytes from lineStart to offset: continuation
  // bytes take none, a four-byte sequence takes two.
  std::int64_t wide = 0;
};

// Builds the "mappings" field while the source and the result arrive, a
// part at a time: a segment at the start of each piece, and at each name and
// each line's start inside one, as far as the piece's bytes are the
// source's (a line rewritten inside maps up to the change).
struct MappingsBuilder {
  TextWindow source;
  TextWindow result{{}, 0, {0}, {0}, 0, true, {}, 0, 0};
  std::vector<MappedPiece> pieces;  // in result order, from `nextPiece` on unmapped
  std::size_t nextPiece = 0;
  TextPlace output, from;  // the last piece mapped, in each text
  std::size_t passed = 0;  // the result mapped so far
  // The field so far, written through `used` into room made ahead, and the
  // last segment's values, which the next one is written relative to.
  std::string mappings;
  std::size_t used = 0;
  std::int64_t line = 0;
  std::int64_t column = -1;  // of the line's last segment; -1 for none yet
  std::int64_t sourceLine = 0;
  std::int64_t sourceColumn = 0;
};

// Adds bytes of the source, which comes ahead of the result made from it.
void addSource(MappingsBuilder& builder, std::string_view bytes);

// Adds bytes of the result and the pieces noted in them, and maps every
// piece whose end is known. No piece to come refers to the source before
// `sourceNeededFrom`.
void addResult(MappingsBuilder& builder, std::string_view bytes,
               const MappedPiece* pieces, std::size_t count,
               std::uint64_t sourceNeededFrom);

// Maps the last piece, to the result's end: the rest of the field is then
// in mappingsSoFar.
void finishMappings(MappingsBuilder& builder);

// The "mappings" field for a whole source, result and pieces at once.
// Lines and columns are counted as JavaScript counts them: line terminators
// LF, CR, CR LF, U+2028 and U+2029, columns in UTF-16 code units.
std::string sourceMapMappings(std::string_view source, std::string_view result,
                              const std::vector<MappedPiece>& pieces);

// The whole map as JSON, with the source's text included, ended by LF.
std::string sourceMapJson(const SourceMapInput& input);

// The map's JSON in parts, for a map written out as it is made: the head
// (up to the source's text), the source escaped (appendJsonText, which may
// go in parts cut at jsonCutPoint), kSourceMapMiddle, the "mappings"
// field's text and kSourceMapEnd make sourceMapJson. The source's text comes
// before the segments, so that it can be written as it is read.
std::string sourceMapHead(const SourceMapInput& input);
inline constexpr std::string_view kSourceMapMiddle = "\"],\"names\":[],\"mappings\":\"";
inline constexpr std::string_view kSourceMapEnd = "\"}\n";

// Hands a map made from the whole source and result to `put` in those
// parts, the source's text escaped a part at a time (see escapeInParts).
template <typename Put>
void putSourceMap(const SourceMapInput& input, Put put) {
  static const std::vector<MappedPiece> kNone;
  put(std::string_view(sourceMapHead(input)));
  std::string buffer;
  escapeInParts(input.source, buffer, put);
  put(kSourceMapMiddle);
  put(std::string_view(sourceMapMappings(input.source, input.result,
                                         input.pieces != nullptr ? *input.pieces : kNone)));
  put(kSourceMapEnd);
}

// The "mappings" field's text made so far and not yet taken; and taking it.
std::string_view mappingsSoFar(const MappingsBuilder& builder);
void dropMappings(MappingsBuilder& builder);

// `bytes` in base64, padded.
std::string base64(std::string_view bytes);

// The last line of a target whose map is inline: the map as a data URL.
std::string inlineMapComment(std::string_view mapJson);

#endif  // BREVEX_SOURCEMAP_H_
