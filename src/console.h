// The console: the lines a run prints, and the reasons on standard error.
// A job running beside others holds what it prints until its turn, so that
// the console reads as if the jobs had run one at a time.
#ifndef BREVEX_CONSOLE_H_
#define BREVEX_CONSOLE_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "jsonreport.h"

// Bytes one job wrote to one stream, held until the job's turn to print.
struct HeldPart {
  std::FILE* stream = nullptr;
  std::string bytes;
};

// A job's console output while it runs beside others: its streams' bytes in
// the order they were written, so that printed later they read as if the
// job had run alone.
struct HeldConsole {
  std::vector<HeldPart> parts;
  bool outOfMemory = false;  // its message, which needs no memory, comes last
};

// Where the run's messages go. Console lines (banner, progress, failure
// lines, the text report) go to `lines`; the "brevex: ..." reasons always go
// to standard error.
struct Console {
  std::FILE* lines = stdout;
  bool quiet = false;  // failure lines only
  bool json = false;   // no console lines: the JSON report says it all
  HeldConsole* held = nullptr;  // a job on a worker: its output waits here
};

// One console line, ended by LF.
void printLine(std::FILE* console, std::string_view line);

// Bytes for `stream`: printed, or held for the job's turn.
void emit(const Console& console, std::FILE* stream, std::string_view bytes);

// One line for `stream`, ended by LF: printed or held.
void emitLine(const Console& console, std::FILE* stream, std::string_view line);

// A console line that is not a failure: the banner, progress or report.
void say(const Console& console, std::string_view text);

// A failure: its console line of old, and the reason on standard error,
// also kept for the JSON report.
void fail(const Console& console, FileReport& report, std::string_view line,
          const std::string& reason);

// The failure of a job that ran out of memory. Nothing here may need
// memory: the console's buffer is already there.
void printOutOfMemory(const Console& console);

// Prints what a job held, in the order it was written.
void printHeld(const Console& console, const HeldConsole& held);

// "cannot open 'a.js': No such file or directory".
std::string reasonFor(std::string_view what, const std::string& name, int error);

#endif  // BREVEX_CONSOLE_H_
