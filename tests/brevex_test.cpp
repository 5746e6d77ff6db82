// Runs the built tool as a user would, in a scratch folder, and checks its
// console output, exit status and files byte for byte.
//
// The same tests check the Windows build under Wine: BREVEX_TEST_BINARY names
// the tool to run (brevex.exe) and BREVEX_TEST_RUNNER the program that runs
// it (wine64). The few cases that have no Windows counterpart are skipped.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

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
  int status = -1;
  std::string out;
  std::string err;
};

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

  // Runs brevex with `args` in the scratch folder.
  RunResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBinary};
    if (!kRunner.empty()) argv.insert(argv.begin(), kRunner);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    const fs::path outPath = dir_ / ".stdout", errPath = dir_ / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (spawned != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
  }

  // The console text after the banner line, which is checked on its own.
  static std::string afterBanner(const RunResult& r) {
    std::size_t lf = r.out.find('\n');
    return lf == std::string::npos ? r.out : r.out.substr(lf + 1);
  }

  // Runs `source` into a new and into an existing target, and checks that the
  // run stops with `message` before either is touched.
  void expectStopsBeforeTheTarget(const std::string& source,
                                  const std::string& message) {
    writeFile(dir_ / "keep.js", "old");
    for (const std::string target : {"new.js", "keep.js"}) {
      RunResult r = run({source, target});
      EXPECT_EQ(1, r.status) << source;
      EXPECT_EQ(kRule + progress(source, target) + message, afterBanner(r))
          << source;
      EXPECT_EQ("", r.err);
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
    EXPECT_EQ(1, r.status) << shown;
    EXPECT_EQ(kRule + kAbort, afterBanner(r)) << shown;
    EXPECT_EQ("", r.err) << shown;
    EXPECT_EQ(source, readFile(dir_ / "a.js")) << shown;
    EXPECT_EQ(source, readFile(dir_ / "compiled.js")) << shown;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.js"));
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

TEST_F(BrevexTest, TruncatesALongerTarget) {
  writeFile(dir_ / "a.js", "\"use strict\";\n");
  writeFile(dir_ / "out.js", std::string(10000, 'x'));
  RunResult r = run({"a.js", "out.js"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("\"use strict\";\n", readFile(dir_ / "out.js"));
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
  for (const std::string source : {"missing.js", "folder.js"}) {
    expectStopsBeforeTheTarget(source, "Error opening input file!\n");
  }
}

TEST_F(BrevexTest, SourceThatFailsToReadStopsBeforeTheTarget) {
  if (windowsBinary()) {
    GTEST_SKIP() << "no Windows file opens for reading and then fails to read";
  }
  // Reading a process's own memory at offset 0 fails after a good open.
  expectStopsBeforeTheTarget("/proc/self/mem", "Error reading input file!\n");
}

TEST_F(BrevexTest, TargetThatCannotBeCreatedStillGetsTheReport) {
  writeFile(dir_ / "a.js", "var a = 1;\n");
  fs::create_directory(dir_ / "folder.js");
  const std::string report = kReportHead +
      "* Missing 'use strict' at the top of file.\n"
      "* 'var' found, consider using 'let' or 'const' instead. \n";
  for (const std::string target : {"folder.js", "missing/out.js"}) {
    RunResult r = run({"a.js", target});
    EXPECT_EQ(1, r.status) << target;
    EXPECT_EQ(kRule + progress("a.js", target) + "Error creating output file!\n" + report,
              afterBanner(r)) << target;
    EXPECT_EQ("", r.err);
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(BrevexTest, FailedWriteIsReported) {
  if (windowsBinary()) GTEST_SKIP() << "/dev/full has no Windows counterpart";
  writeFile(dir_ / "a.js", "\"use strict\";\n" + std::string(100000, 'x') + "\n");
  RunResult r = run({"a.js", "/dev/full"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kRule + progress("a.js", "/dev/full") + "Error writing output file!\n" + kClean,
            afterBanner(r));
  EXPECT_EQ("", r.err);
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

}  // namespace
