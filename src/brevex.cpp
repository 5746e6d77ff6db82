// brevex: makes JavaScript files smaller, line by line, then prints a short
// health check of what it wrote. This file is the command line, the console
// messages and the source and target files; the work itself is in the core.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "healthcheck.h"
#include "jsonreport.h"
#include "mapstream.h"
#include "minify.h"
#include "options.h"
#include "outdir.h"
#include "platform.h"
#include "sourcemap.h"
#include "target.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kBannerWidth = 70;
constexpr std::size_t kReadBufferSize = std::size_t{1} << 16;

// One console line, ended by LF.
void printLine(std::FILE* console, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), console);
  std::fputc('\n', console);
}

// Title, version and date on the left, the credit on the right: 70 bytes.
std::string bannerLine() {
  std::string left = "brevex " BREVEX_VERSION " (" BREVEX_RELEASE_DATE ")";
  std::string_view right = "by the brevex authors, brevex.example.org";
  std::size_t used = left.size() + right.size();
  left.append(used < kBannerWidth ? kBannerWidth - used : 1, ' ');
  left.append(right);
  return left;
}

// The help of old, printed after the banner when there is no argument.
void printShortHelp(std::FILE* console) {
  printLine(console, "Makes smaller JS files by removing comments and empty lines.");
  printLine(console, "Usage: brevex myfile.js outfile.js");
  printLine(console, "If no output file is specified, the default name is 'compiled.js'");
}

// Bytes one job wrote to one stream, held until the job's turn to print.
struct HeldPart {
  std::FILE* stream = nullptr;
  std::string bytes;
};

// A job's console output while it runs beside others: its streams' bytes in
// the order they were written, so that printed later they read as if the
// job had run alone.
struct HeldConsole {
  std::vector<HeldPart> parts;
  bool outOfMemory = false;  // its message, which needs no memory, comes last
};

// Where the run's messages go. Console lines (banner, progress, failure
// lines, the text report) go to `lines`; the "brevex: ..." reasons always go
// to standard error.
struct Console {
  std::FILE* lines = stdout;
  bool quiet = false;  // failure lines only
  bool json = false;   // no console lines: the JSON report says it all
  HeldConsole* held = nullptr;  // a job on a worker: its output waits here
};

// Bytes for `stream`: printed, or held for the job's turn.
void emit(const Console& console, std::FILE* stream, std::string_view bytes) {
  if (console.held == nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    return;
  }
  std::vector<HeldPart>& parts = console.held->parts;
  if (parts.empty() || parts.back().stream != stream) parts.push_back({stream, {}});
  parts.back().bytes.append(bytes);
}

// One line for `stream`, ended by LF: printed or held.
void emitLine(const Console& console, std::FILE* stream, std::string_view line) {
  emit(console, stream, line);
  emit(console, stream, "\n");
}

// A console line that is not a failure: the banner, progress or report.
void say(const Console& console, std::string_view text) {
  if (!console.quiet && !console.json) emitLine(console, console.lines, text);
}

// A failure: its console line of old, and the reason on standard error,
// also kept for the JSON report.
void fail(const Console& console, FileReport& report, std::string_view line,
          const std::string& reason) {
  if (!console.json) emitLine(console, console.lines, line);
  emitLine(console, stderr, "brevex: " + reason);
  if (report.error.empty()) report.error = reason;
}

// The failure of a job that ran out of memory. Nothing here may need
// memory: the console's buffer is already there.
void printOutOfMemory(const Console& console) {
  if (!console.json) std::fputs("Out of memory!\n", console.lines);
  std::fputs("brevex: out of memory\n", stderr);
}

// Prints what a job held, in the order it was written.
void printHeld(const Console& console, const HeldConsole& held) {
  for (const HeldPart& part : held.parts)
    std::fwrite(part.bytes.data(), 1, part.bytes.size(), part.stream);
  if (held.outOfMemory) printOutOfMemory(console);
}

