// The advisory report over the target's lines: the strict-mode directive,
// "var" declarations and function names declared twice.
#ifndef BREVEX_HEALTHCHECK_H_
#define BREVEX_HEALTHCHECK_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Returns the report for `outputLines` (lines each followed by LF) as console
// lines, each followed by LF: an empty line, the heading and its rule, then
// the findings in the order of the lines that cause them, or
// "No problems found!".
std::string runHealthCheck(std::string_view outputLines);

// The same report, found faster: only the lines that begin at the offsets in
// `reportLines` (in order) are looked at beyond the first line. They must
// include every line that begins with "function " and the first line that
// begins with "var "; the minify pass collects them as it writes.
std::string runHealthCheck(std::string_view outputLines,
                           std::span<const std::size_t> reportLines);

#endif  // BREVEX_HEALTHCHECK_H_
