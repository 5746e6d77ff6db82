#include "writebehind.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "workerthread.h"

namespace {

// Buffers besides the pass's own: one, written while the pass fills its
// own. A write takes a fraction of the pass's time, so the pass seldom waits
// for it, and more buffers would only touch more memory.
constexpr std::size_t kBuffers = 1;

}  // namespace

// The writing thread and what it shares with the pass: the buffers waiting
// to be written, in order, and those written, free to be traded again.
struct WriteBehindWorker {
  Target* target = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  std::array<OutputBytes, kBuffers> waiting;
  std::size_t waitingFirst = 0, waitingCount = 0;
  std::array<OutputBytes, kBuffers> free;
  std::size_t freeCount = kBuffers;
  bool finishing = false;  // nothing more comes: end once all is written
  bool stop = false;       // given up: end at once
  std::thread thread;

  ~WriteBehindWorker() { endWorkerThread(lock, changed, stop, thread); }
};

void EndWriteBehind::operator()(WriteBehindWorker* worker) const { delete worker; }

namespace {

// Writes what the pass hands over, in order, until told to end.
void writeAll(WriteBehindWorker& worker) {
  for (;;) {
    OutputBytes bytes;
    {
      std::unique_lock<std::mutex> hold(worker.lock);
      worker.changed.wait(hold, [&] {
        return worker.stop || worker.waitingCount > 0 || worker.finishing;
      });
      if (worker.stop || worker.waitingCount == 0) return;
      bytes = std::move(worker.waiting[worker.waitingFirst]);
      worker.waitingFirst = (worker.waitingFirst + 1) % kBuffers;
      --worker.waitingCount;
    }
    writeTarget(*worker.target, view(bytes));
    {
      const std::lock_guard<std::mutex> hold(worker.lock);
      worker.free[worker.freeCount++] = std::move(bytes);
    }
    worker.changed.notify_all();
  }
}

}  // namespace

WriteBehind startWriteBehind(Target& target) {
  WriteBehind worker(new WriteBehindWorker);
  worker->target = &target;
  WriteBehindWorker& started = *worker;
  if (!startWorkerThread(started.thread, [&started] { writeAll(started); })) return nullptr;
  return worker;
}

void writeBehind(WriteBehindWorker& writer, MinifyState& state, std::size_t count) {
  OutputBytes spare;
  {
    std::unique_lock<std::mutex> hold(writer.lock);
    writer.changed.wait(hold, [&] { return writer.freeCount > 0; });
    spare = std::move(writer.free[--writer.freeCount]);
  }
  // Should the trade run out of memory, the spare buffer is simply freed:
  // the writer never waits for it.
  handOverOutput(state, count, spare);
  {
    const std::lock_guard<std::mutex> hold(writer.lock);
    writer.waiting[(writer.waitingFirst + writer.waitingCount++) % kBuffers] =
        std::move(spare);
  }
  writer.changed.notify_all();
}

void finishWriting(WriteBehindWorker& writer) {
  {
    const std::lock_guard<std::mutex> hold(writer.lock);
    writer.finishing = true;
  }
  writer.changed.notify_all();
  writer.thread.join();
}