// "cannot open 'a.js': No such file or directory".
std::string reasonFor(std::string_view what, const std::string& name, int error) {
  std::string reason = std::string(what) + " '" + name + "'";
  if (error != 0) reason += std::string(": ") + std::strerror(error);
  return reason;
}

// One source and where its result goes.
struct Job {
  Argument source;
  Argument target;
  bool fromStandardInput = false;
  bool toStandardOutput = false;
};

// True when writing the target would overwrite the source: the same name, or
// another name (a link, "./a.js"; on Windows also ".\a.js" or "A.JS") for
// the same existing file.
bool isSameFile(const Argument& source, const Argument& target) {
  if (source.text == target.text) return true;
  std::error_code error;
  return std::filesystem::equivalent(source.path, target.path, error) && !error;
}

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
  if (sink.map != nullptr) passResultToMap(*sink.map, state, done);
  writeTarget(sink.target, done);
  sink.written += done.size();
  dropOutput(state, done.size());
}

// Reads the source to its end through one reused buffer and runs the pass
// over its lines as they arrive. False when a read failed.
bool readAndMinify(std::FILE* source, MinifyState& state, ResultSink& sink,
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
    if (copy.text != nullptr) copy.text->append(buffer.get() + filled, got);
    if (sink.map != nullptr) passSourceToMap(*sink.map, {buffer.get() + filled, got});
    copy.size += got;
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
  minifyChunk(state, {buffer.get(), filled}, true);
  finishRuns(state);
  passOnFinished(state, sink);
  return true;
}

// The source opened for reading, or null when it cannot be (a folder
// neither), with the reason in `error`.
std::FILE* openSource(const Job& job, int& error) {
  if (job.fromStandardInput) return stdin;
  errno = 0;
  std::FILE* source = openFile(job.source.path, "rb");
  error = errno != 0 ? errno : ENOENT;
  if (source != nullptr && isDirectory(source)) {
    std::fclose(source);
    error = EISDIR;
    return nullptr;
  }
  return source;
}

// The source read to its end, closed (unless it is standard input, or a
// source map reads it again), and passed over.
bool readSource(std::FILE* source, MinifyState& state, ResultSink& sink,
                SourceCopy& copy) {
  // Reads go straight into our buffer: one system call each, no copy.
  std::setvbuf(source, nullptr, _IONBF, 0);
  reserveOutput(source, state, sink.aside, copy);
  const bool read = readAndMinify(source, state, sink, copy);
  const bool readAgain = sink.map != nullptr && sink.map->source == source;
  if (source != stdin && !readAgain) std::fclose(source);
  return read;
}

enum class WriteStatus { Written, CreateFailed, WriteFailed };

// A finished write, with the system's reason when it failed.
struct WriteOutcome {
  WriteStatus status = WriteStatus::Written;
  int error = 0;
};

