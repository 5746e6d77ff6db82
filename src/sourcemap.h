// Source maps (revision 3) from the pieces the pass notes: where each stretch
// of the result was copied from in the source.
#ifndef BREVEX_SOURCEMAP_H_
#define BREVEX_SOURCEMAP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "minify.h"

// What a map is made from.
struct SourceMapInput {
  std::string_view source;  // the whole source
  std::string_view result;  // the whole result, as the pass wrote it
  const std::vector<MappedPiece>* pieces = nullptr;  // in result order
  std::string file;        // the target's name, as the map names it
  std::string sourceName;  // the source, relative to the map's folder
};

// Appends `value` as a base64 VLQ, as the "mappings" field holds numbers.
void appendVlq(std::string& out, std::int64_t value);

// The "mappings" field: a segment at the start of each piece and at each
// identifier start inside one, as far as the piece's bytes are the
// source's (a line rewritten inside maps up to the change). Lines and
// columns are counted as JavaScript counts them: line terminators LF, CR,
// CR LF, U+2028 and U+2029, columns in UTF-16 code units.
std::string sourceMapMappings(std::string_view source, std::string_view result,
                              const std::vector<MappedPiece>& pieces);

// The whole map as JSON, with the source's text included, ended by LF.
std::string sourceMapJson(const SourceMapInput& input);

// The map's JSON up to the source's text: sourceMapHead, the source
// escaped (appendJsonText, which may go in parts cut at jsonCutPoint) and
// sourceMapTail are sourceMapJson, for a map written out in parts.
std::string sourceMapHead(const SourceMapInput& input);

// The map's JSON after the source's text: the segments and the end.
std::string sourceMapTail(const SourceMapInput& input);

// `bytes` in base64, padded.
std::string base64(std::string_view bytes);

// The last line of a target whose map is inline: the map as a data URL.
std::string inlineMapComment(std::string_view mapJson);

#endif  // BREVEX_SOURCEMAP_H_
