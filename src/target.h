// How the target is written. A regular target, or a missing one, is replaced
// whole or not at all: the result goes into a new file beside it, which is
// renamed over it once everything is written. A FIFO, a device or standard
// output is written in order as it stands, never emptied first.
#ifndef BREVEX_TARGET_H_
#define BREVEX_TARGET_H_

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string_view>

// Threads besides the main one that may write targets at once.
constexpr std::size_t kMostTargetWorkers = 32;

// How an open target takes the result.
enum class TargetWay {
  Replace,         // a temporary file, renamed over the target at the end
  InPlace,         // the target itself, emptied: its folder takes no new file
  Stream,          // a FIFO or a device, written as it stands
  StandardOutput,  // the file standard output goes to, through it
};

// A target open for writing.
struct Target {
  int fd = -1;
  TargetWay way = TargetWay::Replace;
  std::filesystem::path file;       // the file that ends up with the result
  std::filesystem::path temporary;  // for Replace: the file being written
  bool existed = false;             // for Replace: keep the old file's mode
  unsigned mode = 0;                // the old file's permission bits
  unsigned owner = 0, group = 0;    // and its owner, where it can be kept
  bool failed = false;              // a write failed
  int error = 0;  // the system's reason (an errno value) for the first failure
  std::size_t slot = 0;  // for Replace: where the interrupt handler finds it
};

// Sets up, once before any target is opened, how the process ends: a write
// past the file-size limit fails instead of ending it, and an interrupt, a
// hang-up or a write to a pipe that no one reads removes every thread's
// temporary file before ending it.
void prepareTargetSignals();

// Makes the calling thread worker number `worker` (1 to kMostTargetWorkers):
// its temporary files are kept apart from every other thread's, and the
// ending signals are blocked in it for good, so that another thread runs
// their handler. Called first thing in the thread.
void becomeTargetWorker(std::size_t worker);

// True when `name` is the file standard output goes to (/dev/stdout, or the
// name of the file it is redirected to).
bool isStandardOutput(const std::filesystem::path& name);

// True when `name` is the file standard input comes from (a source read
// from "-" that the run must not write over).
bool isStandardInput(const std::filesystem::path& name);

// Opens `name` to take the result; through standard output when
// `toStandardOutput`. False when it cannot be created or opened (a folder, a
// missing folder, no permission); nothing is then left behind.
bool openTarget(Target& target, const std::filesystem::path& name,
                bool toStandardOutput);

// Opens `name` as openTarget does, but only where the result can go into a
// temporary file beside it (a regular target, or a missing one): such a
// target may take the result while the source is still being read, as the
// target itself is untouched until commitTarget. False otherwise, with
// nothing opened or left behind.
bool openTargetAside(Target& target, const std::filesystem::path& name);

// Appends `bytes` to the target. A failure is kept for commitTarget.
void writeTarget(Target& target, std::string_view bytes);

// Closes the target and puts it in place. False when any write, the close
// or the rename failed: a replaced target is then left as it was, and the
// temporary file is removed.
bool commitTarget(Target& target);

// commitTarget in two steps, for files that must be put in place together
// (a target and its map): closeTarget does all that can fail but the
// rename, and placeTargets renames them in order, with no interrupt
// between. closeTarget is false as commitTarget is; the closed target is
// given up with abortTarget if another file fails.
bool closeTarget(Target& target);

// Puts closed targets in place in order. Returns the first whose rename
// failed, with its reason; it and those after it are left as they were,
// their temporary files removed. Null when all were put in place.
Target* placeTargets(std::initializer_list<Target*> targets);

// Gives up an open target: the temporary file is removed and a replaced
// target is left as it was.
void abortTarget(Target& target);

// Removes the calling thread's temporary files of targets still being
// written, if any: for a job that cannot go on (out of memory).
void removeTemporaryTarget();

#endif  // BREVEX_TARGET_H_
