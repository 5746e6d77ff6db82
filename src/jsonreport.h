// JSON for programs to read: the health check of each file as a report, and
// the string escaping the source map shares.
#ifndef BREVEX_JSONREPORT_H_
#define BREVEX_JSONREPORT_H_

#include <cstdint>
#include <algorithm>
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

// Escapes `text` a part of about kEscapedPart bytes at a time, cut where
// jsonCutPoint allows, handing each part's escape (made in `buffer`) to
// `put`: together they are appendJsonText's escape of the whole text,
// which is never held.
inline constexpr std::size_t kEscapedPart = std::size_t{1} << 18;
template <typename Put>
void escapeInParts(std::string_view text, std::string& buffer, Put put) {
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t cut = std::max<std::size_t>(jsonCutPoint(rest, kEscapedPart), 1);
    buffer.clear();
    appendJsonText(buffer, rest.substr(0, cut));
    put(std::string_view(buffer));
    rest.remove_prefix(cut);
  }
}

// The report over every file, in the order given: one JSON object, its
// entries one to a line, ended by LF.
std::string jsonReport(const std::vector<FileReport>& files);

#endif  // BREVEX_JSONREPORT_H_
