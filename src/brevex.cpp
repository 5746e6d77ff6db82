// brevex: makes JavaScript files smaller, line by line, then prints a short
// health check of what it wrote. This file is the command line and the run
// over its files (one, or several at once into a folder); one file's run is
// in filejob, the work itself in the core.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "console.h"
#include "filejob.h"
#include "jsonreport.h"
#include "options.h"
#include "outdir.h"
#include "platform.h"
#include "target.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kBannerWidth = 70;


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
enum class OutdirCheck {
  Run,
  OutsideBase,
  OneOfTheSources,
  MapOneOfTheSources,
  TargetTaken,
  MapTaken
};

// The sources of an --outdir run: their names, and the identities of those
// that exist, which other names (links) may lead to.
struct OutdirSources {
  std::set<fs::path> names;
  std::set<FileIdentity> files;
};

// True when writing `file` would overwrite a source other than the job's
// own (which the job's run refuses itself, naming both).
bool isAnotherSource(const Job& job, const fs::path& file, const OutdirSources& sources) {
  FileIdentity identity;
  const bool isSource = sources.names.count(absoluteName(file)) != 0 ||
                        (fileIdentity(file, identity) && sources.files.count(identity) != 0);
  return isSource && !isSameFile(job.source, Argument{pathText(file), file});
}

// The first guard of an --outdir job, decided before any job runs: no
// target outside the base, and none that is another of the sources; nor
// its map, when one is written beside it.
OutdirCheck checkOutdirJob(const Job& job, const OutdirSources& sources, bool withMap) {
  if (job.target.text.empty()) return OutdirCheck::OutsideBase;
  if (isAnotherSource(job, job.target.path, sources)) return OutdirCheck::OneOfTheSources;
  if (withMap && isAnotherSource(job, mapName(job).path, sources))
    return OutdirCheck::MapOneOfTheSources;
  return OutdirCheck::Run;
}

// The folder made last, and why it could not be made (empty when it was).
struct MadeFolder {
  fs::path folder;
  std::string failure;
};

// Makes a target's folder, unless it is the last one made: files of one
// folder come one after the other. Returns why it cannot be made ("cannot
// create 'dist': Permission denied"), or nothing. A file in the way is left
// to show when the target is created ("... 'dist/a.js': Not a directory").
std::string makeFolder(const fs::path& folder, MadeFolder& made) {
  if (folder == made.folder && !made.folder.empty()) return made.failure;
  std::error_code error;
  fs::create_directories(folder, error);
  made = {folder, {}};
  if (error && error != std::errc::not_a_directory && error != std::errc::file_exists)
    made.failure = "cannot create '" + pathText(folder) + "': " + error.message();
  return made.failure;
}

// An --outdir job, with what is decided about it before the run and what
// it prints while it runs beside others.
struct OutdirTask {
  Job job;
  OutdirCheck check = OutdirCheck::Run;
  std::string folderFailure;  // why its folder could not be made
  HeldConsole held;
};

// Decides which --outdir tasks run (checkOutdirJob), and lets only the
// first source of each file written (a target, a map) write it: another
// source (a name through a link and "..", or a source named as another
// one's map) would silently replace its result.
void checkOutdirTasks(std::vector<OutdirTask>& tasks, const OutdirSources& sources,
                      bool withMap) {
  std::map<fs::path, std::size_t> written;
  const auto takenByAnother = [&](std::size_t i, const fs::path& file) {
    const auto [first, fresh] = written.emplace(absoluteName(file), i);
    if (fresh || first->second == i) return false;
    // One file named twice, or one missing file (then by its name alone).
    const fs::path& earlier = tasks[first->second].job.source.path;
    const fs::path& source = tasks[i].job.source.path;
    FileIdentity a, b;
    const bool aExists = fileIdentity(earlier, a), bExists = fileIdentity(source, b);
    if (aExists || bExists) return !(aExists && bExists && a == b);
    return absoluteName(earlier) != absoluteName(source);
  };
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    OutdirTask& task = tasks[i];
    task.check = checkOutdirJob(task.job, sources, withMap);
    if (task.check != OutdirCheck::Run) continue;
    if (takenByAnother(i, task.job.target.path)) {
      task.check = OutdirCheck::TargetTaken;
    } else if (withMap && takenByAnother(i, mapName(task.job).path)) {
      task.check = OutdirCheck::MapTaken;
    }
  }
}

// Runs one --outdir job whose folder is made, or prints why it is not run.
// The outcome is in `report`.
void runOutdirJob(const Console& console, const OutdirTask& task, const Argument& outbase,
                  const RunSettings& settings, FileReport& report) {
  const Job& job = task.job;
  const OutdirCheck check = task.check;
  report.source = job.source.text;
  // The file a failed check is about: the target, or its map.
  const bool aboutMap = check == OutdirCheck::MapTaken || check == OutdirCheck::MapOneOfTheSources;
  const std::string written = aboutMap ? mapName(job).text : job.target.text;
  if (check == OutdirCheck::TargetTaken || check == OutdirCheck::MapTaken) {
    fail(console, report, "Error creating output file!",
         "'" + written + "' is the target of another source too");
    return;
  }
  if (check == OutdirCheck::OutsideBase) {
    fail(console, report, "Error creating output file!",
         "'" + job.source.text + "' is not inside the --outbase folder '" +
             outbase.text + "'");
    return;
  }
  if (check == OutdirCheck::OneOfTheSources || check == OutdirCheck::MapOneOfTheSources) {
    report.target = job.target.text;
    fail(console, report, "Aborting as input and output files are the same!",
         "'" + written + "' is one of the sources");
    return;
  }
  if (!task.folderFailure.empty()) {
    report.target = job.target.text;
    fail(console, report, "Error creating output file!", task.folderFailure);
    return;
  }
  runJob(console, job, settings, report);
}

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
  MadeFolder made;
  for (std::size_t i = 0; i < run.tasks.size(); ++i) {
    OutdirTask& task = run.tasks[i];
    if (task.check == OutdirCheck::Run)
      task.folderFailure = makeFolder(task.job.target.path.parent_path(), made);
    runOutdirJob(run.console, task, run.outbase, run.settings, (*run.reports)[i]);
  }
}