// Puts a result held whole in place, through a temporary file as every
// target is; `tail` follows it (a source map's comment).
WriteOutcome writeWhole(const Argument& name, bool toStandardOutput,
                        std::string_view bytes, std::string_view tail) {
  Target target;
  if (!openTarget(target, name.path, toStandardOutput))
    return {WriteStatus::CreateFailed, target.error};
  writeTarget(target, bytes);
  writeTarget(target, tail);
  if (!commitTarget(target)) return {WriteStatus::WriteFailed, target.error};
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

// The name a map gives its source: relative to the map's folder, as
// consumers resolve it, or "<stdin>".
std::string mapSourceName(const Job& job, const fs::path& mapFolder) {
  if (job.fromStandardInput) return "<stdin>";
  const fs::path folder = mapFolder.empty() ? fs::path(".") : mapFolder;
  const fs::path relative =
      absoluteName(job.source.path).lexically_relative(absoluteName(folder));
  return pathText(relative.empty() ? absoluteName(job.source.path) : relative);
}

// The map's file: the target's name with ".map" added, beside it.
Argument mapName(const Job& job) {
  Argument map = job.target;
  map.text += ".map";
  map.path += ".map";
  return map;
}

// The source's text goes into a map a part of this size at a time, through
// one buffer, so that it is never held twice.
constexpr std::size_t kMapPart = std::size_t{1} << 20;

// Writes a map file in parts.
WriteOutcome writeMapFile(const Argument& name, const SourceMapInput& input) {
  static const std::vector<MappedPiece> kNone;
  Target target;
  if (!openTarget(target, name.path, false)) return {WriteStatus::CreateFailed, target.error};
  writeTarget(target, sourceMapHead(input));
  writeTarget(target, sourceMapMappings(input.source, input.result,
                                        input.pieces != nullptr ? *input.pieces : kNone));
  writeTarget(target, kSourceMapMiddle);
  std::string escaped;
  for (std::string_view rest = input.source; !rest.empty();) {
    const std::size_t cut = std::max<std::size_t>(jsonCutPoint(rest, kMapPart), 1);
    escaped.clear();
    appendJsonText(escaped, rest.substr(0, cut));
    writeTarget(target, escaped);
    rest.remove_prefix(std::min(cut, rest.size()));
  }
  writeTarget(target, kSourceMapEnd);
  if (!commitTarget(target)) return {WriteStatus::WriteFailed, target.error};
  return {};
}

// Writes the map (unless inline) and then the target, which ends with the
// comment that names the map. A map that cannot be written leaves the
// target as it was.
void writeMapped(const Console& console, FileReport& report, const Job& job,
                 SourceMapForm form, const SourceMapInput& input) {
  std::string comment;
  if (form == SourceMapForm::Inline) {
    comment = inlineMapComment(sourceMapJson(input));
  } else {
    const Argument map = mapName(job);
    const WriteOutcome outcome = writeMapFile(map, input);
    if (outcome.status != WriteStatus::Written) {
      reportWrite(console, report, outcome, map.text);
      return;
    }
    comment = "//# sourceMappingURL=" + pathText(map.path.filename()) + "\n";
  }
  report.bytesOut = input.result.size() + comment.size();
  reportWrite(console, report,
              writeWhole(job.target, job.toStandardOutput, input.result, comment),
              job.target.text);
}

// Everything one file's run needs besides its job.
struct RunSettings {
  SourceMapForm sourceMap = SourceMapForm::None;
  bool findingLines = false;  // the JSON report gives each finding's line
};

// One file's pass: its state, and what a source map is made from.
struct FilePass {
  MinifyState state;
  ResultSink sink;
  std::vector<MappedPiece> pieces;
  MapStream map;
  std::string sourceText;  // kept for a source map held whole only
  SourceCopy copy;
};

// Readies a source map for the pass: made as the result goes, where both
// the target and the map can take it through temporary files; otherwise
// (inline, a result on standard output, a target or map that is not a
// regular file) from the whole source and result, held.
void prepareMap(FilePass& pass, const Job& job, const RunSettings& settings,
                std::FILE* source) {
  pass.state.pieces = &pass.pieces;
  if (settings.sourceMap == SourceMapForm::File && !job.toStandardOutput &&
      openTargetAside(pass.sink.target, job.target.path)) {
    const SourceMapInput names{{}, {}, nullptr, pathText(job.target.path.filename()),
                               mapSourceName(job, job.target.path.parent_path())};
    bool keepSource = false;
    if (openMapStream(pass.map, mapName(job).path, names, source, keepSource)) {
      pass.sink.aside = true;
      pass.sink.map = &pass.map;
      if (keepSource) pass.copy.text = &pass.sourceText;
      return;
    }
    abortTarget(pass.sink.target);
  }
  pass.copy.text = &pass.sourceText;
}

// Readies the pass: without a source map, the result goes aside into the
// target as it comes.
void preparePass(FilePass& pass, const Job& job, const RunSettings& settings,
                 std::FILE* source) {
  pass.state.countLines = settings.findingLines;
  if (settings.sourceMap != SourceMapForm::None) {
    prepareMap(pass, job, settings, source);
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
// ends with the comment that names the map. A map that cannot be written
// leaves the target as it was. False when the source could not be read
// again: as for any failed read, no report follows.
bool commitMapped(const Console& console, FileReport& report, const Job& job,
                  FilePass& pass) {
  ResultSink& sink = pass.sink;
  const Argument name = mapName(job);
  std::string reason;
  bool sourceFailed = false;
  if (!finishMapStream(pass.map, pass.sourceText, pass.copy.size, reason, sourceFailed)) {
    abortTarget(sink.target);
    if (sourceFailed) {
      fail(console, report, "Error reading input file!",
           "cannot read '" + job.source.text + "' again: " + reason);
      return false;
    }
    reportWrite(console, report, {WriteStatus::WriteFailed, pass.map.target.error}, name.text);
    return true;
  }
  const std::string comment = "//# sourceMappingURL=" + pathText(name.path.filename()) + "\n";
  writeTarget(sink.target, comment);
  report.bytesOut = sink.written + comment.size();
  reportWrite(console, report, commitAside(sink), job.target.text);
  return true;
}

// Puts the result of a whole pass in place, with its map if asked for.
// False when the run ends without its report (see commitMapped).
bool putResult(const Console& console, FileReport& report, const Job& job,
               const RunSettings& settings, FilePass& pass) {
  const std::string_view held = view(pass.state.outputLines);
  if (pass.sink.map != nullptr) return commitMapped(console, report, job, pass);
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
  return true;
}

// Reads, passes over and writes one file, printing its progress lines,
// failures and report. The outcome is in `report`.
void minifyFile(const Console& console, const Job& job,
                const RunSettings& settings, FileReport& report) {
  report.source = job.source.text;
  report.target = job.target.text;
  if (!job.fromStandardInput && !job.toStandardOutput &&
      isSameFile(job.source, job.target)) {
    fail(console, report, "Aborting as input and output files are the same!",
         "'" + job.source.text + "' and '" + job.target.text + "' are the same file");
    return;
  }
  say(console, "Input:\t " + job.source.text);
  say(console, "Output:\t " + job.target.text);

  int openError = 0;
  std::FILE* source = openSource(job, openError);
  if (source == nullptr) {
    fail(console, report, "Error opening input file!",
         reasonFor("cannot open", job.source.text, openError));
    return;
  }
  FilePass pass;
  preparePass(pass, job, settings, source);
  const bool read = readSource(source, pass.state, pass.sink, pass.copy);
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
  if (!putResult(console, report, job, settings, pass)) {
    report.checked = false;
    return;
  }
  if (!console.quiet && !console.json)
    emit(console, console.lines, healthReport(pass.state.health));
}

// One file's run, with running out of memory reported as its failure.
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

// The argument at `index`, or one made from an option's value.
Argument valueArgument(const std::vector<Argument>& arguments,
                       const OptionValue& value) {
  return value.argument >= 0 ? arguments[static_cast<std::size_t>(value.argument)]
                             : argumentFromText(value.text);
}

// True when the named target is standard output: "-", or the file it goes to.
bool goesToStandardOutput(const Argument& target) {
  return isStandardStream(target.text) || isStandardOutput(target.path);
}

// The one job of a run without --outdir.
Job singleJob(const std::vector<Argument>& arguments, const Options& options) {
  Job job;
  job.source = arguments[options.files[0]];
  if (options.output.given) {
    job.target = valueArgument(arguments, options.output);
  } else if (options.files.size() == 2) {
    job.target = arguments[options.files[1]];
  } else {
    job.target = argumentFromText("compiled.js");
  }
  job.fromStandardInput = isStandardStream(job.source.text);
  job.toStandardOutput = goesToStandardOutput(job.target);
  return job;
}

// "dist" and "sub/a.js" as "dist/sub/a.js".
std::string joinText(std::string folder, const std::string& name) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + name;
}

// A job of --outdir: the source's path below the base, below the output
// folder. Empty target text when the source lies outside the base. Whether
// the target is standard output is found when the job runs.
Job outdirJob(const Argument& source, const Argument& outdir, const fs::path& base) {
  Job job;
  job.source = source;
  const fs::path below = pathBelow(source.path, base);
  if (below.empty()) return job;
  job.target = argumentFromText(joinText(outdir.text, pathText(below)));
  return job;
}

// Whether an --outdir job runs, or why not.
enum class OutdirCheck { Run, OutsideBase, OneOfTheSources };

// The first guard of an --outdir job, decided before any job runs: no
// target outside the base, and none that is another of the sources.
OutdirCheck checkOutdirJob(const Job& job, const std::set<fs::path>& sources) {
  if (job.target.text.empty()) return OutdirCheck::OutsideBase;
  if (sources.count(absoluteName(job.target.path)) != 0 &&
      !isSameFile(job.source, job.target))
    return OutdirCheck::OneOfTheSources;
  return OutdirCheck::Run;
}

// Makes a target's folder, unless the last one made (`made`) was the same:
// files of one folder come one after the other. A folder that cannot be
// made shows when the target is created.
void makeFolder(const fs::path& folder, fs::path& made) {
  if (folder == made && !made.empty()) return;
  std::error_code error;
  fs::create_directories(folder, error);
  made = folder;
}

// Runs one --outdir job whose folder is made, or prints why it is not run.
// The outcome is in `report`.
void runOutdirJob(const Console& console, const Job& job, OutdirCheck check,
                  const Argument& outbase, const RunSettings& settings,
                  FileReport& report) {
  report.source = job.source.text;
  if (check == OutdirCheck::OutsideBase) {
    fail(console, report, "Error creating output file!",
         "'" + job.source.text + "' is not inside the --outbase folder '" +
             outbase.text + "'");
    return;
  }
  if (check == OutdirCheck::OneOfTheSources) {
    report.target = job.target.text;
    fail(console, report, "Aborting as input and output files are the same!",
         "'" + job.target.text + "' is one of the sources");
    return;
  }
  Job run = job;
  run.toStandardOutput = isStandardOutput(run.target.path);
  runJob(console, run, settings, report);
}

// An --outdir job, with what is decided about it before the run and what
// it prints while it runs beside others.
struct OutdirTask {
  Job job;
  OutdirCheck check = OutdirCheck::Run;
  HeldConsole held;
};

// Everything the run of the --outdir jobs shares.
struct OutdirRun {
  std::vector<OutdirTask> tasks;
  std::vector<FileReport>* reports = nullptr;
  Console console;
  Argument outbase;
  RunSettings settings;
};

// True when a source or a target is named as a folder that some target
// needs, or inside one: making the folders first, or running the jobs at
// once, could then change what a job finds, so they run one after another.
bool foldersMeetFiles(const std::vector<OutdirTask>& tasks) {
  std::set<fs::path> folders;
  for (const OutdirTask& task : tasks) {
    if (task.check != OutdirCheck::Run) continue;
    fs::path folder = absoluteName(task.job.target.path).parent_path();
    while (folder.has_relative_path() && folders.insert(folder).second)
      folder = folder.parent_path();
  }
  for (const OutdirTask& task : tasks) {
    if (folders.count(absoluteName(task.job.source.path)) != 0) return true;
    if (!task.job.target.text.empty() &&
        folders.count(absoluteName(task.job.target.path)) != 0)
      return true;
  }
  return false;
}

// Runs the jobs one after another on this thread, each folder made just
// before its job, the console printed as it comes.
void runInTurn(OutdirRun& run) {
  fs::path made;
  for (std::size_t i = 0; i < run.tasks.size(); ++i) {
    const OutdirTask& task = run.tasks[i];
    if (task.check == OutdirCheck::Run) makeFolder(task.job.target.path.parent_path(), made);
    runOutdirJob(run.console, task.job, task.check, run.outbase, run.settings,
                 (*run.reports)[i]);
  }
}

// The jobs handed out to the workers, and which are finished.
struct JobQueue {
  OutdirRun* run = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<char> done;     // under `mutex`
  std::size_t awaited = 0;    // under `mutex`: the job the printer waits for
};

// Runs one job with its console held. Running out of memory anywhere in it
// fails that job only.
void runHeld(OutdirRun& run, std::size_t index) {
  OutdirTask& task = run.tasks[index];
  FileReport& report = (*run.reports)[index];
  Console console = run.console;
  console.held = &task.held;
  try {
    runOutdirJob(console, task.job, task.check, run.outbase, run.settings, report);
  } catch (const std::bad_alloc&) {
    removeTemporaryTarget();
    task.held.outOfMemory = true;
    report.error = "out of memory";
  }
}

// Takes jobs from the queue until none is left.
void takeJobs(JobQueue& queue) {
  const std::size_t count = queue.run->tasks.size();
  for (std::size_t index = queue.next++; index < count; index = queue.next++) {
    runHeld(*queue.run, index);
    bool awaited = false;
    {
      const std::lock_guard<std::mutex> lock(queue.mutex);
      queue.done[index] = 1;
      awaited = index == queue.awaited;
    }
    // Only the job the printer waits for wakes it: one wake-up per wait,
    // not one per job.
    if (awaited) queue.finished.notify_one();
  }
}

// A worker thread's whole life.
void workOn(JobQueue& queue, std::size_t worker) {
  becomeTargetWorker(worker);
  takeJobs(queue);
}

// Workers started per processor: a job spends most of its time waiting on
// the file system (a rename over an old file flushes it), not computing.
constexpr unsigned kWorkersPerProcessor = 4;

// How many workers run `jobs` jobs.
std::size_t workerCount(std::size_t jobs) {
  const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
  return std::min({jobs, processors * kWorkersPerProcessor, kMostTargetWorkers});
}

// Runs the jobs on a few workers, whose folders are made first. This thread
// prints each job's console, in the order given, once it and every job
// before it are finished.
void runAtOnce(OutdirRun& run) {
  fs::path made;
  for (const OutdirTask& task : run.tasks)
    if (task.check == OutdirCheck::Run) makeFolder(task.job.target.path.parent_path(), made);
  JobQueue queue;
  queue.run = &run;
  queue.done.assign(run.tasks.size(), 0);
  const std::size_t wanted = workerCount(run.tasks.size());
  std::vector<std::thread> workers;
  workers.reserve(wanted);
  try {
    for (std::size_t worker = 1; worker <= wanted; ++worker)
      workers.emplace_back(workOn, std::ref(queue), worker);
  } catch (const std::exception&) {
    // The system gave fewer threads: those started share the jobs.
  }
  if (workers.empty()) takeJobs(queue);
  for (std::size_t i = 0; i < run.tasks.size(); ++i) {
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.awaited = i;
      queue.finished.wait(lock, [&] { return queue.done[i] != 0; });
    }
    printHeld(run.console, run.tasks[i].held);
    run.tasks[i].held = HeldConsole{};
  }
  for (std::thread& worker : workers) worker.join();
}

// Minifies every source into the output folder, each under its path below
// the base; every file is tried, and the console reads in the order given.
int runOutdir(const std::vector<Argument>& arguments, const Options& options,
              const Console& console, std::vector<FileReport>& reports) {
  const Argument outdir = valueArgument(arguments, options.outdir);
  std::vector<fs::path> paths;
  std::set<fs::path> sources;
  for (std::size_t file : options.files) {
    paths.push_back(arguments[file].path);
    sources.insert(absoluteName(arguments[file].path));
  }
  OutdirRun run;
  run.outbase = options.outbase.given
                    ? valueArgument(arguments, options.outbase)
                    : Argument{pathText(commonBase(paths)), commonBase(paths)};
  run.settings = {options.sourceMap, options.report == ReportForm::Json};
  run.console = console;
  run.reports = &reports;
  reports.resize(options.files.size());
  run.tasks.resize(options.files.size());
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    OutdirTask& task = run.tasks[i];
    task.job = outdirJob(arguments[options.files[i]], outdir, run.outbase.path);
    task.check = checkOutdirJob(task.job, sources);
  }
  if (run.tasks.size() < 2 || foldersMeetFiles(run.tasks)) {
    runInTurn(run);
  } else {
    runAtOnce(run);
  }
  for (const FileReport& report : reports)
    if (!report.error.empty()) return kExitFailure;
  return kExitSuccess;
}

