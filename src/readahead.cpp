#include "readahead.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "workerthread.h"

namespace {

// The part the pass works on, the one before while its unfinished line
// moves out, and one read ahead: a read takes a fraction of the pass's time,
// and more buffers would only touch more memory.
constexpr int kBuffers = 3;

}  // namespace

// The reading thread and what it shares with the pass: the buffers free to
// be read into and the parts read, in order. Every buffer is allocated up
// front, so that the thread itself never allocates.
struct ReadAheadWorker {
  std::FILE* source = nullptr;
  std::array<std::unique_ptr<char[]>, kBuffers> buffers;
  std::mutex lock;
  std::condition_variable changed;
  std::array<int, kBuffers> free{};
  int freeCount = 0;
  // The parts read and not yet taken, and the end: at most one a buffer,
  // and the end.
  std::array<ReadPart, kBuffers + 1> read{};
  std::size_t readFirst = 0, readCount = 0;
  bool stop = false;
  std::thread thread;

  ~ReadAheadWorker() { endWorkerThread(lock, changed, stop, thread); }
};

void EndReadAhead::operator()(ReadAheadWorker* worker) const { delete worker; }

namespace {

void post(ReadAheadWorker& worker, const ReadPart& part) {
  worker.read[(worker.readFirst + worker.readCount++) % worker.read.size()] = part;
}

// Reads the source to its end or its first failure, a buffer at a time.
void readAll(ReadAheadWorker& worker) {
  for (;;) {
    int buffer = 0;
    {
      std::unique_lock<std::mutex> hold(worker.lock);
      worker.changed.wait(hold, [&] { return worker.stop || worker.freeCount > 0; });
      if (worker.stop) return;
      buffer = worker.free[static_cast<std::size_t>(--worker.freeCount)];
    }
    char* const bytes = worker.buffers[static_cast<std::size_t>(buffer)].get() + kReadRoom;
    errno = 0;
    const std::size_t got = std::fread(bytes, 1, kReadPartSize, worker.source);
    // A short read is the end of the source, or a failure after the bytes
    // it did read.
    const bool ended = got < kReadPartSize;
    const int error = ended && std::ferror(worker.source) ? (errno != 0 ? errno : EIO) : 0;
    {
      const std::lock_guard<std::mutex> hold(worker.lock);
      if (got > 0) {
        post(worker, ReadPart{bytes, got, 0, buffer});
      } else {
        worker.free[static_cast<std::size_t>(worker.freeCount++)] = buffer;
      }
      if (ended) post(worker, ReadPart{nullptr, 0, error, -1});
    }
    worker.changed.notify_all();
    if (ended) return;
  }
}

}  // namespace

ReadAhead startReadAhead(std::FILE* source) {
  ReadAhead worker(new ReadAheadWorker);
  worker->source = source;
  for (int i = 0; i < kBuffers; ++i) {
    // Not zeroed: a page is touched only when a read fills it.
    worker->buffers[static_cast<std::size_t>(i)].reset(new char[kReadRoom + kReadPartSize]);
    worker->free[static_cast<std::size_t>(worker->freeCount++)] = i;
  }
  ReadAheadWorker& started = *worker;
  if (!startWorkerThread(started.thread, [&started] { readAll(started); })) return nullptr;
  return worker;
}

ReadPart nextPart(ReadAheadWorker& worker) {
  std::unique_lock<std::mutex> hold(worker.lock);
  worker.changed.wait(hold, [&] { return worker.readCount > 0; });
  const ReadPart part = worker.read[worker.readFirst];
  worker.readFirst = (worker.readFirst + 1) % worker.read.size();
  --worker.readCount;
  return part;
}

void giveBack(ReadAheadWorker& worker, const ReadPart& part) {
  if (part.buffer < 0) return;
  {
    const std::lock_guard<std::mutex> hold(worker.lock);
    worker.free[static_cast<std::size_t>(worker.freeCount++)] = part.buffer;
  }
  worker.changed.notify_all();
}
