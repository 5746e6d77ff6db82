#include "mapstream.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "jsonreport.h"
#include "platform.h"
#include "workerthread.h"

namespace {

// The segments are copied into the map a part of this size at a time.
constexpr std::size_t kSourcePart = std::size_t{1} << 18;
// Parts handed over and not yet taken: the pass waits beyond this, so that
// a slower map holds little.
constexpr std::size_t kMostWaiting = 16;

// One part handed to the worker.
struct MapWork {
  enum class Kind { Source, Result, Finish };
  Kind kind = Kind::Source;
  std::string bytes;
  std::vector<MappedPiece> pieces;
  std::uint64_t sourceNeededFrom = 0;
};

}  // namespace

// The thread that builds and writes the segments, and what it shares with
// the pass: the parts waiting, and the spent ones whose buffers are used
// again.
struct MapWorker {
  MappingsBuilder builder;
  Target* target = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<MapWork> waiting;
  std::vector<MapWork> spare;
  bool stop = false;    // given up: the worker ends at once
  bool failed = false;  // the worker ran out of memory and ended
  std::thread thread;

  ~MapWorker() { endWorkerThread(lock, changed, stop, thread); }
};

void EndMapWorker::operator()(MapWorker* worker) const { delete worker; }

namespace {

// Builds from one part; writes the segments it made. True after the last.
bool buildFrom(MapWorker& worker, MapWork& work) {
  MappingsBuilder& builder = worker.builder;
  switch (work.kind) {
    case MapWork::Kind::Source:
      addSource(builder, work.bytes);
      return false;
    case MapWork::Kind::Result:
      addResult(builder, work.bytes, work.pieces.data(), work.pieces.size(),
                work.sourceNeededFrom);
      break;
    case MapWork::Kind::Finish:
      finishMappings(builder);
      break;
  }
  writeTarget(*worker.target, mappingsSoFar(builder));
  dropMappings(builder);
  return work.kind == MapWork::Kind::Finish;
}

void runWorker(MapWorker& worker) {
  for (;;) {
    MapWork work;
    {
      std::unique_lock<std::mutex> hold(worker.lock);
      worker.changed.wait(hold, [&] { return worker.stop || !worker.waiting.empty(); });
      if (worker.stop) return;
      work = std::move(worker.waiting.front());
      worker.waiting.pop_front();
    }
    worker.changed.notify_all();
    bool last = false;
    try {
      last = buildFrom(worker, work);
    } catch (const std::exception&) {
      // Out of memory (or a length no string can take): the pass, waiting
      // to hand over a part or at the end, is told.
      {
        const std::lock_guard<std::mutex> hold(worker.lock);
        worker.failed = true;
      }
      worker.changed.notify_all();
      return;
    }
    if (last) return;
    work.bytes.clear();
    work.pieces.clear();
    const std::lock_guard<std::mutex> hold(worker.lock);
    worker.spare.push_back(std::move(work));
  }
}

// Hands a part to the worker, waiting while too many are waiting already.
// A worker that ran out of memory takes no more: the run has, too.
void post(MapWorker& worker, MapWork::Kind kind, std::string_view bytes,
          const MappedPiece* pieces, std::size_t count, std::uint64_t sourceNeededFrom) {
  MapWork work;
  {
    std::unique_lock<std::mutex> hold(worker.lock);
    if (worker.failed) throw std::bad_alloc();
    if (!worker.spare.empty()) {
      work = std::move(worker.spare.back());
      worker.spare.pop_back();
    }
  }
  work.kind = kind;
  work.bytes.assign(bytes);
  work.pieces.assign(pieces, pieces + count);
  work.sourceNeededFrom = sourceNeededFrom;
  {
    std::unique_lock<std::mutex> hold(worker.lock);
    worker.changed.wait(hold, [&] {
      return worker.waiting.size() < kMostWaiting || worker.failed;
    });
    if (worker.failed) throw std::bad_alloc();
    worker.waiting.push_back(std::move(work));
  }
  worker.changed.notify_all();
}


// Where the end of `bytes` may be a UTF-8 sequence that bytes still to come
// finish: from the start of its last sequence, unless that is ASCII.
std::size_t unfinishedFrom(std::string_view bytes) {
  if (bytes.empty() || static_cast<unsigned char>(bytes.back()) < 0x80) return bytes.size();
  return jsonCutPoint(bytes, bytes.size() - 1);
}

// Writes bytes of the source into the map escaped. A UTF-8 sequence that
// the next bytes may finish is held back in `cut` (all is written when
// `whole`), so that the parts' escapes make the escape of the whole text.
void escapeSource(MapStream& map, std::string_view bytes, bool whole) {
  if (!map.cut.empty()) {
    // The sequence held back takes the continuation bytes that open these.
    std::size_t more = 0;
    while (more < bytes.size() && map.cut.size() + more < 4 &&
           (static_cast<unsigned char>(bytes[more]) & 0xC0) == 0x80)
      ++more;
    map.cut.append(bytes.substr(0, more));
    bytes.remove_prefix(more);
    if (bytes.empty() && !whole && map.cut.size() < 4) return;
    writeEscaped(map.target, map.cut, map.escaped);
    map.cut.clear();
  }
  const std::size_t held = whole ? bytes.size() : unfinishedFrom(bytes);
  writeEscaped(map.target, bytes.substr(0, held), map.escaped);
  map.cut.assign(bytes.substr(held));
}

// Appends the segments' file to the map. False when it cannot be read.
bool copySegments(MapStream& map) {
  // Taken before the file is opened: running out of memory leaves no
  // file open.
  std::unique_ptr<char[]> part(new char[kSourcePart]);
  std::FILE* segments = openFile(map.segments.temporary, "rb");
  if (segments == nullptr) {
    map.segments.error = errno;
    return false;
  }
  std::setvbuf(segments, nullptr, _IONBF, 0);
  for (;;) {
    const std::size_t got = std::fread(part.get(), 1, kSourcePart, segments);
    writeTarget(map.target, {part.get(), got});
    if (got < kSourcePart) break;
  }
  const bool read = std::ferror(segments) == 0;
  if (!read) map.segments.error = errno != 0 ? errno : EIO;
  std::fclose(segments);
  return read && !map.target.failed;
}

}  // namespace

