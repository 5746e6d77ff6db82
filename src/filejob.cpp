#include "filejob.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "healthcheck.h"
#include "mapstream.h"
#include "minify.h"
#include "outdir.h"
#include "readahead.h"
#include "writebehind.h"
#include "sourcemap.h"
#include "platform.h"
#include "target.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBufferSize = std::size_t{1} << 16;

bool isDirectory(std::FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

// Where the result goes while the source is read: into a temporary file
// beside the target, taken from the pass as it is finished (`aside`), or,
// for a target that must not be touched before the whole source is read (a
// FIFO, a device, standard output, a target in a folder that takes no new
// file), or one that a source map must follow, held until then.
struct ResultSink {
  Target target;
  bool aside = false;
  std::uint64_t written = 0;  // result bytes passed on so far
  MapStream* map = nullptr;  // a source map made as the result goes
  WriteBehindWorker* writer = nullptr;  // writes what goes aside, if started
};

// What reading the source keeps besides the pass: its bytes, when a source
// map needs them, and how many there were.
struct SourceCopy {
  std::string* text = nullptr;
  std::uint64_t size = 0;
  int error = 0;  // the reason a read failed
};

// Room for the result up front where it is held whole, so that it is never
// copied while it grows: at most slightly longer than the source (a lone
// declaration gains its ";"), and untouched room costs no memory. A result
// written out as it comes needs room for about one read's worth.
// A source kept for a source map gets its whole size at once too.
void reserveOutput(std::FILE* source, MinifyState& state, bool aside,
                   SourceCopy& copy) {
  struct stat info {};
  std::size_t room = 2 * kReadBufferSize;
  if (!aside && fstat(fileno(source), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    room = size + size / 4 + 64;
    if (copy.text != nullptr) copy.text->reserve(size);
    // The pass notes a piece every few dozen bytes: room for them at once.
    if (state.pieces != nullptr) state.pieces->reserve(size / 32);
  }
  reserveBytes(state.outputLines, room);
}

// Writes out what the pass has finished, when the result goes aside.
void passOnFinished(MinifyState& state, ResultSink& sink) {
  if (!sink.aside) return;
  const std::string_view done = finishedOutput(state);
  if (done.empty()) return;
  if (sink.map != nullptr) passResultToMap(*sink.map, state, done);
  sink.written += done.size();
  if (sink.writer != nullptr) {
    writeBehind(*sink.writer, state, done.size());
    return;
  }
  writeTarget(sink.target, done);
  dropOutput(state, done.size());
}

// Hands bytes just read to what keeps the source besides the pass.
void noteRead(SourceCopy& copy, ResultSink& sink, std::string_view bytes) {
  if (copy.text != nullptr) copy.text->append(bytes);
  if (sink.map != nullptr) passSourceToMap(*sink.map, bytes);
  copy.size += bytes.size();
}

// Passes over the source's last bytes, `rest`, and hands on the rest of the
// result.
void finishPass(MinifyState& state, ResultSink& sink, std::string_view rest) {
  minifyChunk(state, rest, true);
  finishRuns(state);
  passOnFinished(state, sink);
}

// Reads the source to its end in line, through one reused buffer, and runs
// the pass over its lines as they arrive. False when a read failed.
bool readInLine(std::FILE* source, MinifyState& state, ResultSink& sink,
                SourceCopy& copy) {
  // Grown by hand rather than as a vector, so that no byte is zeroed (and
  // no page touched) before a read fills it.
  std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
  std::size_t capacity = kReadBufferSize;
  std::size_t filled = 0;
  for (;;) {
    // Keep every read at least half a buffer, so that a very long line is
    // not scanned again for each small piece added to it.
    if (filled > capacity / 2) {
      std::unique_ptr<char[]> larger(new char[capacity * 2]);
      std::memcpy(larger.get(), buffer.get(), filled);
      buffer = std::move(larger);
      capacity *= 2;
    }
    errno = 0;
    std::size_t got =
        std::fread(buffer.get() + filled, 1, capacity - filled, source);
    noteRead(copy, sink, {buffer.get() + filled, got});
    filled += got;
    if (got == 0) {
      if (std::ferror(source)) {
        copy.error = errno != 0 ? errno : EIO;
        return false;
      }
      break;
    }
    std::size_t used = minifyChunk(state, {buffer.get(), filled}, false);
    std::memmove(buffer.get(), buffer.get() + used, filled - used);
    filled -= used;
    passOnFinished(state, sink);
    // A read cut short by the end of the source: no further read is needed
    // to find it.
    if (std::feof(source)) break;
  }
  finishPass(state, sink, {buffer.get(), filled});
  return true;
}

// Sources from this size on are read ahead of the pass, and their results
// written behind it, on threads of their own; for smaller ones starting the
// threads and touching their buffers costs more than it saves.
constexpr std::uint64_t kOverlapFrom = std::uint64_t{16} << 20;

// True when `source` is a regular file of at least kOverlapFrom bytes.
bool isLargeFile(std::FILE* source) {
  struct stat info {};
  return fstat(fileno(source), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) >= kOverlapFrom;
}

// The pass over parts read ahead (see readahead.h). The unfinished line at
// the end of a part moves into the free room before the next part's bytes;
// a line too long for that room gathers in `longLine` instead, and is passed
// over again only once it has doubled, so that a very long line is not
// scanned again for each part added to it. False when a read failed.
bool passOverReadAhead(ReadAheadWorker& ahead, MinifyState& state,
                       ResultSink& sink, SourceCopy& copy) {
  ReadPart held;            // the part `unused` lies in, if not in longLine
  std::string_view unused;  // the unfinished line the pass left
  std::string longLine;
  std::size_t triedAt = 0;  // longLine's size when last passed over
  for (;;) {
    const ReadPart part = nextPart(ahead);
    if (part.size == 0) {
      if (part.error == 0) break;
      giveBack(ahead, held);
      copy.error = part.error;
      return false;
    }
    noteRead(copy, sink, {part.bytes, part.size});
    std::string_view chunk;
    if (unused.size() <= kReadRoom) {
      char* const start = part.bytes - unused.size();
      if (!unused.empty()) std::memcpy(start, unused.data(), unused.size());
      chunk = {start, unused.size() + part.size};
      longLine.clear();
      giveBack(ahead, held);
      held = part;
    } else {
      // A line too long for the room is already in longLine.
      longLine.append(part.bytes, part.size);
      giveBack(ahead, held);
      giveBack(ahead, part);
      held = ReadPart{};
      unused = longLine;
      if (longLine.size() < 2 * triedAt) continue;
      chunk = longLine;
    }
    const std::size_t used = minifyChunk(state, chunk, false);
    unused = chunk.substr(used);
    if (unused.size() > kReadRoom) {
      if (chunk.data() == longLine.data()) longLine.erase(0, used);
      else longLine.assign(unused);
      unused = longLine;
      triedAt = longLine.size();
    }
    passOnFinished(state, sink);
  }
  finishPass(state, sink, unused);
  giveBack(ahead, held);
  return true;
}

// Closes a source, unless it is standard input, however the job ends
// (running out of memory too).
struct CloseSource {
  void operator()(std::FILE* file) const {
    if (file != stdin) std::fclose(file);
  }
};
using SourceFile = std::unique_ptr<std::FILE, CloseSource>;

// The source opened for reading, or null when it cannot be (a folder
// neither), with the reason in `error`.
SourceFile openSource(const Job& job, int& error) {
  if (job.fromStandardInput) {
    // A closed standard input is no empty source; "< folder" gives a folder,
    // refused as a named one is.
    error = standardStreamWasClosed(0) ? EBADF : isDirectory(stdin) ? EISDIR : 0;
    return error == 0 ? SourceFile(stdin) : nullptr;
  }
  errno = 0;
  SourceFile source(openFile(job.source.path, "rb"));
  error = errno != 0 ? errno : ENOENT;
  if (source != nullptr && isDirectory(source.get())) {
    error = EISDIR;
    return nullptr;
  }
  return source;
}

// The source read to its end and passed over: a large file (when
// `overlap`) read ahead of the pass and its result written behind it.
bool readSource(std::FILE* source, MinifyState& state, ResultSink& sink,
                SourceCopy& copy, bool overlap) {
  // Reads go straight into our buffer: one system call each, no copy.
  std::setvbuf(source, nullptr, _IONBF, 0);
  reserveOutput(source, state, sink.aside, copy);
  overlap = overlap && isLargeFile(source);
  ReadAhead ahead = overlap ? startReadAhead(source) : nullptr;
  WriteBehind writer = overlap && sink.aside ? startWriteBehind(sink.target) : nullptr;
  sink.writer = writer.get();
  const bool read = ahead != nullptr ? passOverReadAhead(*ahead, state, sink, copy)
                                     : readInLine(source, state, sink, copy);
  if (writer != nullptr) finishWriting(*writer);
  sink.writer = nullptr;
  ahead.reset();
  return read;
}

enum class WriteStatus { Written, CreateFailed, WriteFailed };

// A finished write, with the system's reason when it failed.
struct WriteOutcome {
  WriteStatus status = WriteStatus::Written;
  int error = 0;
};

// Gives up `target` if it is still open when the function that writes it
// is left by running out of memory: Windows removes no file that is open.
struct AbortIfOpen {
  Target& target;
  ~AbortIfOpen() {
    if (target.fd >= 0) abortTarget(target);
  }
};

// Writes a result held whole into `target`, opened for `name`, and closes
// it, ready to be put in place (placeTargets); `tail` follows the result (a
// source map's comment). Nothing is left behind when it fails.
WriteOutcome writeClosed(Target& target, const Argument& name, bool toStandardOutput,
                         std::string_view bytes, std::string_view tail) {
  if (!openTarget(target, name.path, toStandardOutput))
    return {WriteStatus::CreateFailed, target.error};
  const AbortIfOpen guard{target};
  writeTarget(target, bytes);
  writeTarget(target, tail);
  if (!closeTarget(target)) return {WriteStatus::WriteFailed, target.error};
  return {};
}

// Puts a result held whole in place, through a temporary file as every
// target is; `tail` follows it (an inline source map's comment).
WriteOutcome writeWhole(const Argument& name, bool toStandardOutput, std::string_view bytes,
                        std::string_view tail) {
  Target target;
  const WriteOutcome outcome = writeClosed(target, name, toStandardOutput, bytes, tail);
  if (outcome.status != WriteStatus::Written) return outcome;
  if (placeTargets({&target}) != nullptr) return {WriteStatus::WriteFailed, target.error};
  return {};
}

// Finishes a target that took the result as it came.
WriteOutcome commitAside(ResultSink& sink) {
  if (!commitTarget(sink.target)) return {WriteStatus::WriteFailed, sink.target.error};
  return {};
}

// Prints the failure line and reason of a write that did not succeed.
void reportWrite(const Console& console, FileReport& report,
                 const WriteOutcome& outcome, const std::string& name) {
  if (outcome.status == WriteStatus::CreateFailed)
    fail(console, report, "Error creating output file!",
         reasonFor("cannot create", name, outcome.error));
  if (outcome.status == WriteStatus::WriteFailed)
    fail(console, report, "Error writing output file!",
         reasonFor("cannot write", name, outcome.error));
}

// `path` as a URL: the bytes a URL cannot hold as they are (white space,
// "#", "%", "?", quotes and the like, UTF-8) as "%XX", so that a file named
// "a b#1.js" is found, not "a" with a fragment. A relative path whose first
// part holds a ":" ("c:d.js") begins with "./", and a Windows drive's path
// ("C:/x.js") with "file:///", so that neither reads as a scheme.
std::string urlPath(std::string_view path) {
  constexpr std::string_view kEscaped = " \"#%<>?\\^`{|}";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string url;
  const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && (path.size() == 2 || path[2] == '/');
  if (drive) {
    url = "file:///";
  } else if (path.substr(0, path.find('/')).find(':') != std::string_view::npos) {
    url = "./";
  }
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || kEscaped.find(c) != std::string_view::npos) {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 15];
    } else {
      url += c;
    }
  }
  return url;
}

