// Runs the built tool as a user would, in a scratch folder, and checks its
// console output, exit status and files byte for byte.
//
// The same tests check the Windows build under Wine: BREVEX_TEST_BINARY names
// the tool to run (brevex.exe) and BREVEX_TEST_RUNNER the program that runs
// it (wine64). The few cases that have no Windows counterpart are skipped.
// BREVEX_TEST_RUNNER may also be a command line of several words, such as
// valgrind with its options.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The value of an environment variable, or `fallback` when it is unset.
std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

const std::string kBinary = envOr("BREVEX_TEST_BINARY", BREVEX_BINARY);
const std::string kRunner = envOr("BREVEX_TEST_RUNNER", "");

// True when the tool under test is the Windows build.
bool windowsBinary() { return kBinary.ends_with(".exe"); }

struct RunResult {
  int status = -1;  // the exit status, or -1 when a signal ended the run
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;
};

// How a run is started, beyond its arguments.
struct Launch {
  std::string tag;          // names its console files, for runs at once
  fs::path input;           // standard input, if not the test's own
  fs::path output;          // standard output, if not its console file
  bool append = false;      // that file opened as by ">>"
  bool closeInput = false;   // standard input closed
  bool errorToOutput = false;  // standard error the same file as standard output
  bool closeOutput = false;  // standard output closed
  int outputFd = -1;        // standard output this descriptor (a pipe)
  bool ignorePipeSignal = false;
  bool consoleOnStderr = false;  // the console is expected on standard error
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t addressLimit = RLIM_INFINITY;
  uid_t user = 0;  // run as this user, when not 0 (the test is root)
};

// A launch whose console files are named after `tag`.
Launch tagged(const std::string& tag) {
  Launch launch;
  launch.tag = tag;
  return launch;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kHelp =
    "Makes smaller JS files by removing comments and empty lines.\n"
    "Usage: brevex myfile.js outfile.js\n"
    "If no output file is specified, the default name is 'compiled.js'\n";
const std::string kRule = std::string(70, '=') + "\n";
const std::string kReportHead = "\nJavaScript Health Check\n-----------------------\n";
const std::string kClean = kReportHead + "No problems found!\n";
const std::string kAbort = "Aborting as input and output files are the same!\n";

// A failure's reason on standard error. The system's words for it are
// Linux's: for the Windows build only the part before them is compared.
std::string reason(const std::string& text) { return "brevex: " + text + "\n"; }

// The reasons with the system's words cut off where the tool is the
// Windows build, whose C library words some reasons differently.
std::string comparableReasons(const std::string& err) {
  if (!kBinary.ends_with(".exe")) return err;
  std::string cut;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    cut += line.substr(0, line.find("': ") == std::string::npos ? line.size()
                                                                : line.find("': ") + 1) + "\n";
  return cut;
}

// `text` with the system's words after `lead` put as Linux words them, for
// the Windows build.
std::string linuxCause(std::string text, const std::string& lead, const std::string& cause) {
  const std::size_t at = text.find(lead);
  if (!kBinary.ends_with(".exe") || at == std::string::npos) return text;
  const std::size_t from = at + lead.size();
  return text.replace(from, text.find('"', from) - from, cause);
}

std::string progress(const std::string& source, const std::string& target) {
  return "Input:\t " + source + "\nOutput:\t " + target + "\n";
}

class BrevexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brevex-e2e-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Starts brevex with `args` in the scratch folder, its console going to
  // files named after the launch's tag. The words of BREVEX_TEST_RUNNER, if
  // set (wine64, or a valgrind command line), go in front of the tool.
  pid_t start(const std::vector<std::string>& args, const Launch& launch = {}) {
    std::vector<std::string> argv;
    std::istringstream runner(kRunner);
    for (std::string word; runner >> word;) argv.push_back(word);
    argv.push_back(kBinary);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // Everything the child needs is made here: between fork and exec it may
    // only make system calls.
    const std::string out = (launch.output.empty() ? outPath(launch.tag) : launch.output).string();
    const std::string err = errPath(launch.tag).string();
    const std::string folder = dir_.string();
    const std::string input = launch.input.empty() ? "" : (dir_ / launch.input).string();
    const int outFlags = O_WRONLY | O_CREAT | (launch.append ? O_APPEND : O_TRUNC);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!input.empty()) {
        const int in = open(input.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0) _exit(126);
      }
      int fd = launch.outputFd >= 0 ? launch.outputFd : open(out.c_str(), outFlags, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      fd = launch.errorToOutput ? 1 : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 2) < 0 || chdir(folder.c_str()) != 0) _exit(126);
      if (launch.closeInput) close(0);
      if (launch.closeOutput) close(1);
      if (launch.ignorePipeSignal) signal(SIGPIPE, SIG_IGN);
      const rlimit size{launch.fileSizeLimit, launch.fileSizeLimit};
      const rlimit address{launch.addressLimit, launch.addressLimit};
      if (setrlimit(RLIMIT_FSIZE, &size) != 0 || setrlimit(RLIMIT_AS, &address) != 0)
        _exit(126);
      if (launch.user != 0 && (setgroups(0, nullptr) != 0 || setgid(launch.user) != 0 ||
                               setuid(launch.user) != 0))
        _exit(126);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    EXPECT_LT(0, pid) << raw[0];
    return pid;
  }

  // Waits for a run begun by start() and collects what it printed. The tool
  // writes to its error stream only the reasons for failures, each a line
  // that begins "brevex: ", unless the result goes to its standard output;
  // anything else there (a valgrind finding, a sanitizer report) fails the
  // test.
  RunResult finish(pid_t pid, const Launch& launch = {}) {
    RunResult result;
    if (pid <= 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = readFile(outPath(launch.tag));
    result.err = readFile(errPath(launch.tag));
    fs::remove(outPath(launch.tag));
    fs::remove(errPath(launch.tag));
    if (!launch.consoleOnStderr) {
      std::istringstream lines(result.err);
      for (std::string line; std::getline(lines, line);) {
        if (result.signal != 0 && isLeakCheckCutShort(line)) continue;
        EXPECT_TRUE(line.starts_with("brevex: ")) << result.err;
      }
    }
    return result;
  }

  // LeakSanitizer's leak check at exit stops every thread; a signal that
  // ends the process during that check makes it say so, which is no finding.
  static bool isLeakCheckCutShort(const std::string& line) {
    const std::size_t at = line.find("==Unable to get registers from thread ");
    return line.starts_with("==") && at != std::string::npos && at > 2 &&
           line.find_first_not_of("0123456789", 2) == at;
  }

  // Runs brevex with `args` in the scratch folder.
  RunResult run(const std::vector<std::string>& args, const Launch& launch = {}) {
    return finish(start(args, launch), launch);
  }

  // Temporary files a run left in the scratch folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".brevex-") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  fs::path outPath(const std::string& tag) const { return dir_ / (".stdout" + tag); }
  fs::path errPath(const std::string& tag) const { return dir_ / (".stderr" + tag); }

  // The console text after the banner line, which is checked on its own.
  static std::string afterBanner(const RunResult& r) {
    std::size_t lf = r.out.find('\n');
    return lf == std::string::npos ? r.out : r.out.substr(lf + 1);
  }

  // Runs `source` into a new and into an existing target, and checks that the
  // run stops with `message` and the reason `why` before either is touched.
  void expectStopsBeforeTheTarget(const std::string& source,
                                  const std::string& message,
                                  const std::string& why) {
    writeFile(dir_ / "keep.js", "old");
    for (const std::string target : {"new.js", "keep.js"}) {
      RunResult r = run({source, target});
      EXPECT_EQ(1, r.status) << source;
      EXPECT_EQ(kRule + progress(source, target) + message, afterBanner(r))
          << source;
      EXPECT_EQ(comparableReasons(reason(why)), comparableReasons(r.err)) << source;
    }
    EXPECT_FALSE(fs::exists(dir_ / "new.js")) << source;
    EXPECT_EQ("old", readFile(dir_ / "keep.js")) << source;
  }

  fs::path dir_;
};

TEST_F(BrevexTest, BannerIsOneLineOfSeventyBytes) {
  RunResult r = run({});
  std::string banner = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(70u, banner.size()) << banner;
  EXPECT_EQ(0u, banner.find("brevex ")) << banner;
  EXPECT_NE(std::string::npos, banner.find("the brevex authors")) << banner;
  EXPECT_NE(std::string::npos, banner.find("example.org")) << banner;
  for (char c : banner) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << banner;
}

TEST_F(BrevexTest, NoArgumentPrintsHelp) {
  RunResult r = run({});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kRule + kHelp, afterBanner(r));
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(BrevexTest, RefusesToOverwriteTheSource) {
  const std::string source = "\"use strict\";\n  a();\n";
  writeFile(dir_ / "a.js", source);
  writeFile(dir_ / "compiled.js", source);
  fs::create_hard_link(dir_ / "a.js", dir_ / "hard.js");
  fs::create_symlink("a.js", dir_ / "soft.js");
  fs::create_directory(dir_ / "sub");
  std::vector<std::vector<std::string>> cases = {
      {"a.js", "a.js"},
      {"compiled.js"},
      {"compiled.js", "x.js", "y.js"},
      {"a.js", "./a.js"},
      {"./a.js", "sub/../a.js"},
      {"a.js", "hard.js"},
      {"a.js", "soft.js"},
      {"soft.js", "a.js"},
      {"a.js", (dir_ / "a.js").string()},
  };
  if (windowsBinary()) {
    // Windows spellings of the same file: other letter case, backslashes.
    cases.push_back({"a.js", "A.JS"});
    cases.push_back({"A.js", ".\\a.js"});
    cases.push_back({"sub\\..\\a.js", "a.js"});
  }
  for (const auto& args : cases) {
    RunResult r = run(args);
    std::string shown = args[0] + (args.size() > 1 ? " " + args[1] : "");
    const std::string target = args.size() == 2 ? args[1] : "compiled.js";
    EXPECT_EQ(1, r.status) << shown;
    EXPECT_EQ(kRule + kAbort, afterBanner(r)) << shown;
    EXPECT_EQ(reason("'" + args[0] + "' and '" + target + "' are the same file"), r.err)
        << shown;
    EXPECT_EQ(source, readFile(dir_ / "a.js")) << shown;
    EXPECT_EQ(source, readFile(dir_ / "compiled.js")) << shown;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.js"));
}

// The map beside the target is guarded as the target is, and so is a
// source read from standard input: no run writes over its source.
TEST_F(BrevexTest, NeverWritesAMapOrTargetOverTheSource) {
  const std::string source = "const a = 1;\nfoo(a); // c\n";
  writeFile(dir_ / "o.js.map", source);
  writeFile(dir_ / "same.js", source);
  fs::create_directories(dir_ / "q/p");
  writeFile(dir_ / "p/a.js", "one();\n");
  writeFile(dir_ / "q/p/a.js.map", source);
  writeFile(dir_ / "s.js.map", source);
  Launch fromSame;
  fromSame.input = "same.js";
  Launch fromMap;
  fromMap.input = "s.js.map";
  struct Case {
    std::vector<std::string> args;
    Launch launch;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"--source-map", "o.js.map", "o.js"}, {}, reason("'o.js.map' and 'o.js.map' are the same file")},
      {{"-q", "--source-map", "--outdir", "q", "--outbase", ".", "p/a.js", "q/p/a.js.map"}, {},
       reason("'q/p/a.js.map' is one of the sources")},
  };
  // Wine does not show a redirected file as the same file.
  if (!windowsBinary()) {
    cases.push_back({{"-", "same.js"}, fromSame, reason("standard input and 'same.js' are the same file")});
    cases.push_back(
        {{"-", "-o", "./same.js"}, fromSame, reason("standard input and './same.js' are the same file")});
    cases.push_back(
        {{"--source-map", "-", "s.js"}, fromMap, reason("standard input and 's.js.map' are the same file")});
  }
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    RunResult r = run(c.args, c.launch);
    EXPECT_EQ(1, r.status) << shown;
    EXPECT_NE(std::string::npos, r.out.find(kAbort)) << shown;
    EXPECT_EQ(c.err, r.err) << shown;
    EXPECT_EQ(source, readFile(dir_ / "o.js.map")) << shown;
    EXPECT_EQ(source, readFile(dir_ / "same.js")) << shown;
    EXPECT_EQ(source, readFile(dir_ / "q/p/a.js.map")) << shown;
    EXPECT_EQ(source, readFile(dir_ / "s.js.map")) << shown;
  }
  EXPECT_FALSE(fs::exists(dir_ / "o.js"));
  EXPECT_FALSE(fs::exists(dir_ / "s.js"));
  // Through a pipe, standard input is no file that could be written over,
  // nor is a device, which is written and never emptied.
  RunResult piped = run({"-q", "-", "out.js"});
  EXPECT_EQ(0, piped.status);
  if (!windowsBinary()) {
    Launch fromNull;
    fromNull.input = "/dev/null";
    RunResult device = run({"-q", "-", "/dev/null"}, fromNull);
    EXPECT_EQ(0, device.status) << device.err;
  }
}

