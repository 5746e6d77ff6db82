// brevex: makes JavaScript files smaller, line by line, then prints a short
// health check of what it wrote. This file is the command line, the console
// messages and the source and target files; the work itself is in the core.

#include <sys/stat.h>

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
#include "minify.h"
#include "platform.h"
#include "target.h"
#include "version.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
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

void printHelp(std::FILE* console) {
  printLine(console, "Makes smaller JS files by removing comments and empty lines.");
  printLine(console, "Usage: brevex myfile.js outfile.js");
  printLine(console, "If no output file is specified, the default name is 'compiled.js'");
}

// True when writing the target would overwrite the source: the same name, or
// another name (a link, "./a.js"; on Windows also ".\a.js" or "A.JS") for
// the same existing file.
bool isSameFile(const Argument& source, const Argument& target) {
  if (source.text == target.text) return true;
  std::error_code error;
  return std::filesystem::equivalent(source.path, target.path, error) && !error;
}

enum class ReadStatus { Done, ReadFailed };


bool isDirectory(std::FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

// Where the result goes while the source is read: into a temporary file
// beside the target, taken from the pass as it is finished (`aside`), or,
// for a target that must not be touched before the whole source is read (a
// FIFO, a device, standard output, a target in a folder that takes no new
// file), held until then.
struct ResultSink {
  Target target;
  bool aside = false;
};

// Room for the result up front where it is held whole, so that it is never
// copied while it grows: at most slightly longer than the source (a lone
// declaration gains its ";"), and untouched room costs no memory. A result
// written out as it comes needs room for about one read's worth.
void reserveOutput(std::FILE* source, MinifyState& state, bool aside) {
  struct stat info {};
  std::size_t room = 2 * kReadBufferSize;
  if (!aside && fstat(fileno(source), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    room = size + size / 4 + 64;
  }
  reserveBytes(state.outputLines, room);
}

// Writes out what the pass has finished, when the result goes aside.
void passOnFinished(MinifyState& state, ResultSink& sink) {
  if (!sink.aside) return;
  const std::string_view done = finishedOutput(state);
  writeTarget(sink.target, done);
  dropOutput(state, done.size());
}

// Reads the source to its end through one reused buffer and runs the pass
// over its lines as they arrive.
ReadStatus readAndMinify(std::FILE* source, MinifyState& state, ResultSink& sink) {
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
    std::size_t got =
        std::fread(buffer.get() + filled, 1, capacity - filled, source);
    filled += got;
    if (got == 0) {
      if (std::ferror(source)) return ReadStatus::ReadFailed;
      break;
    }
    std::size_t used = minifyChunk(state, {buffer.get(), filled}, false);
    std::memmove(buffer.get(), buffer.get() + used, filled - used);
    filled -= used;
    passOnFinished(state, sink);
  }
  minifyChunk(state, {buffer.get(), filled}, true);
  finishRuns(state);
  passOnFinished(state, sink);
  return ReadStatus::Done;
}

// The source opened for reading, or null when it cannot be (a folder
// neither).
std::FILE* openSource(const Argument& name) {
  std::FILE* source = openFile(name.path, "rb");
  if (source != nullptr && isDirectory(source)) {
    std::fclose(source);
    return nullptr;
  }
  return source;
}

// The source read to its end, closed, and passed over.
ReadStatus readSource(std::FILE* source, MinifyState& state, ResultSink& sink) {
  // Reads go straight into our buffer: one system call each, no copy.
  std::setvbuf(source, nullptr, _IONBF, 0);
  reserveOutput(source, state, sink.aside);
  const ReadStatus status = readAndMinify(source, state, sink);
  std::fclose(source);
  return status;
}

enum class WriteStatus { Written, CreateFailed, WriteFailed };

// Puts the result in place. A result held whole goes to the target only now
// that the whole source has been read: a failed read never touches it.
WriteStatus writeResult(const Argument& name, bool toStandardOutput,
                        ResultSink& sink, const MinifyState& state) {
  if (!sink.aside) {
    if (!openTarget(sink.target, name.path, toStandardOutput))
      return WriteStatus::CreateFailed;
    writeTarget(sink.target, view(state.outputLines));
  }
  return commitTarget(sink.target) ? WriteStatus::Written
                                   : WriteStatus::WriteFailed;
}

// The run after the banner: arguments, source, pass, target, report.
int minifyFiles(std::FILE* console, const Argument& sourceName,
                const Argument& targetName, bool toStandardOutput) {
  if (isSameFile(sourceName, targetName)) {
    printLine(console, "Aborting as input and output files are the same!");
    return kExitFailure;
  }
  printLine(console, "Input:\t " + sourceName.text);
  printLine(console, "Output:\t " + targetName.text);

  MinifyState state;
  ResultSink sink;
  std::FILE* source = openSource(sourceName);
  if (source == nullptr) {
    printLine(console, "Error opening input file!");
    return kExitFailure;
  }
  sink.aside = !toStandardOutput && openTargetAside(sink.target, targetName.path);
  if (readSource(source, state, sink) != ReadStatus::Done) {
    if (sink.aside) abortTarget(sink.target);
    printLine(console, "Error reading input file!");
    return kExitFailure;
  }

  int status = kExitSuccess;
  switch (writeResult(targetName, toStandardOutput, sink, state)) {
    case WriteStatus::Written:
      break;
    case WriteStatus::CreateFailed:
      printLine(console, "Error creating output file!");
      status = kExitFailure;
      break;
    case WriteStatus::WriteFailed:
      printLine(console, "Error writing output file!");
      status = kExitFailure;
      break;
  }
  const std::string report = healthReport(state.health);
  std::fwrite(report.data(), 1, report.size(), console);
  return status;
}

// The whole run. Console lines go to standard output, unless the result
// itself goes there: they then go to standard error.
int run(const std::vector<Argument>& arguments) {
  const bool help = arguments.size() < 2;
  const Argument targetName =
      arguments.size() == 3 ? arguments[2] : argumentFromText("compiled.js");
  const bool toStandardOutput = !help && isStandardOutput(targetName.path);
  std::FILE* console = toStandardOutput ? stderr : stdout;
  printLine(console, bannerLine());
  printLine(console, std::string(kBannerWidth, '='));
  if (help) {
    printHelp(console);
    return kExitSuccess;
  }
  try {
    return minifyFiles(console, arguments[1], targetName, toStandardOutput);
  } catch (const std::bad_alloc&) {
    // Nothing here may need memory: the console's buffer is already there.
    removeTemporaryTarget();
    std::fputs("Out of memory!\n", console);
    return kExitFailure;
  }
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