// The name a map gives its source: relative to the map's folder, as
// consumers resolve it, or "<stdin>".
std::string mapSourceName(const Job& job, const fs::path& mapFolder) {
  if (job.fromStandardInput) return "<stdin>";
  const fs::path folder = mapFolder.empty() ? fs::path(".") : mapFolder;
  const fs::path relative =
      absoluteName(job.source.path).lexically_relative(absoluteName(folder));
  return urlPath(pathText(relative.empty() ? absoluteName(job.source.path) : relative));
}

}  // namespace

Argument mapName(const Job& job) {
  Argument map = job.target;
  map.text += ".map";
  map.path += ".map";
  return map;
}

namespace {

// The target's last line, which names its map file.
std::string mapComment(const Argument& map) {
  return "//# sourceMappingURL=" + urlPath(pathText(map.path.filename())) + "\n";
}

// Writes a map file from the whole source and result, a part at a time,
// and closes it, ready to be put in place with its target.
WriteOutcome writeMapFile(Target& target, const Argument& name, const SourceMapInput& input) {
  if (!openTarget(target, name.path, false)) return {WriteStatus::CreateFailed, target.error};
  const AbortIfOpen guard{target};
  putSourceMap(input, [&](std::string_view part) { writeTarget(target, part); });
  if (!closeTarget(target)) return {WriteStatus::WriteFailed, target.error};
  return {};
}

// Puts a closed map and its closed target in place together, the map
// first, with no interrupt between them; reports the one that could not be.
void placeWithMap(const Console& console, FileReport& report, Target& map,
                  const Argument& mapFile, Target& target, const Argument& targetFile) {
  const Target* failed = placeTargets({&map, &target});
  if (failed == nullptr) return;
  reportWrite(console, report, {WriteStatus::WriteFailed, failed->error},
              failed == &map ? mapFile.text : targetFile.text);
}

// Writes the map (unless inline) and the target, which ends with the
// comment that names the map, and puts both in place only when both were
// written: a map or target that cannot be written leaves both as they were.
void writeMapped(const Console& console, FileReport& report, const Job& job,
                 SourceMapForm form, const SourceMapInput& input) {
  if (form == SourceMapForm::Inline) {
    const std::string comment = inlineMapComment(sourceMapJson(input));
    report.bytesOut = input.result.size() + comment.size();
    reportWrite(console, report,
                writeWhole(job.target, job.toStandardOutput, input.result, comment),
                job.target.text);
    return;
  }
  const Argument mapFile = mapName(job);
  Target map;
  const WriteOutcome mapOutcome = writeMapFile(map, mapFile, input);
  if (mapOutcome.status != WriteStatus::Written) {
    reportWrite(console, report, mapOutcome, mapFile.text);
    return;
  }
  const std::string comment = mapComment(mapFile);
  report.bytesOut = input.result.size() + comment.size();
  Target target;
  const WriteOutcome outcome =
      writeClosed(target, job.target, job.toStandardOutput, input.result, comment);
  if (outcome.status != WriteStatus::Written) {
    abortTarget(map);
    reportWrite(console, report, outcome, job.target.text);
    return;
  }
  placeWithMap(console, report, map, mapFile, target, job.target);
}

// One file's pass: its state, and what a source map is made from.
struct FilePass {
  MinifyState state;
  ResultSink sink;
  std::vector<MappedPiece> pieces;
  MapStream map;
  std::string sourceText;  // kept for a source map held whole only
  SourceCopy copy;