// Where the console lines go: standard error when a result goes to
// standard output.
Console consoleFor(const Options& options, bool resultOnStandardOutput) {
  Console console;
  console.lines = resultOnStandardOutput ? stderr : stdout;
  console.quiet = options.quiet;
  console.json = options.report == ReportForm::Json;
  return console;
}

// A run with options: the files, then the JSON report if asked for.
int runFiles(const std::vector<Argument>& arguments, const Options& options) {
  std::vector<FileReport> reports;
  int status = kExitSuccess;
  bool onStandardOutput = false;
  if (options.outdir.given) {
    const Console console = consoleFor(options, false);
    say(console, bannerLine());
    say(console, std::string(kBannerWidth, '='));
    status = runOutdir(arguments, options, console, reports);
  } else {
    const Job job = singleJob(arguments, options);
    onStandardOutput = job.toStandardOutput;
    if (job.toStandardOutput && options.sourceMap == SourceMapForm::File) {
      printLine(stderr, "brevex: a result on standard output takes "
                        "'--source-map=inline' only (see 'brevex --help')");
      return kExitUsage;
    }
    const Console console = consoleFor(options, onStandardOutput);
    say(console, bannerLine());
    say(console, std::string(kBannerWidth, '='));
    reports.resize(1);
    const RunSettings settings{options.sourceMap, options.report == ReportForm::Json};
    if (!runJob(console, job, settings, reports[0])) status = kExitFailure;
  }
  if (options.report == ReportForm::Json) {
    const std::string json = jsonReport(reports);
    std::fwrite(json.data(), 1, json.size(), onStandardOutput ? stderr : stdout);
  }
  return status;
}

