#include "mapstream.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "jsonreport.h"

namespace {

// The source's text goes into the map a part of this size at a time.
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

  ~MapWorker() {
    {
      const std::lock_guard<std::mutex> hold(lock);
      stop = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
  }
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


// True when a file's `before` and `now` show no change to its bytes: the
// same size and modification time, to the nanosecond where there is one.
bool unchanged(const struct stat& before, const struct stat& now) {
  bool same = now.st_size == before.st_size && now.st_mtime == before.st_mtime &&
              now.st_ino == before.st_ino;
#ifndef _WIN32
  same = same && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
#endif
  return same;
}

// Reads the source again from its start into the map. False, with the
// reason, when it cannot be, or is not what was read the first time.
bool escapeSourceAgain(MapStream& map, std::uint64_t size, std::string& reason) {
  std::unique_ptr<char[]> part(new char[kSourcePart]);
  std::uint64_t read = 0;
  std::size_t carried = 0;  // a UTF-8 sequence the last read cut in two
  errno = 0;
  bool failed = std::fseek(map.source, 0, SEEK_SET) != 0;
  while (!failed) {
    errno = 0;
    const std::size_t got =
        std::fread(part.get() + carried, 1, kSourcePart - carried, map.source);
    if (got == 0) {
      failed = std::ferror(map.source) != 0;
      break;
    }
    read += got;
    const std::string_view filled{part.get(), carried + got};
    const std::size_t cut = jsonCutPoint(filled, filled.size() - 1);
    writeEscaped(map.target, filled.substr(0, cut), map.escaped);
    carried = filled.size() - cut;
    std::memmove(part.get(), part.get() + cut, carried);
  }
  const int error = errno != 0 ? errno : EIO;
  writeEscaped(map.target, {part.get(), carried}, map.escaped);
  struct stat now {};
  const bool same = fstat(fileno(map.source), &now) == 0 &&
                    unchanged(map.sourceInfo, now) && read == size;
  if (failed) {
    reason = std::strerror(error);
  } else if (!same) {
    reason = "it changed while it was read";
  }
  return !failed && same;
}

void closeSource(MapStream& map) {
  if (map.source != nullptr) std::fclose(map.source);
  map.source = nullptr;
}

}  // namespace

void writeEscaped(Target& target, std::string_view text, std::string& buffer) {
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t cut = std::max<std::size_t>(jsonCutPoint(rest, kSourcePart), 1);
    buffer.clear();
    appendJsonText(buffer, rest.substr(0, cut));
    writeTarget(target, buffer);
    rest.remove_prefix(std::min(cut, rest.size()));
  }
}

bool openMapStream(MapStream& map, const std::filesystem::path& name,
                   const SourceMapInput& names, std::FILE* source, bool& keepSource) {
  if (!openTargetAside(map.target, name)) return false;
  writeTarget(map.target, sourceMapHead(names));
  // Standard input is kept even when it is a file: it may not have been
  // read from the file's start, and is not this run's to close.
  keepSource = source == stdin || !(fstat(fileno(source), &map.sourceInfo) == 0 &&
                                    S_ISREG(map.sourceInfo.st_mode));
  if (!keepSource) map.source = source;
  map.worker.reset(new MapWorker);
  map.worker->target = &map.target;
  MapWorker& worker = *map.worker;
  try {
    worker.thread = std::thread([&worker] { runWorker(worker); });
  } catch (const std::system_error&) {
    // No thread to be had: the map is made from the whole texts instead.
    map.worker.reset();
    map.source = nullptr;
    abortTarget(map.target);
    return false;
  }
  return true;
}

void passSourceToMap(MapStream& map, std::string_view bytes) {
  post(*map.worker, MapWork::Kind::Source, bytes, nullptr, 0, 0);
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

bool finishMapStream(MapStream& map, std::string_view kept, std::uint64_t size,
                     std::string& reason, bool& sourceFailed) {
  post(*map.worker, MapWork::Kind::Finish, {}, nullptr, 0, 0);
  map.worker->thread.join();
  const bool failed = map.worker->failed;
  map.worker.reset();
  if (failed) throw std::bad_alloc();
  writeTarget(map.target, kSourceMapMiddle);
  sourceFailed = false;
  if (map.source != nullptr) {
    sourceFailed = !escapeSourceAgain(map, size, reason);
    closeSource(map);
  } else {
    writeEscaped(map.target, kept, map.escaped);
  }
  if (sourceFailed) {
    abortTarget(map.target);
    return false;
  }
  writeTarget(map.target, kSourceMapEnd);
  if (commitTarget(map.target)) return true;
  reason = std::strerror(map.target.error);
  return false;
}

void abortMapStream(MapStream& map) {
  map.worker.reset();
  abortTarget(map.target);
  closeSource(map);
}