TEST_F(BrevexTest, MinifiesIntoTheNamedOrDefaultTarget) {
  writeFile(dir_ / "a.js", "\"use strict\";\r\n\n  const a = 1;\n\tconst b = 2;");
  const std::string want = "\"use strict\";\nconst a = 1,b = 2;\n";
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{"a.js", "out.js"}, "out.js"},
      {{"a.js"}, "compiled.js"},
      {{"a.js", "ignored.js", "more.js"}, "compiled.js"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(0, r.status) << c.target;
    EXPECT_EQ(kRule + progress("a.js", c.target) + kClean, afterBanner(r));
    EXPECT_EQ("", r.err);
    EXPECT_EQ(want, readFile(dir_ / c.target)) << c.target;
  }
  EXPECT_FALSE(fs::exists(dir_ / "ignored.js"));
}

// An existing target, longer, shorter or as long as the result, ends up
// holding the result alone.
TEST_F(BrevexTest, TruncatesALongerTarget) {
  const std::string source = "\"use strict\";\n  a(); // call\n";
  const std::string result = "\"use strict\";\na();\n";
  writeFile(dir_ / "a.js", source);
  for (const std::string& before :
       {std::string(10000, 'x'), std::string("y"), std::string(result.size(), 'z')}) {
    writeFile(dir_ / "out.js", before);
    RunResult r = run({"a.js", "out.js"});
    EXPECT_EQ(0, r.status) << before.size();
    EXPECT_EQ(kRule + progress("a.js", "out.js") + kClean, afterBanner(r));
    EXPECT_EQ(result, readFile(dir_ / "out.js")) << before.size();
  }
  EXPECT_EQ(source, readFile(dir_ / "a.js"));
}

TEST_F(BrevexTest, EmptySourceGivesAnEmptyTarget) {
  writeFile(dir_ / "a.js", " \n\t\r\n\n");
  RunResult r = run({"a.js", "out.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kRule + progress("a.js", "out.js") + kClean, afterBanner(r));
  EXPECT_TRUE(fs::exists(dir_ / "out.js"));
  EXPECT_EQ("", readFile(dir_ / "out.js"));
}

TEST_F(BrevexTest, SourceThatCannotBeOpenedStopsBeforeTheTarget) {
  fs::create_directory(dir_ / "folder.js");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing.js", "No such file or directory"},
      {"", "No such file or directory"},
      {"folder.js", "Is a directory"},
  };
  for (const auto& [source, cause] : cases) {
    expectStopsBeforeTheTarget(source, "Error opening input file!\n",
                               "cannot open '" + source + "': " + cause);
  }
  // A folder as standard input is refused as a named one is, and a closed
  // standard input is no empty source: the old target stays.
  if (windowsBinary()) return;
  Launch fromFolder, fromClosed;
  fromFolder.input = "folder.js";
  fromClosed.closeInput = true;
  const std::vector<std::pair<Launch, std::string>> inputs = {
      {fromFolder, "Is a directory"}, {fromClosed, "Bad file descriptor"}};
  for (const auto& [launch, cause] : inputs) {
    writeFile(dir_ / "out.js", "old;\n");
    const RunResult r = run({"-", "out.js"}, launch);
    EXPECT_EQ(1, r.status) << cause;
    EXPECT_EQ(reason("cannot open '-': " + cause), r.err);
    EXPECT_EQ("old;\n", readFile(dir_ / "out.js")) << cause;
  }
}

TEST_F(BrevexTest, SourceThatFailsToReadStopsBeforeTheTarget) {
  if (windowsBinary()) {
    GTEST_SKIP() << "no Windows file opens for reading and then fails to read";
  }
  // Reading a process's own memory at offset 0 fails after a good open.
  expectStopsBeforeTheTarget("/proc/self/mem", "Error reading input file!\n",
                             "cannot read '/proc/self/mem': Input/output error");
}

TEST_F(BrevexTest, TargetThatCannotBeCreatedStillGetsTheReport) {
  writeFile(dir_ / "a.js", "var a = 1;\n");
  fs::create_directory(dir_ / "folder.js");
  const std::string report = kReportHead +
      "* Missing 'use strict' at the top of file.\n"
      "* 'var' found, consider using 'let' or 'const' instead. \n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"folder.js", "Is a directory"},
      {"missing/out.js", "No such file or directory"},
      {"", "No such file or directory"},
  };
  for (const auto& [target, cause] : cases) {
    RunResult r = run({"a.js", target});
    EXPECT_EQ(1, r.status) << target;
    EXPECT_EQ(kRule + progress("a.js", target) + "Error creating output file!\n" + report,
              afterBanner(r)) << target;
    EXPECT_EQ(comparableReasons(reason("cannot create '" + target + "': " + cause)),
              comparableReasons(r.err)) << target;
    EXPECT_EQ("var a = 1;\n", readFile(dir_ / "a.js")) << target;
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder.js"));
}

TEST_F(BrevexTest, FailedWriteIsReported) {
  if (windowsBinary()) GTEST_SKIP() << "/dev/full has no Windows counterpart";
  // A result larger than the write buffer, and one that only the flush writes.
  for (std::size_t size : {std::size_t{100000}, std::size_t{10}}) {
    const std::string source = "\"use strict\";\n" + std::string(size, 'x') + "\n";
    writeFile(dir_ / "a.js", source);
    RunResult r = run({"a.js", "/dev/full"});
    EXPECT_EQ(1, r.status) << size;
    EXPECT_EQ(kRule + progress("a.js", "/dev/full") + "Error writing output file!\n" + kClean,
              afterBanner(r)) << size;
    EXPECT_EQ(reason("cannot write '/dev/full': No space left on device"), r.err);
    EXPECT_EQ(source, readFile(dir_ / "a.js"));
  }
}

TEST_F(BrevexTest, NamesOutsideAsciiAreOpenedAndEchoedAsUtf8) {
  // Latin letters with marks, Cyrillic and, in the target, a character beyond
  // U+FFFF, which Windows passes as a surrogate pair.
  const std::string source = "ünïcødé-файл.js";
  const std::string target = "цель-😀.js";
  writeFile(dir_ / source, "\"use strict\";\n  a();\n");
  RunResult r = run({source, target});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kRule + progress(source, target) + kClean, afterBanner(r));
  EXPECT_EQ("", r.err);
  EXPECT_EQ("\"use strict\";\na();\n", readFile(dir_ / target));

  r = run({source, "./" + source});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kRule + kAbort, afterBanner(r));
  EXPECT_EQ(reason("'" + source + "' and './" + source + "' are the same file"), r.err);
}

