// A source map written while the source is read, beside a result that goes
// aside into its target: the segments are built on a thread of their own
// from each part of the source and the result as the pass hands them over,
// and written out as they are made; the source's text, which follows them
// in the map, is read again at the end (or, from a pipe, kept as it came).
// Neither the map, the source nor the result is ever held whole.
#ifndef BREVEX_MAPSTREAM_H_
#define BREVEX_MAPSTREAM_H_

#include <sys/stat.h>

#include <cstdio>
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
  Target target;  // the map file, through a temporary file as every target
  std::FILE* source = nullptr;  // to read again, or null when kept whole
  struct stat sourceInfo {};    // as it was when it was first read
  std::unique_ptr<MapWorker, EndMapWorker> worker;
  std::string escaped;  // a part's escape, the buffer reused
};

// Writes `text` into `target` as the inside of a JSON string, a part at a
// time through `buffer`, so that its escape is never held whole.
void writeEscaped(Target& target, std::string_view text, std::string& buffer);

// Opens the map file `name` beside its target, as openTargetAside does, and
// writes its head. A source that is a regular file is read again for its
// text; otherwise `keepSource` asks the caller to keep the source's bytes.
// False when the map cannot go aside: nothing is then left open.
bool openMapStream(MapStream& map, const std::filesystem::path& name,
                   const SourceMapInput& names, std::FILE* source, bool& keepSource);

// Hands bytes just read from the source to the map.
void passSourceToMap(MapStream& map, std::string_view bytes);

// Hands the finished part of the result, `done` (not yet dropped from the
// state), to the map, with the pieces noted in it, which leave the state.
void passResultToMap(MapStream& map, MinifyState& state, std::string_view done);

// Writes the rest of the map: the last segments, then the source's text
// (`kept`, or read again: it must still be the `size` bytes first read),
// then commits it. False, with the reason, when the source cannot be read
// again as it was (`sourceFailed`) or the map cannot be written: the map is
// then removed.
bool finishMapStream(MapStream& map, std::string_view kept, std::uint64_t size,
                     std::string& reason, bool& sourceFailed);

// Gives up the map: nothing is left behind.
void abortMapStream(MapStream& map);

#endif  // BREVEX_MAPSTREAM_H_
