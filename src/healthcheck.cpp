#include "healthcheck.h"

#include <cstring>
#include <unordered_set>

#include "textutil.h"

namespace {

// The name a "function " line declares: up to its first "(", trimmed, or the
// rest of the line when it holds no "(".
std::string_view functionName(std::string_view line) {
  std::string_view rest = line.substr(9);
  return trim(rest.substr(0, rest.find('(')));
}

}  // namespace

std::string runHealthCheck(std::string_view outputLines) {
  std::string report = "\nJavaScript Health Check\n-----------------------\n";
  bool issueFound = false;
  bool varReported = false;
  bool duplicateHeaderShown = false;
  std::unordered_set<std::string_view> seenFunctionNames;

  const char* p = outputLines.data();
  const char* const end = p + outputLines.size();
  for (bool first = true; p < end; first = false) {
    const auto* lf = static_cast<const char*>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* lineEnd = lf != nullptr ? lf : end;
    const std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
    p = lf != nullptr ? lf + 1 : end;

    if (first && line != "\"use strict\";") {
      report += "* Missing 'use strict' at the top of file.\n";
      issueFound = true;
    }
    if (!varReported && startsWith(line, "var ")) {
      report += "* 'var' found, consider using 'let' or 'const' instead. \n";
      issueFound = varReported = true;
    }
    if (startsWith(line, "function ")) {
      const std::string_view name = functionName(line);
      if (!seenFunctionNames.insert(name).second) {
        if (!duplicateHeaderShown) {
          report += "* Duplicate function(s):\n";
          duplicateHeaderShown = true;
        }
        report += '\t';
        report += name;
        report += '\n';
        issueFound = true;
      }
    }
  }
  if (!issueFound) report += "No problems found!\n";
  return report;
}