TEST_F(BrevexTest, BundledExampleGivesItsExpectedTarget) {
  const fs::path example = fs::path(BREVEX_EXAMPLES_DIR) / "canvas.js";
  const std::string before = readFile(example);
  RunResult r = run({example.string(), "out.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kRule + progress(example.string(), "out.js") + kClean, afterBanner(r));
  EXPECT_EQ(readFile(fs::path(BREVEX_FIXTURES_DIR) / "canvas.expected.js"),
            readFile(dir_ / "out.js"));
  EXPECT_EQ(before, readFile(example));
}

// Sources and targets that are not plain files.
TEST_F(BrevexTest, SpecialFilesAsSourceOrTarget) {
  if (windowsBinary()) GTEST_SKIP() << "/dev/null has no Windows counterpart";
  const std::string source = "\"use strict\";\n  a(); // call\n";
  writeFile(dir_ / "a.js", source);
  struct Case {
    std::string source;
    std::string target;
    std::string targetBytes;  // what out.js holds afterwards
  };
  const std::vector<Case> cases = {
      // An empty source gives an empty target and a clean report.
      {"/dev/null", "out.js", ""},
      // Written and thrown away, with no error.
      {"a.js", "/dev/null", ""},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "out.js");
    RunResult r = run({c.source, c.target});
    EXPECT_EQ(0, r.status) << c.source;
    EXPECT_EQ(kRule + progress(c.source, c.target) + kClean, afterBanner(r)) << c.source;
    if (c.target == "out.js") {
      EXPECT_EQ(c.targetBytes, readFile(dir_ / "out.js")) << c.source;
    }
    EXPECT_EQ(source, readFile(dir_ / "a.js")) << c.source;
  }
}

// A FIFO is read to its end like a pipe, as long as a writer feeds it.
TEST_F(BrevexTest, ReadsAFifoToItsEnd) {
  if (windowsBinary()) GTEST_SKIP() << "FIFOs have no Windows counterpart";
  const fs::path fifo = dir_ / "pipe.js";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string fed = "\"use strict\";\n";
  for (int i = 0; i < 20000; ++i) fed += "  const a" + std::to_string(i) + " = 1; // c\n";
  std::thread writer([&] {
    // Waits for brevex to open the other end, without hanging the test
    // forever if it never does.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 6000; ++tries) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    for (std::size_t done = 0; done < fed.size();) {
      ssize_t n = write(fd, fed.data() + done, fed.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  RunResult r = run({"pipe.js", "out.js"});
  writer.join();
  std::string want = "\"use strict\";\nconst ";
  for (int i = 0; i < 20000; ++i) want += (i ? ",a" : "a") + std::to_string(i) + " = 1";
  want += ";\n";
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kRule + progress("pipe.js", "out.js") + kClean, afterBanner(r));
  EXPECT_EQ(want, readFile(dir_ / "out.js"));
}

// Bytes that are not ordinary text give exactly these targets, and the
// source is left as it was.
TEST_F(BrevexTest, HostileBytesGiveExactTargets) {
  const std::string strict = "\"use strict\";\n";
  const std::string missing = kReportHead + "* Missing 'use strict' at the top of file.\n";
  // Every white-space character, in front of and after text.
  std::string ws = "\t\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80";
  for (const char* space : {"\x80", "\x81", "\x82", "\x83", "\x84", "\x85", "\x86",
                            "\x87", "\x88", "\x89", "\x8A"})
    ws += std::string("\xE2\x80") + space;  // U+2000..U+200A
  ws += "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  struct Case {
    std::string name;
    std::string source;
    std::string target;
    std::string report;
  };
  const std::string q(100000, '"'), sq(100001, '\''), bq(100001, '`');
  const std::string bs(100000, '\\'), bs1(100001, '\\');
  const std::vector<Case> cases = {
      {"NUL bytes", "a\0b();\n\0\n \0 \nconst a = '\0';\nconst b = 1;"s,
       "a\0b();\n\0\n\0\nconst a = '\0',b = 1;\n"s, missing},
      {"invalid UTF-8",
       "\xFF\xFE" "a();\xC0\n\xE2\x80 b(); \xE2\x80\n\x80\xA0" "c();\xC2\nd();\xE2\xC2\xA0\n",
       "\xFF\xFE" "a();\xC0\n\xE2\x80 b(); \xE2\x80\n\x80\xA0" "c();\xC2\nd();\xE2\n", missing},
      {"white space at both ends",
       ws + strict + ws + "a();" + ws + "\n" + ws + "\n" + ws + "\xE2\x80\x8B" "b();\xEF\xBB\xBF" + ws,
       strict + "a();\n\xE2\x80\x8B" "b();\xEF\xBB\xBF\n", kClean},
      {"byte-order mark before the directive",
       "\xEF\xBB\xBF" + strict + "const a = 1\nconst b = 2",
       "\xEF\xBB\xBF" + strict + "const a = 1,b = 2;\n", missing},
      {"byte-order mark before a declaration",
       "\xEF\xBB\xBF" "const a = 1\nconst b = 2",
       "\xEF\xBB\xBF" "const a = 1\nconst b = 2;\n", missing},
      {"lone CRs", "\"use strict\";\ra();\r\nb();\r\r\n\r\n\rc();",
       "\"use strict\";\ra();\nb();\nc();\n", missing},
      {"block comment never closed", strict + "a(); /* open\nb();\n  c();",
       strict + "a();\n", kClean},
      {"template never closed", strict + "x = `\n  b();  \nconst a = 1\n}",
       strict + "x = `\n  b();  \nconst a = 1\n}\n", kClean},
      {"100000 double quotes", strict + q + "\nconst a = 1",
       strict + q + "\nconst a = 1;\n", kClean},
      {"100001 single quotes", strict + sq + "\nconst a = 1",
       strict + sq + "\nconst a = 1;\n", kClean},
      {"100001 backquotes", strict + bq + "\nconst a = 1",
       strict + bq + "\nconst a = 1\n", kClean},
      {"100000 backslashes", strict + bs + "\nconst a = 1",
       strict + bs + "\nconst a = 1;\n", kClean},
      {"100001 backslashes", strict + "const a = " + bs1 + "\nconst b = 1",
       strict + "const a = " + bs1 + "\nconst b = 1;\n", kClean},
      {"100001 backslashes in a string", strict + "const a = '" + bs1 + "\nconst b = 1",
       strict + "const a = '" + bs1 + "\nconst b = 1\n", kClean},
  };
  for (const Case& c : cases) {
    writeFile(dir_ / "a.js", c.source);
    RunResult r = run({"a.js", "out.js"});
    EXPECT_EQ(0, r.status) << c.name;
    EXPECT_EQ(kRule + progress("a.js", "out.js") + c.report, afterBanner(r)) << c.name;
    EXPECT_EQ(c.target, readFile(dir_ / "out.js")) << c.name;
    EXPECT_EQ(c.source, readFile(dir_ / "a.js")) << c.name;
  }
}

// As under "make -j": many runs at once on different files give the same
// targets as the same runs one at a time.
TEST_F(BrevexTest, RunsAtOnceMatchRunsOneAtATime) {
  const std::string example = readFile(fs::path(BREVEX_EXAMPLES_DIR) / "canvas.js");
  constexpr int kRuns = 24;
  auto name = [](const char* stem, int i) {
    std::string n = stem;
    n += std::to_string(i);
    n += ".js";
    return n;
  };
  std::vector<std::string> alone;
  for (int i = 0; i < kRuns; ++i) {
    std::string source = example;
    for (int j = 0; j <= i; ++j) {
      source += "const v";
      source += std::to_string(j);
      source += " = 1;\n}\n";
    }
    writeFile(dir_ / name("s", i), source);
    RunResult r = run({name("s", i), name("alone", i)});
    EXPECT_EQ(0, r.status) << i;
    alone.push_back(readFile(dir_ / name("alone", i)));
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i)
    pids.push_back(start({name("s", i), name("together", i)}, tagged(std::to_string(i))));
  for (int i = 0; i < kRuns; ++i) {
    RunResult r = finish(pids[static_cast<std::size_t>(i)], tagged(std::to_string(i)));
    EXPECT_EQ(0, r.status) << i;
    EXPECT_EQ(kRule + progress(name("s", i), name("together", i)) + kClean, afterBanner(r))
        << i;
    EXPECT_EQ(alone[static_cast<std::size_t>(i)], readFile(dir_ / name("together", i))) << i;
  }
}

// What a target held before a run: its bytes and its time, set well in the
// past so that any write shows.
struct OldFile {
  std::string bytes;
  fs::file_time_type time;
};

OldFile placeOldFile(const fs::path& path, const std::string& bytes) {
  writeFile(path, bytes);
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1000));
  return {bytes, fs::last_write_time(path)};
}

// True when `path` still holds `old`, bytes and time.
bool untouched(const fs::path& path, const OldFile& old) {
  std::error_code error;
  return readFile(path) == old.bytes && fs::last_write_time(path, error) == old.time;
}

// "s3.js" from "s" and 3, built without the string sum GCC 12 warns about.
std::string numbered(const char* stem, int i) {
  std::string name = stem;
  name += std::to_string(i);
  name += ".js";
  return name;
}

// A source of about `size` bytes whose result is about half of it, different
// for each `seed`.
std::string largeSource(std::size_t size, int seed) {
  std::string block = "\"use strict\";\n";
  for (int i = 0; block.size() < (std::size_t{1} << 20); ++i) {
    block += "  const a" + std::to_string(i) + " = " + std::to_string(seed) +
             "; // note\n  draw(x, y);   /* c */\n";
  }
  std::string source;
  while (source.size() < size) source += block;
  return source;
}

// A failed write, a read-only target and a folder that takes no new file:
// the old target is kept, or written in place as it was before.
TEST_F(BrevexTest, FailedWriteLeavesTheOldTarget) {
  if (windowsBinary()) GTEST_SKIP() << "no file-size limit on Windows";
  writeFile(dir_ / "a.js", largeSource(std::size_t{4} << 20, 1));
  Launch limited;
  limited.fileSizeLimit = std::size_t{1} << 20;
  for (bool existed : {true, false}) {
    fs::remove(dir_ / "out.js");
    const OldFile old = existed ? placeOldFile(dir_ / "out.js", "old;\n") : OldFile{};
    RunResult r = run({"a.js", "out.js"}, limited);
    EXPECT_EQ(1, r.status) << existed;
    EXPECT_EQ(kRule + progress("a.js", "out.js") + "Error writing output file!\n" + kClean,
              afterBanner(r)) << existed;
    EXPECT_EQ(reason("cannot write 'out.js': File too large"), r.err) << existed;
    if (existed) {
      EXPECT_TRUE(untouched(dir_ / "out.js", old));
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "out.js"));
    }
    EXPECT_EQ(std::vector<std::string>{}, leftovers()) << existed;
  }
}

