#include "healthcheck.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "textutil.h"

namespace {

constexpr std::string_view kDirective = "\"use strict\";\n";

// `name` without the white space at either end. Names nearly always begin
// and end with a printable ASCII byte: they are taken as they are.
std::string_view trimName(std::string_view name) {
  const auto printable = [](char c) {
    return static_cast<unsigned char>(c) > ' ' &&
           static_cast<unsigned char>(c) < 0x7F;
  };
  if (!name.empty() && printable(name.front()) && printable(name.back()))
    return name;
  return trim(name);
}

// The name a "function " line declares: up to its first "(", trimmed, or the
// rest of the line when it holds no "(".
std::string_view functionName(std::string_view line) {
  const std::string_view rest = line.substr(9);
  return trimName(rest.substr(0, rest.find('(')));
}

// Eight bytes at a time: names run to a few dozen bytes. The last bytes are
// read as one word too, overlapping those already hashed.
std::uint64_t hashName(std::string_view name) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  const char* const p = name.data();
  const std::size_t n = name.size();
  std::uint64_t hash = n * kMultiplier;
  std::uint64_t word = 0;
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) {
      std::memcpy(&word, p + at, 8);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    std::memcpy(&word, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    word = std::uint64_t{head} << 32 | tail;
  } else if (n != 0) {
    word = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
           std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
           static_cast<unsigned char>(p[n - 1]);
  }
  hash = (hash ^ word) * kMultiplier;
  return hash ^ (hash >> 32);
}

std::string_view nameAt(const NameTable& table, const NameTable::Slot& slot) {
  return {table.bytes.data() + slot.offset, slot.size};
}

// The slot that holds `name`, or the free slot where it would go.
NameTable::Slot& slotFor(NameTable& table, std::string_view name,
                         std::uint64_t hash) {
  const std::size_t mask = table.slots.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  while (table.slots[at].used &&
         !(table.slots[at].hash == hash && nameAt(table, table.slots[at]) == name))
    at = (at + 1) & mask;
  return table.slots[at];
}

// Adds `name`; false when it was there already.
bool insertName(NameTable& table, std::string_view name) {
  if ((table.used + 1) * 2 > table.slots.size()) {
    std::vector<NameTable::Slot> old(std::max<std::size_t>(16, table.slots.size() * 2));
    old.swap(table.slots);
    for (const NameTable::Slot& seen : old)
      if (seen.used) slotFor(table, nameAt(table, seen), seen.hash) = seen;
  }
  const std::uint64_t hash = hashName(name);
  NameTable::Slot& slot = slotFor(table, name, hash);
  if (slot.used) return false;
  slot = {hash, table.bytes.size(), static_cast<std::uint32_t>(name.size()), true};
  table.bytes.append(name);
  ++table.used;
  return true;
}

// Empties a table whose block has closed. A large table is let go rather
// than cleared slot by slot.
void clearTable(NameTable& table) {
  if (table.used == 0) return;
  if (table.slots.size() > 64) {
    table = NameTable{};
  } else {
    std::fill(table.slots.begin(), table.slots.end(), NameTable::Slot{});
    table.used = 0;
    table.bytes.clear();
  }
}

// Forgets the names of the blocks deeper than `depth`: they have closed.
void closeBlocksAbove(FunctionNames& names, std::uint32_t depth) {
  while (names.open != 0 && names.blocks[names.open - 1].depth > depth)
    clearTable(names.blocks[--names.open].names);
}

// Adds `name` declared at `depth`, where no block deeper is open; false
// when that block declared it before.
bool insertName(FunctionNames& names, std::uint32_t depth, std::string_view name) {
  if (names.open == 0 || names.blocks[names.open - 1].depth != depth) {
    if (names.open == names.blocks.size()) names.blocks.emplace_back();
    names.blocks[names.open++].depth = depth;
  }
  return insertName(names.blocks[names.open - 1].names, name);
}

// Where the code after `at` of `line` goes on, past white space and
// closed block comments.
std::size_t codeAfter(std::string_view line, std::size_t at) {
  for (;;) {
    at = skipWhiteSpace(line, at);
    if (!line.substr(at).starts_with(kCommentOpenMark)) return at;
    const std::size_t close = line.find(kCommentCloseMark, at + kCommentOpenMark.size());
    if (close == std::string_view::npos) return line.size();
    at = close + kCommentCloseMark.size();
  }
}

