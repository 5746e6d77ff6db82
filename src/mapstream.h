// A source map written while the source is read, beside a result that goes
// aside into its target: the source's text goes into the map escaped as it
// is read, and the segments are built on a thread of their own from each
// part of the source and the result as the pass hands them over, and
// written as they are made into a second temporary file, whose bytes follow
// the source's text at the end. Neither the map, the source nor the result
// is ever held whole, and the text in the map is the bytes the pass read.
#ifndef BREVEX_MAPSTREAM_H_
#define BREVEX_MAPSTREAM_H_

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "minify.h"
#include "sourcemap.h"
#include "target.h"

struct MapWorker;

// Ends the worker (at once, if it is still building) and frees it.
struct EndMapWorker {
  void operator()(MapWorker* worker) const;
};

struct MapStream {
  Target target;    // the map file, through a temporary file as every target
  Target segments;  // the "mappings" field's text, until the source has come
  std::unique_ptr<MapWorker, EndMapWorker> worker;
  std::string escaped;  // a part's escape, the buffer reused
  std::string cut;      // source bytes held back: a UTF-8 sequence not yet whole
};

// Writes `text` into `target` as the inside of a JSON string, a part at a
// time through `buffer`, so that its escape is never held whole.
void writeEscaped(Target& target, std::string_view text, std::string& buffer);

// Opens the map file `name` beside its target, as openTargetAside does, and
// the segments' file beside it, and writes the map's head. False when the
// map cannot go aside: nothing is then left open.
bool openMapStream(MapStream& map, const std::filesystem::path& name,
                   const SourceMapInput& names);

// Hands bytes just read from the source to the map.
void passSourceToMap(MapStream& map, std::string_view bytes);

// Hands the finished part of the result, `done` (not yet dropped from the
// state), to the map, with the pieces noted in it, which leave the state.
void passResultToMap(MapStream& map, MinifyState& state, std::string_view done);

// Writes the rest of the map: the source's last bytes, then the segments,
// the last of them made now, and closes it, to be put in place with its
// target (placeTargets). False when the map cannot be written (the reason
// is in the map's target): it is then removed.
bool finishMapStream(MapStream& map);

// Gives up the map: nothing is left behind.
void abortMapStream(MapStream& map);

#endif  // BREVEX_MAPSTREAM_H_