// A folder on a full file system takes no temporary file: the old target
// is kept, never written in place and cut short. Needs a small file system
// of its own, mounted where the test may (as root).
TEST_F(BrevexTest, FullDiskKeepsTheOldTarget) {
  if (windowsBinary()) GTEST_SKIP() << "no mounts under Wine";
  const fs::path full = dir_ / "full";
  fs::create_directory(full);
  // Inodes for the folder, the old target and the filler: none to spare.
  const std::string options = "size=256k,nr_inodes=3";
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, options.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  writeFile(dir_ / "a.js", largeSource(std::size_t{1} << 20, 1));
  const OldFile old = placeOldFile(full / "out.js", std::string(100000, ';'));
  // The rest of the space taken.
  {
    std::ofstream filler(full / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  RunResult r = run({"a.js", "full/out.js"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kRule + progress("a.js", "full/out.js") + "Error creating output file!\n",
            afterBanner(r).substr(0, kRule.size() + progress("a.js", "full/out.js").size() +
                                         std::string("Error creating output file!\n").size()));
  EXPECT_EQ(reason("cannot create 'full/out.js': No space left on device"), r.err);
  EXPECT_TRUE(untouched(full / "out.js", old));
  const std::vector<std::string> left = leftovers();
  umount(full.c_str());
  EXPECT_EQ(std::vector<std::string>{}, left);
}

// A disk that fills while a target and its map are written: both old
// files are kept, and the reason is the full disk's.
TEST_F(BrevexTest, FullDiskKeepsTheOldTargetAndMap) {
  if (windowsBinary()) GTEST_SKIP() << "no mounts under Wine";
  const fs::path full = dir_ / "full";
  fs::create_directory(full);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  writeFile(dir_ / "a.js", largeSource(std::size_t{1} << 20, 1));
  const OldFile oldTarget = placeOldFile(full / "out.js", "old;\n");
  const OldFile oldMap = placeOldFile(full / "out.js.map", "{}\n");
  RunResult r = run({"-q", "--source-map", "a.js", "full/out.js"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Error writing output file!\n", r.out);
  // Whichever file the disk filled on first is named.
  EXPECT_TRUE(r.err.starts_with("brevex: cannot write 'full/out.js") &&
              r.err.ends_with(": No space left on device\n"))
      << r.err;
  EXPECT_TRUE(untouched(full / "out.js", oldTarget));
  EXPECT_TRUE(untouched(full / "out.js.map", oldMap));
  const std::vector<std::string> left = leftovers();
  umount(full.c_str());
  EXPECT_EQ(std::vector<std::string>{}, left);
}

// Ten runs with different sources write one target at once: it ends up
// holding one of their results, whole.
TEST_F(BrevexTest, RunsAtOnceOnOneTargetLeaveOneWholeResult) {
  constexpr int kRuns = 10;
  std::vector<std::string> results;
  for (int i = 0; i < kRuns; ++i) {
    const std::string source = numbered("s", i);
    writeFile(dir_ / source, largeSource(static_cast<std::size_t>(kRuns - i) << 20, i));
    EXPECT_EQ(0, run({source, "alone.js"}).status);
    results.push_back(readFile(dir_ / "alone.js"));
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i)
    pids.push_back(start({numbered("s", i), "out.js"}, tagged(std::to_string(i))));
  for (int i = 0; i < kRuns; ++i) {
    RunResult r = finish(pids[static_cast<std::size_t>(i)], tagged(std::to_string(i)));
    EXPECT_EQ(0, r.status) << i;
    EXPECT_EQ(kRule + progress(numbered("s", i), "out.js") + kClean,
              afterBanner(r)) << i;
  }
  const std::string final = readFile(dir_ / "out.js");
  EXPECT_NE(results.end(), std::find(results.begin(), results.end(), final));
  EXPECT_EQ(std::vector<std::string>{}, leftovers());
}

// Runs at once on one target with a source map: the target and the map
// left are those of one run, never one of each.
TEST_F(BrevexTest, RunsAtOnceWithMapsLeaveOnePair) {
  if (windowsBinary()) GTEST_SKIP() << "Windows runs put a pair in place without a lock";
  constexpr int kRuns = 8;
  constexpr int kRounds = 12;
  for (int i = 0; i < kRuns; ++i) {
    std::string source = "var from" + std::to_string(i) + " = 1;\n";
    for (int line = 0; line < 20000; ++line)
      source += "  const v" + std::to_string(line) + " = " + std::to_string(line) + ";\n";
    writeFile(dir_ / numbered("s", i), source);
  }
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> pids;
    for (int i = 0; i < kRuns; ++i)
      pids.push_back(start({"-q", "--source-map", numbered("s", i), "out.js"},
                           tagged(std::to_string(i))));
    for (int i = 0; i < kRuns; ++i)
      EXPECT_EQ(0, finish(pids[static_cast<std::size_t>(i)], tagged(std::to_string(i))).status);
    const std::string target = readFile(dir_ / "out.js");
    const std::size_t from = target.find("var from");
    ASSERT_EQ(0U, from) << round;
    const std::string source = numbered("s", std::stoi(target.substr(8, target.find(' ') - 8)));
    EXPECT_NE(std::string::npos, readFile(dir_ / "out.js.map").find("\"" + source + "\""))
        << "round " << round << ": the target of " << source;
  }
  EXPECT_EQ(std::vector<std::string>{}, leftovers());
}

// A run that waits for another to put its pair in place can still be
// interrupted: it ends by the signal, its temporary files gone and the old
// target kept, while the other still holds the folder.
TEST_F(BrevexTest, RunWaitingToPutItsPairInPlaceCanBeInterrupted) {
  if (windowsBinary()) GTEST_SKIP() << "Windows runs put a pair in place without a lock";
  if (!kRunner.empty()) GTEST_SKIP() << "a runner reports on the threads a signal ends";
  writeFile(dir_ / "a.js", "\"use strict\";\n  a();\n");
  fs::create_directory(dir_ / "lk");
  const OldFile old = placeOldFile(dir_ / "lk/t.js", "old;\n");
  const int folder = open((dir_ / "lk").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_LE(0, folder);
  ASSERT_EQ(0, flock(folder, LOCK_EX));
  const pid_t pid = start({"-q", "--source-map", "a.js", "lk/t.js"});
  // Its target and map written, it waits for the folder.
  const auto temporaries = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "lk"))
      if (entry.path().filename().string().find(".brevex-") != std::string::npos) ++count;
    return count;
  };
  for (int wait = 0; wait < 1000 && temporaries() < 2; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGINT);
  siginfo_t info{};
  bool ended = false;
  for (int wait = 0; wait < 1000 && !ended; ++wait) {
    info.si_pid = 0;
    ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << "the run went on waiting";
  close(folder);
  const RunResult r = finish(pid);
  EXPECT_EQ(SIGINT, r.signal);
  EXPECT_TRUE(untouched(dir_ / "lk/t.js", old));
  EXPECT_FALSE(fs::exists(dir_ / "lk/t.js.map"));
  EXPECT_EQ(0U, temporaries());
}

// The replaced target keeps its permission bits; a new one has those of any
// new file.
TEST_F(BrevexTest, ReplacedTargetKeepsItsMode) {
  if (windowsBinary()) GTEST_SKIP() << "permission bits have no Windows counterpart";
  writeFile(dir_ / "a.js", "\"use strict\";\n  a();\n");
  const mode_t mask = umask(0);
  umask(mask);
  struct Case {
    mode_t before;  // 0: no target
    mode_t after;
  };
  const std::vector<Case> cases = {
      {0640, 0640}, {0600, 0600}, {0755, 0755}, {0664, 0664}, {0, 0666 & ~mask}};
  for (const Case& c : cases) {
    fs::remove(dir_ / "out.js");
    if (c.before != 0) {
      writeFile(dir_ / "out.js", "old\n");
      chmod((dir_ / "out.js").c_str(), c.before);
    }
    RunResult r = run({"a.js", "out.js"});
    EXPECT_EQ(0, r.status) << c.before;
    struct stat info {};
    ASSERT_EQ(0, stat((dir_ / "out.js").c_str(), &info));
    EXPECT_EQ(c.after, info.st_mode & 07777) << c.before;
    EXPECT_EQ("\"use strict\";\na();\n", readFile(dir_ / "out.js")) << c.before;
  }
}

// A symbolic link as the target stays a link: the file it names is replaced,
// or created when missing. Another hard link keeps the old file.
TEST_F(BrevexTest, LinkedTargets) {
  if (windowsBinary()) GTEST_SKIP() << "the links are Linux ones";
  const std::string result = "\"use strict\";\na();\n";
  writeFile(dir_ / "a.js", "\"use strict\";\n  a();\n");
  fs::create_directory(dir_ / "sub");
  struct Case {
    std::string target;  // what the run is given
    std::string file;    // the file that must hold the result
    std::string other;   // a name that must still hold "old\n", if any
  };
  const std::vector<Case> cases = {
      {"link.js", "sub/real.js", ""},     // a link to an existing file
      {"dangling.js", "sub/new.js", ""},  // a link to no file yet
      {"chain.js", "sub/real.js", ""},    // a link to a link
      {"out.js", "out.js", "hard.js"},    // one of two hard links
  };
  for (const Case& c : cases) {
    for (const char* name : {"link.js", "dangling.js", "chain.js", "out.js", "hard.js",
                             "sub/real.js", "sub/new.js"})
      fs::remove(dir_ / name);
    writeFile(dir_ / "sub/real.js", "old\n");
    writeFile(dir_ / "out.js", "old\n");
    fs::create_hard_link(dir_ / "out.js", dir_ / "hard.js");
    fs::create_symlink("sub/real.js", dir_ / "link.js");
    fs::create_symlink("sub/new.js", dir_ / "dangling.js");
    fs::create_symlink("link.js", dir_ / "chain.js");
    RunResult r = run({"a.js", c.target});
    EXPECT_EQ(0, r.status) << c.target;
    EXPECT_EQ(kRule + progress("a.js", c.target) + kClean, afterBanner(r)) << c.target;
    EXPECT_EQ(result, readFile(dir_ / c.file)) << c.target;
    if (!c.other.empty()) {
      EXPECT_EQ("old\n", readFile(dir_ / c.other)) << c.target;
    }
    for (const char* link : {"link.js", "dangling.js", "chain.js"})
      EXPECT_TRUE(fs::is_symlink(dir_ / link)) << c.target << " " << link;
    EXPECT_EQ(std::vector<std::string>{}, leftovers()) << c.target;
  }
}

// A FIFO as the target is written in order and stays a FIFO.
TEST_F(BrevexTest, FifoTargetIsWrittenToItsReader) {
  if (windowsBinary()) GTEST_SKIP() << "FIFOs have no Windows counterpart";
  const std::string source = largeSource(std::size_t{1} << 20, 3);
  writeFile(dir_ / "a.js", source);
  EXPECT_EQ(0, run({"a.js", "want.js"}).status);
  const fs::path fifo = dir_ / "out.js";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string got;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  });
  RunResult r = run({"a.js", "out.js"});
  reader.join();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kRule + progress("a.js", "out.js") + kClean, afterBanner(r));
  EXPECT_TRUE(readFile(dir_ / "want.js") == got) << got.size();
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The file standard output goes to, named as the target, takes the result
// alone through standard output; the console goes to standard error.
TEST_F(BrevexTest, TargetThatIsStandardOutput) {
  const std::string result = "\"use strict\";\na();\n";
  writeFile(dir_ / "a.js", "\"use strict\";\n  a();\n");
  if (windowsBinary()) GTEST_SKIP() << "Wine does not show a redirected file as the same file";
  struct Case {
    std::string target;
    bool append;  // ">>" rather than ">"
  };
  const std::vector<Case> cases = {
      {"/dev/stdout", false},
      {"/dev/stdout", true},
      {"/proc/self/fd/1", false},
      {"out.js", false},
      {"out.js", true},
  };
  for (const Case& c : cases) {
    const std::string before = "log\n";
    writeFile(dir_ / "out.js", before);
    Launch launch;
    launch.output = dir_ / "out.js";
    launch.append = c.append;
    launch.consoleOnStderr = true;
    RunResult r = run({"a.js", c.target}, launch);
    const std::string shown = c.target + (c.append ? " >>" : " >");
    EXPECT_EQ(0, r.status) << shown;
    EXPECT_EQ(kRule + progress("a.js", c.target) + kClean, afterBanner({0, 0, r.err, ""}))
        << shown;
    EXPECT_EQ((c.append ? before : "") + result, readFile(dir_ / "out.js")) << shown;
    EXPECT_EQ(std::vector<std::string>{}, leftovers()) << shown;
  }
}

// Among the targets of --outdir, the one standard output goes to takes its
// result alone, through standard output: the console and the JSON report
// go to standard error, and the other targets are written as ever.
TEST_F(BrevexTest, OutdirTargetThatIsStandardOutput) {
  if (windowsBinary()) GTEST_SKIP() << "Wine does not show a redirected file as the same file";
  writeFile(dir_ / "a.js", "\"use strict\";\n  a();\n");
  writeFile(dir_ / "b.js", "\"use strict\";\n  b();\n");
  fs::create_directory(dir_ / "dist");
  for (bool json : {false, true}) {
    writeFile(dir_ / "dist/a.js", "log\n");
    Launch launch;
    launch.output = dir_ / "dist/a.js";
    launch.consoleOnStderr = true;
    std::vector<std::string> args{"--outdir", "dist", "a.js", "b.js"};
    if (json) args.insert(args.begin(), "--report=json");
    RunResult r = run(args, launch);
    EXPECT_EQ(0, r.status) << json;
    EXPECT_EQ("\"use strict\";\na();\n", readFile(dir_ / "dist/a.js")) << json;
    EXPECT_EQ("\"use strict\";\nb();\n", readFile(dir_ / "dist/b.js")) << json;
    if (json) {
      EXPECT_NE(std::string::npos, r.err.find("\"source\": \"b.js\"")) << r.err;
    } else {
      EXPECT_EQ(kRule + progress("a.js", "dist/a.js") + kClean + progress("b.js", "dist/b.js") +
                    kClean,
                afterBanner({0, 0, r.err, ""}));
    }
    EXPECT_EQ(std::vector<std::string>{}, leftovers()) << json;
  }
}

// Standard output and standard error sent to one file ("> log 2>&1"): each
// reason comes right after its failure line, in the order of the files.
TEST_F(BrevexTest, ConsoleAndReasonsInOneFileKeepTheirOrder) {
  writeFile(dir_ / "a.js", "\"use strict\";\n  a();\n");
  Launch together;
  together.errorToOutput = true;
  const std::string missing = reason("cannot open 'none.js': No such file or directory");
  struct Case {
    std::vector<std::string> args;
    std::string console;  // after the rule
  };
  const std::vector<Case> cases = {
      {{"none.js", "x.js"}, progress("none.js", "x.js") + "Error opening input file!\n" + missing},
      {{"--outdir", "o", "a.js", "none.js", "./a.js"},
       progress("a.js", "o/a.js") + kClean + progress("none.js", "o/none.js") +
           "Error opening input file!\n" + missing + progress("./a.js", "o/a.js") + kClean},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args, together);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(kRule + comparableReasons(c.console), comparableReasons(afterBanner(r)))
        << ::testing::PrintToString(c.args);
  }
}

// Console output that cannot be written fails the run; the target is still
// written whole.
TEST_F(BrevexTest, FailedConsoleFailsTheRun) {
  if (windowsBinary()) GTEST_SKIP() << "no closed, full or broken console under Wine";
  writeFile(dir_ / "a.js", "\"use strict\";\n  a();\n");
  int broken[2];
  ASSERT_EQ(0, pipe(broken));
  close(broken[0]);
  Launch closed, full, pipe;
  closed.closeOutput = true;
  full.output = "/dev/full";
  pipe.outputFd = broken[1];
  pipe.ignorePipeSignal = true;
  for (const Launch& launch : {closed, full, pipe}) {
    fs::remove(dir_ / "out.js");
    RunResult r = run({"a.js", "out.js"}, launch);
    EXPECT_EQ(1, r.status) << launch.output << launch.outputFd;
    EXPECT_EQ("\"use strict\";\na();\n", readFile(dir_ / "out.js")) << launch.outputFd;
  }
  close(broken[1]);
  // With nothing to print, a closed standard output fails nothing: the
  // stand-in the run puts there is not taken for /dev/null, the target.
  EXPECT_EQ(0, run({"-q", "a.js", "/dev/null"}, closed).status);
}