// The jobs handed out to the workers, and which are finished.
struct JobQueue {
  OutdirRun* run = nullptr;
  JobOrder order;
  std::atomic<std::size_t> next{0};  // the next turn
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
    runOutdirJob(console, task, run.outbase, run.settings, report);
  } catch (const std::bad_alloc&) {
    removeTemporaryTarget();
    task.held.outOfMemory = true;
    report.error = "out of memory";
  }
}

// Takes jobs from the queue until none is left.
void takeJobs(JobQueue& queue) {
  const JobOrder& order = queue.order;
  const std::size_t turns = turnCount(order);
  for (std::size_t turn = queue.next++; turn < turns; turn = queue.next++) {
    const std::size_t index = jobAtTurn(order, turn);
    if (index == order.count) continue;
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
  MadeFolder made;
  for (OutdirTask& task : run.tasks)
    if (task.check == OutdirCheck::Run)
      task.folderFailure = makeFolder(task.job.target.path.parent_path(), made);
  JobQueue queue;
  queue.run = &run;
  queue.done.assign(run.tasks.size(), 0);
  const std::size_t wanted = workerCount(run.tasks.size());
  queue.order = jobOrder(run.tasks.size(), wanted);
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

// Where the console lines go: standard error when a result goes to
// standard output.
Console consoleFor(const Options& options, bool resultOnStandardOutput) {
  Console console;
  console.lines = resultOnStandardOutput ? stderr : stdout;
  console.quiet = options.quiet;
  console.json = options.report == ReportForm::Json;
  return console;
}

// Prints the banner and its rule.
void sayBanner(const Console& console) {
  say(console, bannerLine());
  say(console, std::string(kBannerWidth, '='));
}

// Minifies every source into the output folder, each under its path below
// the base; every file is tried, and the console reads in the order given.
// `onStandardOutput` tells whether a result went to standard output (a
// target is the file it goes to): the console went to standard error.
int runOutdir(const std::vector<Argument>& arguments, const Options& options,
              std::vector<FileReport>& reports, bool& onStandardOutput) {
  const Argument outdir = valueArgument(arguments, options.outdir);
  std::vector<fs::path> paths;
  OutdirSources sources;
  for (std::size_t file : options.files) {
    paths.push_back(arguments[file].path);
    sources.names.insert(absoluteName(arguments[file].path));
    FileIdentity identity;
    if (fileIdentity(arguments[file].path, identity)) sources.files.insert(identity);
  }
  OutdirRun run;
  run.outbase = options.outbase.given
                    ? valueArgument(arguments, options.outbase)
                    : Argument{pathText(commonBase(paths)), commonBase(paths)};
  run.settings = {options.sourceMap, options.report == ReportForm::Json};
  run.reports = &reports;
  reports.resize(options.files.size());
  run.tasks.resize(options.files.size());
  for (std::size_t i = 0; i < options.files.size(); ++i)
    run.tasks[i].job = outdirJob(arguments[options.files[i]], outdir, run.outbase.path);
  checkOutdirTasks(run.tasks, sources, options.sourceMap == SourceMapForm::File);
  // A target that is the file standard output goes to ("> dist/a.js")
  // takes its result through standard output, as a single target does, and
  // the console keeps out of it.
  for (OutdirTask& task : run.tasks) {
    if (task.check != OutdirCheck::Run) continue;
    task.job.toStandardOutput = isStandardOutput(task.job.target.path);
    onStandardOutput = onStandardOutput || task.job.toStandardOutput;
  }
  run.console = consoleFor(options, onStandardOutput);
  sayBanner(run.console);
  if (run.tasks.size() < 2 || foldersMeetFiles(run.tasks)) {
    run.settings.overlap = true;
    runInTurn(run);
  } else {
    runAtOnce(run);
  }
  for (const FileReport& report : reports)
    if (!report.error.empty()) return kExitFailure;
  return kExitSuccess;
}

// A run with options: the files, then the JSON report if asked for.
int runFiles(const std::vector<Argument>& arguments, const Options& options) {
  std::vector<FileReport> reports;
  int status = kExitSuccess;
  bool onStandardOutput = false;
  if (options.outdir.given) {
    status = runOutdir(arguments, options, reports, onStandardOutput);
  } else {
    const Job job = singleJob(arguments, options);
    onStandardOutput = job.toStandardOutput;
    if (job.toStandardOutput && options.sourceMap == SourceMapForm::File) {
      printLine(stderr, "brevex: a result on standard output takes "
                        "'--source-map=inline' only (see 'brevex --help')");
      return kExitUsage;
    }
    const Console console = consoleFor(options, onStandardOutput);
    sayBanner(console);
    reports.resize(1);
    const RunSettings settings{options.sourceMap, options.report == ReportForm::Json, true};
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