// A line that begins with an import or export statement. "export" begins
// nothing else; "import" also begins a call ("import (x)") and
// "import.meta", which scripts may hold too, so what follows it on the
// line must show a statement.
bool isModuleStatement(std::string_view line) {
  if (startsWithWord(line, kExportWord)) return true;
  if (!startsWithWord(line, kImportWord)) return false;
  const std::size_t next = codeAfter(line, kImportWord.size());
  return next < line.size() && line[next] != '(' && line[next] != '.';
}

// True when the result has a first line that is not the directive. An ES
// module is strict whatever its first line says.
bool missesDirective(const HealthCheck& check) {
  return check.firstLineKnown && !check.firstLine.empty() &&
         check.firstLine != kDirective && !check.isModule;
}

}  // namespace


void noteResultStart(HealthCheck& check, std::string_view bytes, bool complete) {
  if (check.firstLineKnown) return;
  check.firstLine.append(bytes.substr(0, kDirective.size() - check.firstLine.size()));
  check.firstLineKnown = complete || check.firstLine.size() == kDirective.size();
}

void noteLine(HealthCheck& check, std::string_view line, std::uint32_t depth,
              std::uint32_t& lowestDepth, std::size_t lineNumber) {
  switch (line[0]) {
    case kVarWord[0]:
      if (!check.varReported && startsWith(line, kVarWord)) {
        check.findings += "* 'var' found, consider using 'let' or 'const' instead. \n";
        check.found.push_back({Finding::Kind::Var, {}, lineNumber});
        check.varReported = true;
      }
      return;
    case kImportWord[0]:
    case kExportWord[0]:
      if (depth == 0 && isModuleStatement(line)) check.isModule = true;
      return;
    case kFunctionWord[0]:
      break;
    default:
      return;
  }
  if (!startsWith(line, kFunctionWord)) return;
  closeBlocksAbove(check.names, lowestDepth);
  lowestDepth = depth;
  const std::string_view name = functionName(line);
  if (insertName(check.names, depth, name)) return;
  if (!check.duplicateHeaderShown) {
    check.findings += "* Duplicate function(s):\n";
    check.duplicateHeaderShown = true;
  }
  check.findings += '\t';
  check.findings += name;
  check.findings += '\n';
  check.found.push_back({Finding::Kind::DuplicateFunction, std::string(name), lineNumber});
}

std::vector<Finding> healthFindings(const HealthCheck& check) {
  std::vector<Finding> all;
  if (missesDirective(check)) all.push_back({Finding::Kind::MissingStrict, {}, 1});
  all.insert(all.end(), check.found.begin(), check.found.end());
  return all;
}

std::string healthReport(const HealthCheck& check) {
  std::string report = "\nJavaScript Health Check\n-----------------------\n";
  const bool missingDirective = missesDirective(check);
  if (missingDirective) report += "* Missing 'use strict' at the top of file.\n";
  report += check.findings;
  if (!missingDirective && check.findings.empty()) report += "No problems found!\n";
  return report;
}

std::string runHealthCheck(std::string_view outputLines) {
  HealthCheck check;
  ScanState scan;
  noteResultStart(check, outputLines, true);
  for (std::size_t number = 1; !outputLines.empty(); ++number) {
    const std::size_t lf = outputLines.find('\n');
    const std::string_view line = outputLines.substr(0, lf);
    // Lines that begin inside a string or a comment declare nothing.
    const bool beganInCode = scan.mode == ScanMode::Code;
    if (beganInCode && mayBeNoted(check, line))
      noteLine(check, line, scan.braceDepth, scan.lowestDepth, number);
    const LineScan found = scanLine(scan, line, {});
    if (scan.mode == ScanMode::Code && !found.endsInString) {
      const std::string_view code =
          trimEnd(line.substr(0, std::min(found.lineComment, found.openComment)));
      if (!code.empty()) noteCodeEnd(scan, code, beganInCode, found.commentsAtEnd);
    }
    outputLines.remove_prefix(lf == std::string_view::npos ? outputLines.size() : lf + 1);
  }
  return healthReport(check);
}
