// What the threads that work beside the pass share: each waits on its own
// lock and condition, and is started and ended the same way.
#ifndef BREVEX_WORKERTHREAD_H_
#define BREVEX_WORKERTHREAD_H_

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// Starts `thread` running `body`. False when the system gives no thread:
// the caller then does the work in line.
template <typename Body>
bool startWorkerThread(std::thread& thread, Body body) {
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Tells a worker to end at once (it checks `stop` under `lock` whenever it
// wakes), wakes it, and waits until it has.
inline void endWorkerThread(std::mutex& lock, std::condition_variable& changed, bool& stop,
                            std::thread& thread) {
  {
    const std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  changed.notify_all();
  if (thread.joinable()) thread.join();
}

#endif  // BREVEX_WORKERTHREAD_H_