// A reader that goes away early ("brevex --outdir out *.js | head -1")
// ends the run by SIGPIPE, as it ends any tool in a pipe, and the files
// being written when it did leave no temporary file behind.
TEST_F(BrevexTest, BrokenPipeLeavesNoTemporaryFile) {
  if (windowsBinary()) GTEST_SKIP() << "no SIGPIPE on Windows";
  if (!kRunner.empty()) GTEST_SKIP() << "a runner reports on the threads a signal ends";
  // Enough files that the console is written while files are still being
  // written: it goes out in parts of a few kilobytes.
  std::string source;
  while (source.size() < 30000) source += "  const a = 1; // note\n  draw(x, y);\n";
  std::vector<std::string> args{"--outdir", "out"};
  for (int i = 0; i < 1000; ++i) {
    writeFile(dir_ / numbered("b", i), source);
    args.push_back(numbered("b", i));
  }
  int piped[2];
  ASSERT_EQ(0, pipe2(piped, O_CLOEXEC));
  Launch launch;
  launch.outputFd = piped[1];
  const pid_t pid = start(args, launch);
  close(piped[1]);
  char first = 0;
  EXPECT_EQ(1, read(piped[0], &first, 1));
  close(piped[0]);
  const RunResult r = finish(pid, launch);
  EXPECT_EQ(SIGPIPE, r.signal) << r.status;
  EXPECT_EQ(std::vector<std::string>{}, leftovers());
}

// Memory far below what the run needs: one clear line, status 1, and the
// target as it was.
TEST_F(BrevexTest, OutOfMemoryIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
#endif
  if (windowsBinary() || !kRunner.empty())
    GTEST_SKIP() << "the limit would hold the runner too";
  // One line: the pass must hold it whole, whatever it keeps of the result.
  writeFile(dir_ / "a.js", std::string(std::size_t{64} << 20, 'x'));
  writeFile(dir_ / "b.js", "\"use strict\";\n  b();\n");
  Launch limited;
  limited.addressLimit = std::size_t{32} << 20;
  // Alone, or among files of a folder: only that file fails, at its turn.
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::string console;  // after the rule
  };
  const std::vector<Case> cases = {
      {{"a.js", "out.js"}, "out.js", progress("a.js", "out.js") + "Out of memory!\n"},
      // The map's thread may run out first: the run ends the same way.
      {{"--source-map", "a.js", "mapped.js"}, "mapped.js",
       progress("a.js", "mapped.js") + "Out of memory!\n"},
      {{"--outdir", "dist", "b.js", "a.js", "./b.js"}, "dist/a.js",
       progress("b.js", "dist/b.js") + kClean + progress("a.js", "dist/a.js") +
           "Out of memory!\n" + progress("./b.js", "dist/b.js") + kClean},
  };
  fs::create_directory(dir_ / "dist");
  for (const Case& c : cases) {
    for (bool existed : {true, false}) {
      const std::string shown = c.target + (existed ? " existed" : " new");
      fs::remove(dir_ / c.target);
      const OldFile old = existed ? placeOldFile(dir_ / c.target, "old;\n") : OldFile{};
      RunResult r = run(c.args, limited);
      EXPECT_EQ(1, r.status) << shown;
      EXPECT_EQ(kRule + c.console, afterBanner(r)) << shown;
      EXPECT_EQ(reason("out of memory"), r.err) << shown;
      if (existed) {
        EXPECT_TRUE(untouched(dir_ / c.target, old)) << shown;
      } else {
        EXPECT_FALSE(fs::exists(dir_ / c.target)) << shown;
      }
      EXPECT_FALSE(fs::exists(dir_ / (c.target + ".map"))) << shown;
      EXPECT_EQ(std::vector<std::string>{}, leftovers()) << shown;
    }
  }
  EXPECT_EQ("\"use strict\";\nb();\n", readFile(dir_ / "dist/b.js"));
}

// Permissions as an ordinary user sees them: a write-only target is
// replaced and stays write-only, a read-only one is refused, and in a folder

