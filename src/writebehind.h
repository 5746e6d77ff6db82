// Writing a large result behind the pass: a thread of its own writes each
// finished part of the result into the target while the pass makes the
// next, through a small fixed set of buffers traded with the pass's own.
#ifndef BREVEX_WRITEBEHIND_H_
#define BREVEX_WRITEBEHIND_H_

#include <cstddef>
#include <memory>

#include "minify.h"
#include "target.h"

struct WriteBehindWorker;

// Ends the writing thread (at once: what is still waiting is not written)
// and frees it.
struct EndWriteBehind {
  void operator()(WriteBehindWorker* worker) const;
};

using WriteBehind = std::unique_ptr<WriteBehindWorker, EndWriteBehind>;

// Starts writing into `target`, which nothing else may touch until the
// writer is finished or ended. Null when no thread can be had: the caller
// then writes in line.
WriteBehind startWriteBehind(Target& target);

// Hands the first `count` bytes of the state's result, which must be final,
// to the writer; the pass goes on in a buffer the writer has emptied.
void writeBehind(WriteBehindWorker& writer, MinifyState& state, std::size_t count);

// Waits until everything handed over is written into the target (or its
// write failed, as the target says), and ends the thread.
void finishWriting(WriteBehindWorker& writer);

#endif  // BREVEX_WRITEBEHIND_H_
