// brevex: makes JavaScript files smaller, line by line, then prints a short
// health check of what it wrote. This file is the command line, the console
// messages and the source and target files; the work itself is in the core.

#include <sys/stat.h>
#ifdef __linux__
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "healthcheck.h"
#include "minify.h"
#include "platform.h"
#include "version.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr std::size_t kBannerWidth = 70;
constexpr std::size_t kReadBufferSize = std::size_t{1} << 16;

void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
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

void printHelp() {
  printLine("Makes smaller JS files by removing comments and empty lines.");
  printLine("Usage: brevex myfile.js outfile.js");
  printLine("If no output file is specified, the default name is 'compiled.js'");
}

// True when writing the target would overwrite the source: the same name, or
// another name (a link, "./a.js"; on Windows also ".\a.js" or "A.JS") for
// the same existing file.
bool isSameFile(const Argument& source, const Argument& target) {
  if (source.text == target.text) return true;
  std::error_code error;
  return std::filesystem::equivalent(source.path, target.path, error) && !error;
}

enum class ReadStatus { Done, OpenFailed, ReadFailed };

bool isDirectory(std::FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

// Asks for the result's memory in large pages where the system offers them:
// first touching fresh memory costs a fault per page, and with 2 MiB pages
// a large result needs a few hundred faults instead of tens of thousands.
void preferLargePages([[maybe_unused]] const OutputBytes& lines) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The whole pages of the room: the system places a large allocation on a
  // large-page boundary, so the room's first bytes share its first large page.
  constexpr std::uintptr_t kPage = 4096;
  const auto first = reinterpret_cast<std::uintptr_t>(lines.data.get());
  const std::uintptr_t begin = first & ~(kPage - 1);
  const std::uintptr_t end = (first + lines.capacity) & ~(kPage - 1);
  if (end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Fresh memory costs its first touch: the system zeroes each page as the
// pass first writes to it, and on some machines (virtual ones above all)
// that is a large share of a big run. For a large result a second thread
// has the system fill in the pages just ahead of the pass, without writing
// to them, so that with a spare core the zeroing runs beside the pass.
// Only pages the result is about to reach are filled: the memory used
// stays that of the result. Where any of this is missing, the pass simply
// touches its pages itself.
struct PageFeeder {
  std::atomic<std::size_t> written{0};  // bytes of the result so far
  std::atomic<bool> finished{false};
  char* begin = nullptr;  // the room's first whole page
  std::size_t size = 0;   // of the room's whole pages from there
  bool running = false;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  pthread_t thread{};
#endif
};

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
constexpr std::size_t kFeedStep = std::size_t{2} << 20;   // a large page
constexpr std::size_t kFeedAhead = std::size_t{8} << 20;  // kept ready
constexpr std::size_t kFeedFrom = std::size_t{32} << 20;  // smallest room fed

// The second thread: fills in pages up to kFeedAhead past the result's end
// until the pass is finished, or the system cannot do it.
void* feedPages(void* argument) {
  PageFeeder& feeder = *static_cast<PageFeeder*>(argument);
  std::size_t fed = 0;
  for (;;) {
    const std::size_t written = feeder.written.load();
    if (feeder.finished.load()) return nullptr;
    const std::size_t want = std::min(written + kFeedAhead, feeder.size);
    if (fed >= want) {
      feeder.written.wait(written);
      continue;
    }
    const std::size_t step = std::min(kFeedStep, feeder.size - fed);
    if (madvise(feeder.begin + fed, step, MADV_POPULATE_WRITE) != 0)
      return nullptr;
    fed += step;
  }
}
#endif

// Starts feeding the pages of the result's room, when it is large and the
// machine has a second core.
void startFeeding([[maybe_unused]] PageFeeder& feeder,
                  [[maybe_unused]] const OutputBytes& lines) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (lines.capacity < kFeedFrom || sysconf(_SC_NPROCESSORS_ONLN) < 2) return;
  constexpr std::uintptr_t kPage = 4096;
  const auto first = reinterpret_cast<std::uintptr_t>(lines.data.get());
  const std::uintptr_t begin = (first + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (first + lines.capacity) & ~(kPage - 1);
  feeder.begin = reinterpret_cast<char*>(begin);
  feeder.size = end - begin;
  feeder.running =
      pthread_create(&feeder.thread, nullptr, feedPages, &feeder) == 0;
#endif
}

// Tells the feeding thread how far the result has come.
void reportWritten(PageFeeder& feeder, std::size_t written) {
  if (!feeder.running) return;
  feeder.written.store(written);
  feeder.written.notify_one();
}

// Stops the feeding thread, before the result's room may go.
void stopFeeding([[maybe_unused]] PageFeeder& feeder) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (!feeder.running) return;
  feeder.finished.store(true);
  feeder.written.fetch_add(1);  // wakes the thread if it waits
  feeder.written.notify_one();
  pthread_join(feeder.thread, nullptr);
  feeder.running = false;
#endif
}

// Room for the whole result up front, so that it is never copied while it
// grows. The result is at most slightly longer than the source (a lone
// declaration gains its ";"), and untouched room costs no memory.
void reserveOutput(std::FILE* source, MinifyState& state) {
  struct stat info {};
  if (fstat(fileno(source), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > 0) {
    auto size = static_cast<std::size_t>(info.st_size);
    reserveBytes(state.outputLines, size + size / 4 + 64);
    preferLargePages(state.outputLines);
    // Room for the health check's lines too: a function line every 64 bytes
    // is far more than real code holds, so the list is never copied.
    state.reportLines.reserve(size / 64);
  }
}

// Reads the source to its end through one reused buffer and runs the pass
// over its lines as they arrive; only the result is kept.
ReadStatus readAndMinify(std::FILE* source, MinifyState& state,
                         PageFeeder& feeder) {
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
    reportWritten(feeder, state.outputLines.size);
  }
  minifyChunk(state, {buffer.get(), filled}, true);
  finishRuns(state);
  return ReadStatus::Done;
}

// readAndMinify, with the source checked and the result's room made first.
ReadStatus readSourceLines(std::FILE* source, MinifyState& state) {
  if (isDirectory(source)) return ReadStatus::OpenFailed;
  // Reads go straight into our buffer: one system call each, no copy.
  std::setvbuf(source, nullptr, _IONBF, 0);
  reserveOutput(source, state);
  PageFeeder feeder;
  startFeeding(feeder, state.outputLines);
  const ReadStatus status = readAndMinify(source, state, feeder);
  stopFeeding(feeder);
  return status;
}

// The health check of a large result, made on a second thread while the
// target is opened and written: both only read the result. Where a thread
// cannot start (or the result is small), the report is made afterwards.
struct ReportMaker {
  const MinifyState* state = nullptr;
  std::string report;
  bool running = false;
#ifdef __linux__
  pthread_t thread{};
#endif
};

std::string healthReport(const MinifyState& state) {
  return runHealthCheck(view(state.outputLines), state.reportLines);
}

#ifdef __linux__
constexpr std::size_t kReportBesideFrom = std::size_t{4} << 20;

void* makeReport(void* argument) {
  ReportMaker& maker = *static_cast<ReportMaker*>(argument);
  maker.report = healthReport(*maker.state);
  return nullptr;
}
#endif

void startReport(ReportMaker& maker, const MinifyState& state) {
  maker.state = &state;
#ifdef __linux__
  if (state.outputLines.size < kReportBesideFrom) return;
  maker.running =
      pthread_create(&maker.thread, nullptr, makeReport, &maker) == 0;
#endif
}

std::string finishReport(ReportMaker& maker) {
#ifdef __linux__
  if (maker.running) {
    pthread_join(maker.thread, nullptr);
    maker.running = false;
    return std::move(maker.report);
  }
#endif
  return healthReport(*maker.state);
}

// Opens the target, created if missing. On Linux an existing target is not
// emptied first: the result is written over it from its start and the file
// is then cut to what was written (see writeTargetLines), so that the pages
// the system holds for a target left by the last build are written over
// rather than all freed and taken afresh. Elsewhere it is emptied on opening.
std::FILE* openTarget(const std::filesystem::path& path) {
#ifdef __linux__
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "r+b");
  if (file == nullptr) close(fd);
  return file;
#else
  return openFile(path, "w+b");
#endif
}