// Blocks nested a million deep, with a function inside the deepest: the
// health check keeps names for the blocks that declare some, so the run
// fits in the same small memory as any other.
TEST_F(BrevexTest, DeepBlocksRunInSmallMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
#endif
  if (windowsBinary() || !kRunner.empty())
    GTEST_SKIP() << "the limit would hold the runner too";
  std::string source = "\"use strict\";\nfunction f() {}\n";
  for (int i = 0; i < 1000000; ++i) source += "{\n";
  source += "function f() {}\nfunction f() {}\n";
  writeFile(dir_ / "a.js", source);
  Launch limited;
  limited.addressLimit = std::size_t{32} << 20;
  const RunResult r = run({"a.js", "out.js"}, limited);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kRule + progress("a.js", "out.js") + kReportHead + "* Duplicate function(s):\n\tf\n",
            afterBanner(r));
  // Compared whole, not shown: a million lines.
  EXPECT_TRUE(source == readFile(dir_ / "out.js"));
}
// that takes no new file a writable target is written in place.
TEST_F(BrevexTest, PermissionsAsTheTargetsOwner) {
  if (windowsBinary()) GTEST_SKIP() << "permission bits have no Windows counterpart";
  const uid_t user = geteuid() == 0 ? 65534 : 0;  // nobody, when the test is root
  if (user != 0) {
    const pid_t probe = fork();
    if (probe == 0) {
      if (setgid(user) != 0 || setuid(user) != 0) _exit(1);
      _exit(access(kBinary.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      GTEST_SKIP() << "cannot run the tool as an ordinary user";
  }
  const std::string result = "\"use strict\";\na();\n";
  writeFile(dir_ / "a.js", "\"use strict\";\n  a();\n");
  chmod(dir_.c_str(), 0755);
  const fs::path own = dir_ / "own";
  struct Case {
    mode_t folder;
    mode_t target;
    int status;
    std::string message;  // before the report
    std::string after;    // what the target holds
    std::string err;
  };
  const std::vector<Case> cases = {
      {0755, 0200, 0, "", result, ""},
      {0755, 0444, 1, "Error creating output file!\n", "old\n",
       reason("cannot create 'own/out.js': Permission denied")},
      {0555, 0644, 0, "", result, ""},
  };
  Launch launch;
  launch.user = user;
  for (const Case& c : cases) {
    fs::create_directory(own);
    chmod(own.c_str(), 0755);
    writeFile(own / "out.js", "old\n");
    chmod((own / "out.js").c_str(), c.target);
    chmod(own.c_str(), c.folder);
    if (user != 0) {
      ASSERT_EQ(0, chown(own.c_str(), user, user));
      ASSERT_EQ(0, chown((own / "out.js").c_str(), user, user));
    }
    RunResult r = run({"a.js", "own/out.js"}, launch);
    EXPECT_EQ(c.status, r.status) << c.target;
    EXPECT_EQ(c.err, r.err) << c.target;
    EXPECT_EQ(kRule + progress("a.js", "own/out.js") + c.message + kClean, afterBanner(r))
        << c.target;
    struct stat info {};
    ASSERT_EQ(0, stat((own / "out.js").c_str(), &info));
    EXPECT_EQ(c.target, info.st_mode & 07777) << c.target;
    EXPECT_EQ(user != 0 ? user : geteuid(), info.st_uid) << c.target;
    chmod(own.c_str(), 0755);
    chmod((own / "out.js").c_str(), 0644);
    EXPECT_EQ(c.after, readFile(own / "out.js")) << c.target;
    EXPECT_EQ(std::vector<std::string>{}, leftovers()) << c.target;
    fs::remove_all(own);
  }
  // An --outdir folder that may not be made is named with the reason.
  fs::create_directory(own);
  chmod(own.c_str(), 0555);
  if (user != 0) {
    ASSERT_EQ(0, chown(own.c_str(), user, user));
  }
  RunResult r = run({"--outdir", "own/sub", "a.js"}, launch);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kRule + "Error creating output file!\n", afterBanner(r));
  EXPECT_EQ(reason("cannot create 'own/sub': Permission denied"), r.err);
  chmod(own.c_str(), 0755);
  fs::remove_all(own);
}

// The files in the scratch folder, with their bytes, to show that a run
// touched none.
std::vector<std::pair<std::string, std::string>> filesIn(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).generic_string();
    if (name.starts_with(".std")) continue;
    files.emplace_back(name, entry.is_regular_file() ? readFile(entry.path()) : "(folder)");
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(BrevexTest, HelpAndVersion) {
  const RunResult banner = run({});
  const std::string version = banner.out.substr(7, banner.out.find(' ', 7) - 7);
  for (const std::string flag : {"-V", "--version"}) {
    RunResult r = run({flag});
    EXPECT_EQ(0, r.status) << flag;
    EXPECT_EQ("brevex " + version + "\n", r.out) << flag;
  }
  // The help names every option, and says what the tool drops and merges.
  const std::vector<std::string> mentions = {
      "-o FILE", "--outdir DIR", "--outbase DIR", "--source-map ", "--source-map=inline",
      "--report=json", "--report=text", "-q, --quiet", "-h, --help", "-V, --version",
      "\n  --  ", "./-name", "console.log", "const", "colours", "Exit status:", "\n  2  "};
  for (const std::string flag : {"-h", "--help"}) {
    RunResult r = run({flag, "ignored.js"});
    EXPECT_EQ(0, r.status) << flag;
    EXPECT_TRUE(r.out.starts_with("Usage: brevex [OPTION]... SOURCE [TARGET]\n")) << r.out;
    for (const std::string& mention : mentions)
      EXPECT_NE(std::string::npos, r.out.find(mention)) << flag << " " << mention;
    EXPECT_EQ("", r.err) << flag;
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A command line that cannot be run: one line on standard error, status 2,
// and no file opened, created or changed.
TEST_F(BrevexTest, CommandLineFaultsTouchNoFile) {
  writeFile(dir_ / "a.js", "a();\n");
  writeFile(dir_ / "compiled.js", "old\n");
  const auto before = filesIn(dir_);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--bogus", "a.js"}, "unknown option '--bogus'"},
      {{"a.js", "-x"}, "unknown option '-x'"},
      {{"a.js", "-o"}, "option '-o' needs an argument"},
      {{"--outdir", "a.js"}, "no source file given"},
      {{"--report=xml", "a.js"}, "invalid value 'xml' for '--report' (json or text)"},
      {{"--source-map=x", "a.js"}, "invalid value 'x' for '--source-map' (only 'inline')"},
      // Read as names, "inline" would be the source and a.js the target.
      {{"--source-map", "inline", "a.js"},
       "'--source-map inline' names a file 'inline'; write '--source-map=inline' "
       "(or './inline' for the file)"},
      {{"-q"}, "no source file given"},
      {{"-q", "a.js", "b.js", "c.js"},
       "more than one source given; use '--outdir DIR' for several"},
      {{"-o", "x.js", "a.js", "b.js"},
       "the target is named twice: by '-o' and by a second file"},
      {{"--source-map", "a.js", "-"},
       "a result on standard output takes '--source-map=inline' only"},
      {{"--outbase", "d", "a.js"}, "'--outbase' needs '--outdir'"},
      {{"--outdir", "d", "-"}, "'-' cannot be used with '--outdir'"},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    RunResult r = run(c.args);
    EXPECT_EQ(2, r.status) << shown;
    EXPECT_EQ("", r.out) << shown;
    EXPECT_EQ(reason(c.message + " (see 'brevex --help')"), r.err) << shown;
    EXPECT_EQ(before, filesIn(dir_)) << shown;
  }
}

// Options anywhere among the names; "--" and "./" for names that begin
// with "-".
TEST_F(BrevexTest, OptionsNameTheTarget) {
  writeFile(dir_ / "a.js", "\"use strict\";\n  a(); // call\n");
  writeFile(dir_ / "-a.js", "\"use strict\";\n  a(); // call\n");
  struct Case {
    std::vector<std::string> args;
    std::string source;  // as the progress line shows it
    std::string target;
  };
  const std::vector<Case> cases = {
      {{"-o", "out.js", "a.js"}, "a.js", "out.js"},
      {{"a.js", "-o", "out.js"}, "a.js", "out.js"},
      {{"--", "a.js", "out.js"}, "a.js", "out.js"},
      {{"--", "-a.js", "-out.js"}, "-a.js", "-out.js"},
      {{"./-a.js", "./-out.js"}, "./-a.js", "./-out.js"},
      {{"-o", "-out.js", "./-a.js"}, "./-a.js", "-out.js"},
      {{"--report=text", "a.js"}, "a.js", "compiled.js"},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    fs::remove(dir_ / c.target);
    RunResult r = run(c.args);
    EXPECT_EQ(0, r.status) << shown;
    EXPECT_EQ(kRule + progress(c.source, c.target) + kClean, afterBanner(r)) << shown;
    EXPECT_EQ("", r.err) << shown;
    EXPECT_EQ("\"use strict\";\na();\n", readFile(dir_ / c.target)) << shown;
  }
}

// Quiet runs print failures only, as a run without -q prints them.
TEST_F(BrevexTest, QuietPrintsFailuresOnly) {
  writeFile(dir_ / "a.js", "var a = 1;\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-q", "a.js", "out.js"}, 0, "", ""},
      {{"a.js", "--quiet"}, 0, "", ""},
      {{"-q", "missing.js", "out.js"}, 1, "Error opening input file!\n",
       reason("cannot open 'missing.js': No such file or directory")},
      {{"-q", "a.js", "a.js"}, 1, kAbort, reason("'a.js' and 'a.js' are the same file")},
      {{"-q", "a.js", "no/out.js"}, 1, "Error creating output file!\n",
       reason("cannot create 'no/out.js': No such file or directory")},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    RunResult r = run(c.args);
    EXPECT_EQ(c.status, r.status) << shown;
    EXPECT_EQ(c.out, r.out) << shown;
    EXPECT_EQ(comparableReasons(c.err), comparableReasons(r.err)) << shown;
  }
  EXPECT_EQ("var a = 1;\n", readFile(dir_ / "out.js"));
  EXPECT_EQ("var a = 1;\n", readFile(dir_ / "compiled.js"));
}

// "-" reads standard input and writes standard output; with the result on
// standard output, the console goes to standard error.
TEST_F(BrevexTest, DashIsStandardInputOrOutput) {
  const std::string result = "\"use strict\";\nconst a = 1,b = 2;\n";
  writeFile(dir_ / "in.js", "\"use strict\";\n  const a = 1;\n// c\nconst b = 2;\n");
  writeFile(dir_ / "a.js", readFile(dir_ / "in.js"));
  struct Case {
    std::vector<std::string> args;
    std::string source, target;  // as the progress lines show them
    bool quiet;
  };
  const std::vector<Case> cases = {
      {{"-", "out.js"}, "-", "out.js", false},
      {{"-"}, "-", "compiled.js", false},
      {{"a.js", "-"}, "a.js", "-", false},
      {{"-", "-"}, "-", "-", false},
      {{"a.js", "-o", "-"}, "a.js", "-", false},
      {{"-q", "-", "-"}, "-", "-", true},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    fs::remove(dir_ / "out.js");
    fs::remove(dir_ / "compiled.js");
    Launch launch;
    launch.input = "in.js";
    const bool toOutput = c.target == "-";
    launch.consoleOnStderr = toOutput;
    RunResult r = run(c.args, launch);
    EXPECT_EQ(0, r.status) << shown;
    const std::string console = c.quiet ? "" : kRule + progress(c.source, c.target) + kClean;
    if (toOutput) {
      EXPECT_EQ(result, r.out) << shown;
      EXPECT_EQ(console, c.quiet ? r.err : afterBanner({0, 0, r.err, ""})) << shown;
    } else {
      EXPECT_EQ(console, afterBanner(r)) << shown;
      EXPECT_EQ("", r.err) << shown;
      EXPECT_EQ(result, readFile(dir_ / c.target)) << shown;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "-"));
}

// Several files into a folder: each under its path below the common base
// (or --outbase), one report each in the order given, every file tried and
// status 1 when one failed.
TEST_F(BrevexTest, SeveralFilesIntoAFolder) {
  fs::create_directories(dir_ / "src/lib");
  writeFile(dir_ / "src/a.js", "\"use strict\";\n  a();\n");
  writeFile(dir_ / "src/lib/b.js", "var b = 1;\n");
  writeFile(dir_ / "src/c.js", "\"use strict\";\n// c\nc();\n");
  const std::string bReport = kReportHead +
      "* Missing 'use strict' at the top of file.\n"
      "* 'var' found, consider using 'let' or 'const' instead. \n";
  RunResult r = run({"--outdir", "out", "src/a.js", "src/lib/b.js", "src/none.js", "src/c.js"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kRule + progress("src/a.js", "out/a.js") + kClean +
                progress("src/lib/b.js", "out/lib/b.js") + bReport +
                progress("src/none.js", "out/none.js") + "Error opening input file!\n" +
                progress("src/c.js", "out/c.js") + kClean,
            afterBanner(r));
  EXPECT_EQ(comparableReasons(reason("cannot open 'src/none.js': No such file or directory")),
            comparableReasons(r.err));
  EXPECT_EQ("\"use strict\";\na();\n", readFile(dir_ / "out/a.js"));
  EXPECT_EQ("var b = 1;\n", readFile(dir_ / "out/lib/b.js"));
  EXPECT_EQ("\"use strict\";\nc();\n", readFile(dir_ / "out/c.js"));
  EXPECT_FALSE(fs::exists(dir_ / "out/none.js"));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string console;  // after the rule
    std::string err;
    std::string target;   // a file that then holds a.js's result, if any
  };
  const std::vector<Case> cases = {
      {{"--outdir=o2", "--outbase=.", "src/a.js"}, 0, progress("src/a.js", "o2/src/a.js") + kClean,
       "", "o2/src/a.js"},
      {{"-q", "--outdir", "o3/", "src/a.js"}, 0, "", "", "o3/a.js"},
      {{"--outdir", "o4", "--outbase", "src/lib", "src/a.js", "src/lib/b.js"}, 1,
       "Error creating output file!\n" + progress("src/lib/b.js", "o4/b.js") + bReport,
       reason("'src/a.js' is not inside the --outbase folder 'src/lib'"), ""},
      // Every pair is guarded: a target that is its own source, or another.
      {{"--outdir", "src", "src/a.js", "src/c.js"}, 1, kAbort + kAbort,
       reason("'src/a.js' and 'src/a.js' are the same file") +
           reason("'src/c.js' and 'src/c.js' are the same file"), ""},
      {{"--outdir", "src/lib", "--outbase", "src", "src/b.js", "src/lib/b.js"}, 1,
       kAbort + progress("src/lib/b.js", "src/lib/lib/b.js") + bReport,
       reason("'src/lib/b.js' is one of the sources"), ""},
      // A target named as the folder a later target needs: the first file
      // is written before that folder could be made.
      {{"--outdir", "o5", "src/a.js", "src/a.js/none.js"}, 1,
       progress("src/a.js", "o5/a.js") + kClean +
           progress("src/a.js/none.js", "o5/a.js/none.js") + "Error opening input file!\n",
       "", "o5/a.js"},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.args);
    RunResult out = run(c.args);
    EXPECT_EQ(c.status, out.status) << shown;
    if (!c.console.empty()) {
      EXPECT_EQ(kRule + c.console, afterBanner(out)) << shown;
    }
    if (!c.err.empty()) {
      EXPECT_EQ(c.err, out.err) << shown;
    }
    if (!c.target.empty()) {
      EXPECT_EQ("\"use strict\";\na();\n", readFile(dir_ / c.target)) << shown;
    }
  }
  EXPECT_EQ("var b = 1;\n", readFile(dir_ / "src/lib/b.js"));
  EXPECT_EQ("\"use strict\";\n  a();\n", readFile(dir_ / "src/a.js"));

  // Another file whose name comes to the same target (through a link and
  // "..") fails rather than replace the first one's result; the same file
  // named twice is merely written twice.
  if (windowsBinary()) return;
  fs::create_directories(dir_ / "other/deep");
  writeFile(dir_ / "other/a.js", "otherA();\n");
  fs::create_directory_symlink("../other/deep", dir_ / "src/x");
  RunResult taken = run({"-q", "--outdir", "o6", "src/a.js", "src/x/../a.js", "src/a.js"});
  EXPECT_EQ(1, taken.status);
  EXPECT_EQ("Error creating output file!\n", taken.out);
  EXPECT_EQ(reason("'o6/a.js' is the target of another source too"), taken.err);
  EXPECT_EQ("\"use strict\";\na();\n", readFile(dir_ / "o6/a.js"));

  // A target or map that is a link to another source is that source.
  const std::string c = readFile(dir_ / "src/c.js");
  fs::create_directories(dir_ / "o7");
  fs::create_symlink("../src/c.js", dir_ / "o7/a.js");
  fs::create_symlink("../src/c.js", dir_ / "o7/c.js.map");
  RunResult linked = run({"-q", "--outdir", "o7", "src/a.js", "src/c.js"});
  EXPECT_EQ(1, linked.status);
  EXPECT_EQ(kAbort, linked.out);
  EXPECT_EQ(reason("'o7/a.js' is one of the sources"), linked.err);
  linked = run({"-q", "--source-map", "--outdir", "o7", "src/c.js", "src/a.js"});
  EXPECT_EQ(1, linked.status);
  EXPECT_EQ(reason("'src/c.js' and 'o7/c.js.map' are the same file") +
                reason("'o7/a.js' is one of the sources"),
            linked.err);
  EXPECT_EQ(c, readFile(dir_ / "src/c.js"));

  // A source named as another one's map; one missing file named twice.
  fs::create_directories(dir_ / "m");
  writeFile(dir_ / "m/a.js", "var a = 1;\n");
  writeFile(dir_ / "m/a.js.map", "let m = 2;\n");
  RunResult mapTaken = run({"-q", "--source-map", "--outdir", "o8", "m/a.js", "m/a.js.map"});
  EXPECT_EQ(1, mapTaken.status);
  EXPECT_EQ("Error creating output file!\n", mapTaken.out);
  EXPECT_EQ(reason("'o8/a.js.map' is the target of another source too"), mapTaken.err);
  RunResult missing = run({"-q", "--outdir", "o9", "m/zz.js", "./m/zz.js"});
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("Error opening input file!\nError opening input file!\n", missing.out);
}

