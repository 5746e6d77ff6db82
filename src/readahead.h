// Reading a large source ahead of the pass: a thread of its own reads it
// into a small fixed set of buffers while the pass works on the part read
// before, so that the system's copying of the file and the pass overlap.
#ifndef BREVEX_READAHEAD_H_
#define BREVEX_READAHEAD_H_

#include <cstddef>
#include <cstdio>
#include <memory>

// The bytes of one read.
inline constexpr std::size_t kReadPartSize = std::size_t{1} << 18;
// Free room before each part's bytes, where the unfinished line of the part
// before is moved so that the pass sees it whole.
inline constexpr std::size_t kReadRoom = std::size_t{1} << 16;

// A part of the source, in the order read. A part of no bytes ends the
// source: at its end, or (with the system's reason in `error`) at a read
// that failed.
struct ReadPart {
  char* bytes = nullptr;  // kReadRoom bytes before it are free to use
  std::size_t size = 0;
  int error = 0;
  int buffer = -1;  // which buffer holds it, for giveBack
};

struct ReadAheadWorker;

// Ends the reading thread (at once, if it is still reading) and frees it.
struct EndReadAhead {
  void operator()(ReadAheadWorker* worker) const;
};

using ReadAhead = std::unique_ptr<ReadAheadWorker, EndReadAhead>;

// Starts reading `source`, which must stay open until the reader ends,
// from where it stands. Null when no thread can be had: the caller then
// reads in line.
ReadAhead startReadAhead(std::FILE* source);

// The next part read, waited for. Every part but the end must be given
// back once its bytes are no longer used; at most two are held at a time.
ReadPart nextPart(ReadAheadWorker& worker);

// Lets the reader fill the part's buffer again.
void giveBack(ReadAheadWorker& worker, const ReadPart& part);

#endif  // BREVEX_READAHEAD_H_
