// JSON for programs to read: the health check of each file as a report, and
// the string escaping the source map shares.
#ifndef BREVEX_JSONREPORT_H_
#define BREVEX_JSONREPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "healthcheck.h"

// What one file's run gave, for the report.
struct FileReport {
  std::string source;  // the names as given, UTF-8
  std::string target;
  std::uint64_t bytesIn = 0;   // source bytes read
  std::uint64_t bytesOut = 0;  // result bytes, as written or as they would be
  std::string error;           // empty when the run succeeded
  bool checked = false;        // the source was read: the findings stand
  std::vector<Finding> findings;
};

// Appends `bytes` as a JSON string, quotes included. Bytes that are not
// UTF-8 become U+FFFD: a JSON text must be UTF-8.
void appendJsonString(std::string& out, std::string_view bytes);

// Appends `bytes` escaped as inside a JSON string, without the quotes.
void appendJsonText(std::string& out, std::string_view bytes);

// A place at or a little before `at` where `bytes` may be cut into two
// parts whose escapes, one after the other, are the escape of the whole:
// never inside a UTF-8 sequence.
std::size_t jsonCutPoint(std::string_view bytes, std::size_t at);

// The report over every file, in the order given: one JSON object, its
// entries one to a line, ended by LF.
std::string jsonReport(const std::vector<FileReport>& files);

#endif  // BREVEX_JSONREPORT_H_