  // A pass left by running out of memory: the map's worker is stopped and
  // the files still open are given up (their temporary files removed), as
  // Windows removes no file that is open.
  ~FilePass() {
    if (map.worker != nullptr || map.target.fd >= 0 || map.segments.fd >= 0)
      abortMapStream(map);
    if (sink.target.fd >= 0) abortTarget(sink.target);
  }
};

// Readies a source map for the pass: made as the result goes, where both
// the target and the map can take it through temporary files; otherwise
// (inline, a result on standard output, a target or map that is not a
// regular file) from the whole source and result, held.
void prepareMap(FilePass& pass, const Job& job, const RunSettings& settings) {
  pass.state.pieces = &pass.pieces;
  if (settings.sourceMap == SourceMapForm::File && !job.toStandardOutput &&
      openTargetAside(pass.sink.target, job.target.path)) {
    const SourceMapInput names{{}, {}, nullptr, pathText(job.target.path.filename()),
                               mapSourceName(job, job.target.path.parent_path())};
    if (openMapStream(pass.map, mapName(job).path, names)) {
      pass.sink.aside = true;
      pass.sink.map = &pass.map;
      return;
    }
    abortTarget(pass.sink.target);
  }
  pass.copy.text = &pass.sourceText;
}

// Readies the pass: without a source map, the result goes aside into the
// target as it comes.
void preparePass(FilePass& pass, const Job& job, const RunSettings& settings) {
  pass.state.countLines = settings.findingLines;
  if (settings.sourceMap != SourceMapForm::None) {
    prepareMap(pass, job, settings);
    return;
  }
  pass.sink.aside =
      !job.toStandardOutput && openTargetAside(pass.sink.target, job.target.path);
}

// Gives up the targets a pass opened: nothing is left behind.
void abortPass(FilePass& pass) {
  if (pass.sink.aside) abortTarget(pass.sink.target);
  if (pass.sink.map != nullptr) abortMapStream(pass.map);
}

// Finishes a map made as the result went aside, then the target, which
// ends with the comment that names the map, and puts both in place only
// when both were written: a map or target that cannot be written leaves
// both as they were.
void commitMapped(const Console& console, FileReport& report, const Job& job,
                  FilePass& pass) {
  ResultSink& sink = pass.sink;
  const Argument mapFile = mapName(job);
  if (!finishMapStream(pass.map)) {
    abortTarget(sink.target);
    reportWrite(console, report, {WriteStatus::WriteFailed, pass.map.target.error}, mapFile.text);
    return;
  }
  const std::string comment = mapComment(mapFile);
  writeTarget(sink.target, comment);
  report.bytesOut = sink.written + comment.size();
  if (!closeTarget(sink.target)) {
    abortTarget(pass.map.target);
    reportWrite(console, report, {WriteStatus::WriteFailed, sink.target.error}, job.target.text);
    return;
  }
  placeWithMap(console, report, pass.map.target, mapFile, sink.target, job.target);
}

// Puts the result of a whole pass in place, with its map if asked for.
void putResult(const Console& console, FileReport& report, const Job& job,
               const RunSettings& settings, FilePass& pass) {
  const std::string_view held = view(pass.state.outputLines);
  if (pass.sink.map != nullptr) {
    commitMapped(console, report, job, pass);
    return;
  }
  if (settings.sourceMap != SourceMapForm::None) {
    const SourceMapInput input{
        pass.sourceText, held, &pass.pieces,
        job.toStandardOutput ? "<stdout>" : pathText(job.target.path.filename()),
        mapSourceName(job, job.target.path.parent_path())};
    writeMapped(console, report, job, settings.sourceMap, input);
  } else if (pass.sink.aside) {
    reportWrite(console, report, commitAside(pass.sink), job.target.text);
  } else {
    reportWrite(console, report, writeWhole(job.target, job.toStandardOutput, held, {}),
                job.target.text);
  }
}

// True when writing `file` would overwrite the job's source, a file or
// the one standard input comes from.
bool overwritesSource(const Job& job, const Argument& file) {
  return job.fromStandardInput ? isStandardInput(file.path) : isSameFile(job.source, file);
}

// Why the job would write over its source, with its target or with its
// map; empty when it would not.
std::string sourceOverwritten(const Job& job, const RunSettings& settings) {
  if (job.toStandardOutput) return {};
  const std::string source =
      job.fromStandardInput ? "standard input" : "'" + job.source.text + "'";
  if (overwritesSource(job, job.target))
    return source + " and '" + job.target.text + "' are the same file";
  if (settings.sourceMap != SourceMapForm::File) return {};
  const Argument map = mapName(job);
  if (overwritesSource(job, map)) return source + " and '" + map.text + "' are the same file";
  return {};
}

// Reads, passes over and writes one file, printing its progress lines,
// failures and report. The outcome is in `report`.
void minifyFile(const Console& console, const Job& job,
                const RunSettings& settings, FileReport& report) {
  report.source = job.source.text;
  report.target = job.target.text;
  if (const std::string reason = sourceOverwritten(job, settings); !reason.empty()) {
    fail(console, report, "Aborting as input and output files are the same!", reason);
    return;
  }
  say(console, "Input:\t " + job.source.text);
  say(console, "Output:\t " + job.target.text);

  int openError = 0;
  SourceFile source = openSource(job, openError);
  if (source == nullptr) {
    fail(console, report, "Error opening input file!",
         reasonFor("cannot open", job.source.text, openError));
    return;
  }
  FilePass pass;
  preparePass(pass, job, settings);
  const bool read =
      readSource(source.get(), pass.state, pass.sink, pass.copy, settings.overlap);
  source.reset();
  report.bytesIn = pass.copy.size;
  if (!read) {
    abortPass(pass);
    fail(console, report, "Error reading input file!",
         reasonFor("cannot read", job.source.text, pass.copy.error));
    return;
  }
  report.checked = true;
  report.findings = healthFindings(pass.state.health);
  report.bytesOut = pass.sink.written + view(pass.state.outputLines).size();
  putResult(console, report, job, settings, pass);
  // No target was put in place: no byte of it went out.
  if (!report.error.empty()) report.bytesOut = 0;
  if (!console.quiet && !console.json)
    emit(console, console.lines, healthReport(pass.state.health));
}

}  // namespace

bool isSameFile(const Argument& source, const Argument& target) {
  if (source.text == target.text) return true;
  std::error_code error;
  return std::filesystem::equivalent(source.path, target.path, error) && !error;
}

bool runJob(const Console& console, const Job& job, const RunSettings& settings,
            FileReport& report) {
  try {
    minifyFile(console, job, settings, report);
  } catch (const std::bad_alloc&) {
    removeTemporaryTarget();
    if (console.held != nullptr) {
      console.held->outOfMemory = true;
    } else {
      printOutOfMemory(console);
    }
    report.error = "out of memory";  // short enough to need no memory
  }
  return report.error.empty();
}