// The whole run: help, version, a command-line fault, or the files.
int run(const std::vector<Argument>& arguments) {
  std::vector<std::string> words;
  for (const Argument& argument : arguments) words.push_back(argument.text);
  UsageError error;
  const Options options = parseOptions(words, error);
  if (!error.message.empty()) {
    printLine(stderr, error.message);
    return kExitUsage;
  }
  if (options.bannerHelp) {
    printLine(stdout, bannerLine());
    printLine(stdout, std::string(kBannerWidth, '='));
    printShortHelp(stdout);
    return kExitSuccess;
  }
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return kExitSuccess;
  }
  if (options.version) {
    printLine(stdout, "brevex " BREVEX_VERSION);
    return kExitSuccess;
  }
  return runFiles(arguments, options);
}

}  // namespace

// Windows passes the command line in UTF-16 to wmain; other systems pass
// bytes to main.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  keepStandardStreamsTaken();
  useBinaryConsole();
  prepareTargetSignals();
  int status = kExitFailure;
  try {
    status = run(commandLineArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    // Before any message: the arguments could not be held.
    std::fputs("Out of memory!\n", stdout);
  }
  // A console that took none or only part of its lines fails the run.
  const bool consoleFailed = std::fflush(stdout) != 0 || std::ferror(stdout) ||
                             std::fflush(stderr) != 0 || std::ferror(stderr);
  return consoleFailed ? kExitFailure : status;
}
