#include "console.h"

#include <cstring>

// One console line, ended by LF.
void printLine(std::FILE* console, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), console);
  std::fputc('\n', console);
}

namespace {

// Writes `bytes` to `stream`; to standard error only after what standard
// output still holds, and at once (Windows may hold standard error back
// too), so that a console and its reasons sent to one file ("> log 2>&1")
// read in the order they were made.
void writeInOrder(std::FILE* stream, std::string_view bytes) {
  if (stream == stderr) std::fflush(stdout);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  if (stream == stderr) std::fflush(stderr);
}

}  // namespace

// Bytes for `stream`: printed, or held for the job's turn.
void emit(const Console& console, std::FILE* stream, std::string_view bytes) {
  if (console.held == nullptr) {
    writeInOrder(stream, bytes);
    return;
  }
  std::vector<HeldPart>& parts = console.held->parts;
  if (parts.empty() || parts.back().stream != stream) parts.push_back({stream, {}});
  parts.back().bytes.append(bytes);
}

// One line for `stream`, ended by LF: printed or held.
void emitLine(const Console& console, std::FILE* stream, std::string_view line) {
  emit(console, stream, line);
  emit(console, stream, "\n");
}

// A console line that is not a failure: the banner, progress or report.
void say(const Console& console, std::string_view text) {
  if (!console.quiet && !console.json) emitLine(console, console.lines, text);
}

// A failure: its console line of old, and the reason on standard error,
// also kept for the JSON report.
void fail(const Console& console, FileReport& report, std::string_view line,
          const std::string& reason) {
  if (!console.json) emitLine(console, console.lines, line);
  emitLine(console, stderr, "brevex: " + reason);
  if (report.error.empty()) report.error = reason;
}

// The failure of a job that ran out of memory. Nothing here may need
// memory: the console's buffer is already there.
void printOutOfMemory(const Console& console) {
  if (!console.json) std::fputs("Out of memory!\n", console.lines);
  writeInOrder(stderr, "brevex: out of memory\n");
}

// Prints what a job held, in the order it was written.
void printHeld(const Console& console, const HeldConsole& held) {
  for (const HeldPart& part : held.parts) writeInOrder(part.stream, part.bytes);
  if (held.outOfMemory) printOutOfMemory(console);
}

// "cannot open 'a.js': No such file or directory".
std::string reasonFor(std::string_view what, const std::string& name, int error) {
  std::string reason = std::string(what) + " '" + name + "'";
  if (error != 0) reason += std::string(": ") + std::strerror(error);
  return reason;
}
