// The advisory report over the target's lines: the strict-mode directive,
// "var" declarations and function names declared twice.
#ifndef BREVEX_HEALTHCHECK_H_
#define BREVEX_HEALTHCHECK_H_

#include <string>
#include <string_view>

// Returns the report for `outputLines` (lines each followed by LF) as console
// lines, each followed by LF: an empty line, the heading and its rule, then
// the findings in the order of the lines that cause them, or
// "No problems found!".
std::string runHealthCheck(std::string_view outputLines);

#endif  // BREVEX_HEALTHCHECK_H_
