// The advisory report over the target's lines: the strict-mode directive,
// "var" declarations and function names declared twice in one block.
#ifndef BREVEX_HEALTHCHECK_H_
#define BREVEX_HEALTHCHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The function names declared by one open block, in an open-address table
// whose keys are copied in, so that the result they came from may be
// written out and dropped.
struct NameTable {
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t offset = 0;  // of the name in `bytes`
    std::uint32_t size = 0;
    bool used = false;
  };
  std::vector<Slot> slots;
  std::size_t used = 0;
  std::string bytes;
};

// The function names of the open blocks that declared any, outermost
// first. A block that closes forgets its names: memory follows the blocks
// that hold names, not the source or how deeply its blocks nest.
struct FunctionNames {
  struct Block {
    std::uint32_t depth = 0;
    NameTable names;
  };
  // The open blocks are the first `open`; those after them are kept,
  // cleared, for their tables to be used again.
  std::vector<Block> blocks;
  std::size_t open = 0;
};

// One finding of the report, for a report a program reads.
struct Finding {
  enum class Kind { MissingStrict, Var, DuplicateFunction };
  Kind kind;
  std::string name;   // the function's name, for DuplicateFunction
  std::size_t line;   // the line of the source (from 1) that causes it
};

// What the report is made from, noted line by line as the result is
// written: its first line, whether the source is an ES module, and the
// "var" and duplicate findings so far, in the order of their lines.
struct HealthCheck {
  std::string firstLine;  // up to the first 14 bytes of the result
  bool firstLineKnown = false;
  bool isModule = false;
  bool varReported = false;
  bool duplicateHeaderShown = false;
  std::string findings;
  std::vector<Finding> found;  // the same findings, for a program to read
  FunctionNames names;
};

// Notes `bytes` of the result, in order from its start, until 14 are known
// or the result is `complete`: enough to tell whether its first line is
// the "use strict" directive.
void noteResultStart(HealthCheck& check, std::string_view bytes, bool complete);

// The words that begin the lines noteLine looks at.
inline constexpr std::string_view kFunctionWord = "function ";
inline constexpr std::string_view kVarWord = "var ";
inline constexpr std::string_view kImportWord = "import";
inline constexpr std::string_view kExportWord = "export";

// For each first byte of those words, its second byte; 0 for other bytes.
struct NotedStarts {
  char second[256] = {};
  constexpr NotedStarts() {
    for (std::string_view word : {kFunctionWord, kVarWord, kImportWord, kExportWord})
      second[static_cast<unsigned char>(word[0])] = word[1];
  }
};
inline constexpr NotedStarts kNotedStarts;

// True for the first bytes of lines that noteLine must see.
constexpr bool isNotedStart(char c) {
  return kNotedStarts.second[static_cast<unsigned char>(c)] != 0;
}

// A quick test before noteLine: false for most lines, which begin with
// none of the words it looks for, and for "var " lines once one is reported.
inline bool mayBeNoted(const HealthCheck& check, std::string_view line) {
  if (line.size() < 4) return false;
  // A NUL second byte may pass where no word begins: noteLine finds none.
  return line[1] == kNotedStarts.second[static_cast<unsigned char>(line[0])] &&
         (line[0] != kVarWord[0] || !check.varReported);
}

// Notes a line of the result (without its LF) that begins with a noted
// byte, inside `depth` open blocks; `lineNumber` is where its findings are
// said to stand. `lowestDepth` is the lowest depth
// since the last "function " line: the names of blocks closed since then
// are forgotten, and it starts again from `depth`.
void noteLine(HealthCheck& check, std::string_view line, std::uint32_t depth,
              std::uint32_t& lowestDepth, std::size_t lineNumber);

// The findings of the report, in its order.
std::vector<Finding> healthFindings(const HealthCheck& check);

// The report as console lines, each followed by LF: an empty line, the
// heading and its rule, then the findings in the order of the lines that
// cause them, or "No problems found!".
std::string healthReport(const HealthCheck& check);

// The report for a whole result (lines each followed by LF), its blocks
// found by the scanner.
std::string runHealthCheck(std::string_view outputLines);

#endif  // BREVEX_HEALTHCHECK_H_