// Writes the whole result to the target opened by openTarget. False if any
// of it failed. On Linux a regular file is then cut to the bytes written,
// so it holds the result, or as much of it as could be written, and
// nothing of what it held before.
bool writeTargetLines(std::FILE* target, std::string_view lines) {
#ifdef __linux__
  const int fd = fileno(target);
  std::size_t done = 0;
  while (done < lines.size()) {
    const ssize_t n = write(fd, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool cut = !regular || ftruncate(fd, static_cast<off_t>(done)) == 0;
  return done == lines.size() && cut;
#else
  // An empty result may have no memory at all, and fwrite takes no null.
  bool ok = lines.empty() ||
            std::fwrite(lines.data(), 1, lines.size(), target) == lines.size();
  return std::fflush(target) == 0 && ok;
#endif
}

int run(const std::vector<Argument>& arguments) {
  printLine(bannerLine());
  printLine(std::string(kBannerWidth, '='));
  if (arguments.size() < 2) {
    printHelp();
    return kExitSuccess;
  }
  const Argument& sourceName = arguments[1];
  const Argument targetName =
      arguments.size() == 3 ? arguments[2] : argumentFromText("compiled.js");
  if (isSameFile(sourceName, targetName)) {
    printLine("Aborting as input and output files are the same!");
    return kExitFailure;
  }
  printLine("Input:\t " + sourceName.text);
  printLine("Output:\t " + targetName.text);

  std::FILE* source = openFile(sourceName.path, "rb");
  if (source == nullptr) {
    printLine("Error opening input file!");
    return kExitFailure;
  }
  MinifyState state;
  switch (readSourceLines(source, state)) {
    case ReadStatus::Done:
      break;
    case ReadStatus::OpenFailed:
      printLine("Error opening input file!");
      std::fclose(source);
      return kExitFailure;
    case ReadStatus::ReadFailed:
      printLine("Error reading input file!");
      std::fclose(source);
      return kExitFailure;
  }

  ReportMaker reportMaker;
  startReport(reportMaker, state);
  int status = kExitSuccess;
  std::FILE* target = openTarget(targetName.path);
  if (target == nullptr) {
    printLine("Error creating output file!");
    status = kExitFailure;
  } else {
    bool written = writeTargetLines(target, view(state.outputLines));
    written = std::fclose(target) == 0 && written;
    if (!written) {
      printLine("Error writing output file!");
      status = kExitFailure;
    }
  }
  const std::string report = finishReport(reportMaker);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fclose(source);
  return status;
}

}  // namespace

// Windows passes the command line in UTF-16 to wmain; other systems pass
// bytes to main.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  useBinaryConsole();
  int status = run(commandLineArguments(argc, argv));
  std::fflush(stdout);
  return status;
}