void writeEscaped(Target& target, std::string_view text, std::string& buffer) {
  escapeInParts(text, buffer, [&](std::string_view part) { writeTarget(target, part); });
}

bool openMapStream(MapStream& map, const std::filesystem::path& name,
                   const SourceMapInput& names) {
  if (!openTargetAside(map.target, name)) return false;
  if (!openTargetAside(map.segments, name)) {
    abortTarget(map.target);
    return false;
  }
  writeTarget(map.target, sourceMapHead(names));
  map.worker.reset(new MapWorker);
  map.worker->target = &map.segments;
  MapWorker& worker = *map.worker;
  // Room for every part that can be in use at once (those waiting, the one
  // built and the one handed over), made here where running out of memory
  // fails the run: the worker then never allocates to give a part back.
  worker.spare.reserve(kMostWaiting + 2);
  if (!startWorkerThread(worker.thread, [&worker] { runWorker(worker); })) {
    // No thread to be had: the map is made from the whole texts instead.
    map.worker.reset();
    abortTarget(map.segments);
    abortTarget(map.target);
    return false;
  }
  return true;
}

void passSourceToMap(MapStream& map, std::string_view bytes) {
  post(*map.worker, MapWork::Kind::Source, bytes, nullptr, 0, 0);
  escapeSource(map, bytes, false);
}

void passResultToMap(MapStream& map, MinifyState& state, std::string_view done) {
  std::vector<MappedPiece>& pieces = *state.pieces;
  const std::uint64_t end = state.outputTaken + done.size();
  std::size_t count = 0;
  while (count < pieces.size() && pieces[count].output < end) ++count;
  // The pieces left belong to the run in progress: their source is needed.
  std::uint64_t needed = sourceStillNoted(state);
  for (std::size_t k = count; k < pieces.size(); ++k) needed = std::min(needed, pieces[k].source);
  post(*map.worker, MapWork::Kind::Result, done, pieces.data(), count, needed);
  pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(count));
}

bool finishMapStream(MapStream& map) {
  post(*map.worker, MapWork::Kind::Finish, {}, nullptr, 0, 0);
  map.worker->thread.join();
  const bool failed = map.worker->failed;
  map.worker.reset();
  if (failed) throw std::bad_alloc();
  escapeSource(map, {}, true);
  writeTarget(map.target, kSourceMapMiddle);
  if (map.segments.failed || !copySegments(map)) {
    // The first failure gives the reason: writing the segments, reading
    // them back, or writing the map.
    if (!map.target.failed) {
      map.target.error = map.segments.error != 0 ? map.segments.error : EIO;
      map.target.failed = true;
    }
    abortTarget(map.segments);
    abortTarget(map.target);
    return false;
  }
  abortTarget(map.segments);
  writeTarget(map.target, kSourceMapEnd);
  return closeTarget(map.target);
}

void abortMapStream(MapStream& map) {
  map.worker.reset();
  abortTarget(map.segments);
  abortTarget(map.target);
}