// Dozens of files, the first large enough that later ones finish before it,
// with failures among them: the console still reads file by file in the
// order given, with and without -q, and every file is tried.
TEST_F(BrevexTest, ManyFilesIntoAFolderReadInTheOrderGiven) {
  constexpr int kFiles = 40;
  constexpr int kMissing = 9, kFolderTarget = 20, kFolderSource = 33, kBlocked = 37;
  const std::string varReport = kReportHead +
      "* Missing 'use strict' at the top of file.\n"
      "* 'var' found, consider using 'let' or 'const' instead. \n";
  fs::create_directories(dir_ / "src/blocked");
  writeFile(dir_ / "src/s0.js", largeSource(std::size_t{8} << 20, 0));
  RunResult alone = run({"src/s0.js", "big.js"});
  ASSERT_EQ(0, alone.status);
  const std::string bigReport =
      afterBanner(alone).substr((kRule + progress("src/s0.js", "big.js")).size());
  fs::create_directories(dir_ / "out/s20.js");
  writeFile(dir_ / "out/blocked", "");  // where a target's folder should be
  std::vector<std::string> args = {"--outdir", "out"};
  std::string console, failures, err;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = i == kBlocked ? "blocked/b.js" : numbered("s", i);
    const std::string source = "src/" + name, target = "out/" + name;
    const std::string report = i == 0 ? bigReport : i % 2 == 0 ? kClean : varReport;
    if (i > 0 && i != kMissing && i != kFolderSource)
      writeFile(dir_ / source, i % 2 == 0 ? "\"use strict\";\n  let v = 1;\n" : "var v = 1;\n");
    if (i == kFolderSource) fs::create_directory(dir_ / source);
    args.push_back(source);
    console += progress(source, target);
    std::string failure;
    if (i == kMissing || i == kFolderSource) {
      failure = "Error opening input file!\n";
      err += reason("cannot open '" + source + "': " +
                    (i == kMissing ? "No such file or directory" : "Is a directory"));
    } else if (i == kFolderTarget || i == kBlocked) {
      failure = "Error creating output file!\n";
      err += reason("cannot create '" + target + "': " +
                    (i == kBlocked ? "Not a directory" : "Is a directory"));
    }
    console += failure + (i == kMissing || i == kFolderSource ? "" : report);
    failures += failure;
  }
  for (const bool quiet : {false, true}) {
    std::vector<std::string> line = args;
    if (quiet) line.insert(line.begin(), "-q");
    RunResult r = run(line);
    EXPECT_EQ(1, r.status) << quiet;
    if (quiet) {
      EXPECT_EQ(failures, r.out);
    } else {
      EXPECT_EQ(kRule + console, afterBanner(r));
    }
    EXPECT_EQ(comparableReasons(err), comparableReasons(r.err)) << quiet;
  }
  EXPECT_EQ(readFile(dir_ / "big.js"), readFile(dir_ / "out/s0.js"));
  for (int i = 1; i < kFiles; ++i) {
    if (i == kMissing || i == kFolderSource || i == kFolderTarget || i == kBlocked) continue;
    EXPECT_EQ(i % 2 == 0 ? "\"use strict\";\nlet v = 1;\n" : "var v = 1;\n",
              readFile(dir_ / "out" / numbered("s", i))) << i;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out" / numbered("s", kMissing)));
  EXPECT_TRUE(fs::is_empty(dir_ / "out/s20.js"));
  EXPECT_EQ(std::vector<std::string>{}, leftovers());
}

