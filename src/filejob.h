// One file's run: the source read and passed over, the result (and its
// source map) put in place, the progress lines, failures and report printed.
#ifndef BREVEX_FILEJOB_H_
#define BREVEX_FILEJOB_H_

#include "console.h"
#include "jsonreport.h"
#include "options.h"
#include "platform.h"

// One source and where its result goes.
struct Job {
  Argument source;
  Argument target;
  bool fromStandardInput = false;
  bool toStandardOutput = false;
};

// Everything one file's run needs besides its job.
struct RunSettings {
  SourceMapForm sourceMap = SourceMapForm::None;
  bool findingLines = false;  // the JSON report gives each finding's line
  // A large source may be read ahead of the pass, and its result written
  // behind it, on threads of their own: not where files already run side by
  // side.
  bool overlap = false;
};

// The map's file: the target's name with ".map" added, beside it.
Argument mapName(const Job& job);

// True when writing the target would overwrite the source: the same name, or
// another name (a link, "./a.js"; on Windows also ".\\a.js" or "A.JS") for
// the same existing file.
bool isSameFile(const Argument& source, const Argument& target);

// Reads, passes over and writes one file, printing its progress lines,
// failures and report; running out of memory is its failure. False when it
// failed: the reason is in `report`.
bool runJob(const Console& console, const Job& job, const RunSettings& settings,
            FileReport& report);

#endif  // BREVEX_FILEJOB_H_