// The health check as JSON: alone on standard output, or on standard error
// when the result goes to standard output; one entry per file.
TEST_F(BrevexTest, JsonReport) {
  writeFile(dir_ / "a.js", "\"use strict\";\nfunction f() {}\n// c\nfunction f() {}\n");
  writeFile(dir_ / "b.js", "var b;\n");
  const std::string a =
      "{\"source\": \"a.js\", \"target\": \"out.js\", \"bytesIn\": 51, \"bytesOut\": 46, "
      "\"error\": null, \"findings\": [{\"kind\": \"duplicate-function\", \"name\": \"f\", "
      "\"line\": 4}]}";
  RunResult r = run({"--report=json", "a.js", "out.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("{\"files\": [\n  " + a + "\n]}\n", r.out);
  EXPECT_EQ("", r.err);

  Launch launch;
  launch.consoleOnStderr = true;
  r = run({"--report", "json", "a.js", "-"}, launch);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("\"use strict\";\nfunction f() {}\nfunction f() {}\n", r.out);
  EXPECT_NE(std::string::npos, r.err.find("\"target\": \"-\"")) << r.err;
  EXPECT_TRUE(r.err.starts_with("{\"files\": [")) << r.err;

  r = run({"--report=json", "--outdir", "out", "b.js", "none.js"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "{\"files\": [\n"
      "  {\"source\": \"b.js\", \"target\": \"out/b.js\", \"bytesIn\": 7, \"bytesOut\": 7, "
      "\"error\": null, \"findings\": [{\"kind\": \"missing-strict\", \"name\": null, "
      "\"line\": 1}, {\"kind\": \"var\", \"name\": null, \"line\": 1}]},\n"
      "  {\"source\": \"none.js\", \"target\": \"out/none.js\", \"bytesIn\": 0, "
      "\"bytesOut\": 0, \"error\": \"cannot open 'none.js': No such file or directory\", "
      "\"findings\": null}\n"
      "]}\n",
      linuxCause(r.out, "cannot open 'none.js': ", "No such file or directory"));

  // A result that could not be put in place counts no byte out.
  r = run({"--report=json", "b.js", "no/out.js"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("\"bytesIn\": 7, \"bytesOut\": 0, \"error\": \"cannot create"))
      << r.out;
}

// A source map beside the target, or inline; one that cannot be written
// leaves the target as it was. Its segments are checked word by word by the
// source map test, which reads it with a standard consumer.
TEST_F(BrevexTest, SourceMaps) {
  const std::string source = "\"use strict\";\n  const a = 1;\nconst b = 2;\n";
  const std::string result = "\"use strict\";\nconst a = 1,b = 2;\n";
  writeFile(dir_ / "a.js", source);
  fs::create_directory(dir_ / "dist");
  RunResult r = run({"--source-map", "a.js", "dist/out.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kRule + progress("a.js", "dist/out.js") + kClean, afterBanner(r));
  EXPECT_EQ(result + "//# sourceMappingURL=out.js.map\n", readFile(dir_ / "dist/out.js"));
  const std::string map = readFile(dir_ / "dist/out.js.map");
  const std::string wantedMap =
      "{\"version\":3,\"file\":\"out.js\",\"sources\":[\"../a.js\"],"
      "\"sourcesContent\":[\"\\\"use strict\\\";\\n  const a = 1;\\nconst b = 2;\\n\"],"
      "\"names\":[],\"mappings\":\"AAAA,CAAC,IAAI;AACH,MAAM,MACF\"}\n";
  EXPECT_EQ(wantedMap, map);

  // The source's text goes into the map a read at a time: reads that end
  // inside UTF-8 sequences, valid or not, still give the whole text's
  // escape (an invalid byte is U+FFFD). The first read ends at 64 KiB.
  const std::string unit = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\\\n";
  const std::string escapedUnit = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\\"\\\\\\n";
  std::string longSource, longEscape;
  for (int i = 0; i < 60000; ++i) {
    longSource += unit;
    longEscape += escapedUnit;
  }
  const std::string xs(65535, 'x');
  const std::string bad = "\\ufffd";
  struct Text {
    const char* name;
    std::string source, escape;
  };
  const std::vector<Text> texts = {
      {"every kind of sequence, cut anywhere", longSource, longEscape},
      {"a sequence across the first read's end", xs + "\xE2\x82\xAC;", xs + "\xE2\x82\xAC;"},
      {"a lead byte ending the first read, then ASCII", xs + "\xE2" "yz", xs + bad + "yz"},
      {"continuation bytes opening the second read", xs + "x\x80\x80" "a", xs + "x" + bad + bad + "a"},
      {"a sequence cut by the source's end", xs + "\xF0\x9F", xs + bad + bad},
  };
  for (const Text& t : texts) {
    writeFile(dir_ / "long.js", t.source);
    r = run({"-q", "--source-map", "long.js", "dist/long.js"});
    EXPECT_EQ(0, r.status) << t.name;
    const std::string longMap = readFile(dir_ / "dist/long.js.map");
    EXPECT_TRUE(longMap.find(",\"sourcesContent\":[\"" + t.escape + "\"],\"names\"") !=
                std::string::npos)
        << t.name;
  }

  // A source from a pipe has its map too.
  Launch piped;
  piped.input = "a.js";
  r = run({"-q", "--source-map", "-", "dist/out.js"}, piped);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(result + "//# sourceMappingURL=out.js.map\n", readFile(dir_ / "dist/out.js"));
  std::string pipedMap = wantedMap;
  pipedMap.replace(pipedMap.find("../a.js"), 7, "<stdin>");
  EXPECT_EQ(pipedMap, readFile(dir_ / "dist/out.js.map"));
  EXPECT_EQ(std::vector<std::string>{}, leftovers());

  // A target that is no regular file (a link to /dev/null) has its map made
  // from the whole texts: the same map.
  if (!windowsBinary()) {
    fs::create_symlink("/dev/null", dir_ / "dist/null.js");
    r = run({"-q", "--source-map", "a.js", "dist/null.js"});
    EXPECT_EQ(0, r.status);
    std::string nullMap = wantedMap;
    nullMap.replace(nullMap.find("out.js"), 6, "null.js");
    EXPECT_EQ(nullMap, readFile(dir_ / "dist/null.js.map"));
  }

  Launch launch;
  launch.input = "a.js";
  launch.consoleOnStderr = true;
  r = run({"-q", "--source-map=inline", "-", "-"}, launch);
  EXPECT_EQ(0, r.status);
  const std::string inlineStart =
      result + "//# sourceMappingURL=data:application/json;charset=utf-8;base64,";
  EXPECT_TRUE(r.out.starts_with(inlineStart)) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n") && r.out.find('\n', inlineStart.size()) == r.out.size() - 1);
  EXPECT_EQ("", r.err);

  // With --outdir each target has its map, which names its source from
  // where the map lies.
  fs::create_directories(dir_ / "src/ui");
  writeFile(dir_ / "src/ui/b.js", "let x = 1;\n");
  r = run({"-q", "--source-map", "--outdir", "out", "src/ui/b.js", "a.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("let x = 1;\n//# sourceMappingURL=b.js.map\n", readFile(dir_ / "out/src/ui/b.js"));
  EXPECT_TRUE(readFile(dir_ / "out/src/ui/b.js.map")
                  .starts_with("{\"version\":3,\"file\":\"b.js\",\"sources\":[\"../../../src/ui/b.js\"]"));
  EXPECT_TRUE(readFile(dir_ / "out/a.js.map")
                  .starts_with("{\"version\":3,\"file\":\"a.js\",\"sources\":[\"../a.js\"]"));

  // Both names are URLs: a space, "#" or "%" in a file name is escaped.
  writeFile(dir_ / "s p#%.js", "let y = 2;\n");
  r = run({"-q", "--source-map", "s p#%.js", "out/o #.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("let y = 2;\n//# sourceMappingURL=o%20%23.js.map\n", readFile(dir_ / "out/o #.js"));
  EXPECT_TRUE(readFile(dir_ / "out/o #.js.map")
                  .starts_with("{\"version\":3,\"file\":\"o #.js\","
                               "\"sources\":[\"../s%20p%23%25.js\"]"));
  // A ":" in a name's first part would read as a scheme ("c:").
  if (!windowsBinary()) {
    writeFile(dir_ / "c:d.js", "let z = 3;\n");
    r = run({"-q", "--source-map", "c:d.js", "e:f.js"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("let z = 3;\n//# sourceMappingURL=./e:f.js.map\n", readFile(dir_ / "e:f.js"));
    EXPECT_NE(std::string::npos, readFile(dir_ / "e:f.js.map").find("\"sources\":[\"./c:d.js\"]"));
  }

  // A map or a target that cannot be created leaves the other as it was:
  // a new map would no longer match the target that stays.
  struct Blocked {
    std::string folder;   // made where one of the two files should go
    std::string kept;     // the other file, which must stay as it was
    std::string target;
  };
  for (const Blocked& c : {Blocked{"keep.js.map", "keep.js", "keep.js"},
                           Blocked{"folder.js", "folder.js.map", "folder.js"}}) {
    fs::create_directory(dir_ / c.folder);
    const OldFile old = placeOldFile(dir_ / c.kept, "old\n");
    r = run({"--source-map", "a.js", c.target});
    EXPECT_EQ(1, r.status) << c.target;
    EXPECT_EQ(kRule + progress("a.js", c.target) + "Error creating output file!\n" + kClean,
              afterBanner(r))
        << c.target;
    std::string refused = "cannot create '";
    refused += c.folder;
    refused += "': Is a directory";
    EXPECT_EQ(comparableReasons(reason(refused)), comparableReasons(r.err)) << c.target;
    EXPECT_TRUE(untouched(dir_ / c.kept, old)) << c.target;
    EXPECT_EQ(std::vector<std::string>{}, leftovers()) << c.target;
  }
}

// Runs ended by a signal at many moments. Not run under valgrind, where a
// run is too slow for the moments to matter.
class BrevexInterruptTest : public BrevexTest {};

// A run to be ended, writing into `out`: one large file, one with its
// source map, or a dozen into a folder, written at once by several threads.
struct EndedRun {
  std::vector<std::string> args;
  std::vector<std::string> targets;
};

enum class EndedKind { File, Mapped, Folder };

EndedRun endedRun(EndedKind kind, const std::string& out) {
  if (kind == EndedKind::File) return {{"a.js", out + ".js"}, {out + ".js"}};
  if (kind == EndedKind::Mapped)
    return {{"--source-map", "a.js", out + ".js"}, {out + ".js", out + ".js.map"}};
  EndedRun run{{"--outdir", out}, {}};
  for (int i = 0; i < 12; ++i) {
    run.args.push_back(numbered("b", i));
    run.targets.push_back(out + "/" + numbered("b", i));
  }
  return run;
}

// Whatever moment a run is ended at, each target is either the old file,
// untouched, or the whole new result; only SIGKILL may leave a temporary
// file, and the other signals end the run with their own status.
TEST_F(BrevexInterruptTest, TargetIsOldOrWholeWhenARunIsEnded) {
  if (windowsBinary()) GTEST_SKIP() << "Linux signals";
  writeFile(dir_ / "a.js", largeSource(std::size_t{32} << 20, 7));
  for (int i = 0; i < 12; ++i)
    writeFile(dir_ / numbered("b", i), largeSource(std::size_t{3} << 20, i));
  for (const EndedKind kind : {EndedKind::File, EndedKind::Mapped, EndedKind::Folder}) {
    const bool folder = kind == EndedKind::Folder;
    // A map names its target: the whole result is made under the same name.
    const EndedRun wanted = endedRun(kind, kind == EndedKind::Mapped ? "out" : "want");
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(0, run(wanted.args).status) << folder;
    const auto whole = std::chrono::steady_clock::now() - begin;
    std::vector<std::string> want;
    for (const std::string& target : wanted.targets) want.push_back(readFile(dir_ / target));
    const EndedRun ended = endedRun(kind, "out");
    if (folder) fs::create_directory(dir_ / "out");
    constexpr int kMoments = 8;
    for (int number : {SIGKILL, SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      int stopped = 0;
      for (int moment = 0; moment <= kMoments; ++moment) {
        std::vector<OldFile> old;
        for (const std::string& target : ended.targets)
          old.push_back(placeOldFile(dir_ / target, "old;\n"));
        const pid_t pid = start(ended.args);
        std::this_thread::sleep_for(whole * moment / kMoments);
        kill(pid, number);
        RunResult r = finish(pid);
        const std::string shown = std::to_string(static_cast<int>(kind)) + ", "s + strsignal(number) +
                                  " at " + std::to_string(moment);
        if (r.signal != 0) {
          ++stopped;
          EXPECT_EQ(number, r.signal) << shown;
        } else {
          EXPECT_EQ(0, r.status) << shown;
        }
        std::size_t replaced = 0;
        for (std::size_t i = 0; i < ended.targets.size(); ++i) {
          const fs::path target = dir_ / ended.targets[i];
          const bool isNew = readFile(target) == want[i];
          replaced += isNew ? 1 : 0;
          EXPECT_TRUE(untouched(target, old[i]) || isNew) << shown << " " << ended.targets[i];
        }
        // A target and its map are replaced together, or neither is.
        if (kind == EndedKind::Mapped && number != SIGKILL) {
          EXPECT_TRUE(replaced == 0 || replaced == ended.targets.size()) << shown;
        }
        if (number == SIGKILL) {
          for (const auto& entry : fs::recursive_directory_iterator(dir_))
            if (entry.path().filename().string().find(".brevex-") != std::string::npos)
              fs::remove(entry.path());
        }
        EXPECT_EQ(std::vector<std::string>{}, leftovers()) << shown;
      }
      EXPECT_LT(0, stopped) << strsignal(number);
    }
  }
}

// Inputs large enough that a pass over a line or over the result that is
// repeated per byte, per line or per read would not finish. They run as a
// separate CTest label, "large".
class BrevexLargeTest : public BrevexTest {
 protected:
  // Writes `count` copies of `unit` between `head` and `tail`, a block at a
  // time, so that the test never holds the whole file.
  static void writeRepeated(const fs::path& path, const std::string& head,
                            const std::string& unit, std::size_t count,
                            const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    const std::string block = blockOf(unit);
    const std::size_t perBlock = block.size() / unit.size();
    for (std::size_t done = 0; done < count; done += perBlock) {
      const std::size_t n = std::min(perBlock, count - done);
      out.write(block.data(), static_cast<std::streamsize>(n * unit.size()));
    }
    out << tail;
  }

  // True when the file holds exactly what writeRepeated would write.
  static bool holdsRepeated(const fs::path& path, const std::string& head,
                            const std::string& unit, std::size_t count,
                            const std::string& tail) {
    std::ifstream in(path, std::ios::binary);
    std::string got;
    auto next = [&](std::size_t size) {
      got.resize(size);
      in.read(got.data(), static_cast<std::streamsize>(size));
      return static_cast<std::size_t>(in.gcount()) == size;
    };
    if (!next(head.size()) || got != head) return false;
    const std::string block = blockOf(unit);
    const std::size_t perBlock = block.size() / unit.size();
    for (std::size_t done = 0; done < count; done += perBlock) {
      const std::size_t size = std::min(perBlock, count - done) * unit.size();
      if (!next(size) || got.compare(0, size, block, 0, size) != 0) return false;
    }
    return next(tail.size()) && got == tail && in.peek() == EOF;
  }

  // About 1 MiB of whole copies of `unit`.
  static std::string blockOf(const std::string& unit) {
    std::string block;
    while (block.size() + unit.size() <= (std::size_t{1} << 20) || block.empty())
      block += unit;
    return block;
  }
};

// One line of 1 GiB full of strings, escapes, comment markers and "&&".
TEST_F(BrevexLargeTest, OneGibiByteLine) {
  // 32 bytes: every kind of string with an escaped quote and a "//" inside,
  // an escape in code, a closed block comment and " && ".
  const std::string unit = "&& \"q\\\"//\"+'\\''+`t`+/*//*/\\ xyz ";
  ASSERT_EQ(32u, unit.size());
  const std::size_t count = (std::size_t{1} << 30) / unit.size();
  writeRepeated(dir_ / "a.js", "if (a ", unit, count, "1) { // end\n");
  RunResult r = run({"a.js", "out.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kRule + progress("a.js", "out.js") + kReportHead +
                "* Missing 'use strict' at the top of file.\n",
            afterBanner(r));
  // Only the first " && " is squeezed, and the trailing comment goes.
  EXPECT_TRUE(holdsRepeated(dir_ / "out.js", "if (a&&" + unit.substr(3), unit, count - 1,
                            "1) {\n"));
}

// One line of four million comments, each before a keyword and a regular
// expression: what stands before each "/" is read back to the comment
// before it only.
TEST_F(BrevexLargeTest, CommentsBeforeRegularExpressionsOnOneLine) {
  const std::string unit = " /**/ in /b/";
  const std::size_t count = std::size_t{1} << 22;
  writeRepeated(dir_ / "a.js", "x = a", unit, count, ";\n");
  RunResult r = run({"a.js", "out.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(holdsRepeated(dir_ / "out.js", "x = a", unit, count, ";\n"));
}

// Ten million tiny lines that all merge: one line of five million braces and
// one declaration of five million names.
TEST_F(BrevexLargeTest, TenMillionTinyLines) {
  const std::size_t half = 5000000;
  writeRepeated(dir_ / "a.js", "", "}\n", half, "");
  {
    std::ofstream more(dir_ / "a.js", std::ios::binary | std::ios::app);
    for (std::size_t i = 0; i < half; ++i) more << "let a\r\n";
  }
  RunResult r = run({"a.js", "out.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kRule + progress("a.js", "out.js") + kReportHead +
                "* Missing 'use strict' at the top of file.\n",
            afterBanner(r));
  std::string want(half, '}');
  want += "\nlet a";
  for (std::size_t i = 1; i < half; ++i) want += ",a";
  want += ";\n";
  EXPECT_TRUE(want == readFile(dir_ / "out.js"));
}

// A source of 16 MiB or more is read ahead of the pass, in parts, and its
// result written behind it: lines, strings and comments cut by a part's end,
// and lines longer than a part, give the same result, report and map as a
// file run beside another in a folder, which is read and written in line.
TEST_F(BrevexLargeTest, ReadAheadAndWriteBehindGiveTheResultOfARunInLine) {
  const std::string mixed =
      "  const a = 1; // note\n"
      "let b = `t ${`in ${x}`}\n  kept  \n`\n"
      "console.log(a);\n"
      "if (a && b) { c(); }\n"
      "/* a comment\n   over lines */ d(/[/*`]/);\n"
      "}\n"
      "var s = 'x\\\n  y';\n"
      "ctx.fillStyle = '#ffffff';\n";
  std::string lines;
  while (lines.size() <= (std::size_t{16} << 20)) lines += mixed;
  // Exactly 64 bytes a line: parts end just after an LF.
  std::string even;
  while (even.size() <= (std::size_t{16} << 20)) even += "f(" + std::string(60, 'x') + ");\n";
  const std::string longLine = "const w = '" + std::string(100000, 'w') + "';\n";
  struct Case {
    std::string name;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"short lines of every kind", "\"use strict\";\n" + lines},
      {"lines that end where parts end", even},
      {"a line longer than the room before a part, across a part's end",
       lines.substr(0, (std::size_t{1} << 18) - 50000) + longLine + lines},
      {"one line of 3 MB, then more", "x = \"" + std::string(std::size_t{3} << 20, 'q') + "\"\n" +
                                          lines + "const last = 1"},
      {"a template over all the lines", "t = `\n" + lines + "`;\nconst z = 1;\n"},
      {"a comment never closed", "a();\n/* " + lines},
      {"no LF at the end", lines + "const end = 1"},
  };
  for (const Case& c : cases) {
    writeFile(dir_ / "a.js", c.source);
    writeFile(dir_ / "b.js", "b();\n");
    fs::remove_all(dir_ / "single");
    fs::remove_all(dir_ / "folder");
    fs::create_directory(dir_ / "single");
    RunResult single = run({"--source-map", "a.js", "single/a.js"});
    RunResult folder = run({"--source-map", "--outdir", "folder", "a.js", "b.js"});
    EXPECT_EQ(0, single.status) << c.name;
    EXPECT_EQ(0, folder.status) << c.name;
    // The folder's console holds a.js's report, then b.js's lines.
    const auto firstReport = [](const std::string& console) {
      const std::size_t from = console.find(kReportHead);
      return console.substr(from, console.find("Input:", from) - from);
    };
    EXPECT_EQ(firstReport(single.out), firstReport(folder.out)) << c.name;
    EXPECT_TRUE(readFile(dir_ / "folder/a.js") == readFile(dir_ / "single/a.js")) << c.name;
    EXPECT_TRUE(readFile(dir_ / "folder/a.js.map") == readFile(dir_ / "single/a.js.map"))
        << c.name;
  }
  // A write that fails part way, behind the pass, leaves the old target.
  if (windowsBinary()) return;
  Launch limited;
  limited.fileSizeLimit = std::size_t{1} << 20;
  const OldFile old = placeOldFile(dir_ / "single/a.js", "old;\n");
  RunResult r = run({"a.js", "single/a.js"}, limited);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(reason("cannot write 'single/a.js': File too large"), r.err);
  EXPECT_TRUE(untouched(dir_ / "single/a.js", old));
  EXPECT_EQ(std::vector<std::string>{}, leftovers());
}

}  // namespace
