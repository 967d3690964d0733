// A pool of threads of our own that runs one task over numbered chunks of
// work: the calling thread and the workers take chunks in turn until none is
// left, so a thread the system holds up for a while delays only the chunk it
// has, and a worker that wakes late finds the work done. Each chunk is run
// by one thread, whole.
//
// Between tasks a worker watches for the next one for a short while (a
// stepping loop hands out its next task within microseconds, and waking a
// sleeping thread costs tens of them on a virtual machine), then sleeps on a
// condition variable: at rest no thread spins. Workers compute under the
// x87's default control word.
//
// A process forked from the owner has none of the workers: there the calling
// thread runs every chunk. Such a process must not destroy the pool either:
// joining threads it never had, or a condition variable they wait on, waits
// for ever.
//
// Without threads (VELKOR_SINGLE_THREADED: WebAssembly's C library has
// none) the calling thread runs every chunk.
#pragma once

#if defined(VELKOR_SINGLE_THREADED)

class WorkerPool {
 public:
  explicit WorkerPool(int) {}
  bool Inherited() const { return false; }
  int Threads() const { return 1; }
  using Task = void (*)(void* context, int chunk);
  void Run(Task task, void* context, int chunks) {
    for (int chunk = 0; chunk < chunks; ++chunk) task(context, chunk);
  }
};

#else

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  // threads counts the calling thread: 1 starts no worker. Fewer workers
  // start if the system refuses threads.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Whether this process is a fork of the one that started the workers.
  bool Inherited() const { return getpid() != owner_; }

  // The threads that run a task here, the calling one counted: 1 in a
  // forked child.
  int Threads() const {
    return Inherited() ? 1 : static_cast<int>(workers_.size()) + 1;
  }

  // Calls task(context, chunk) for chunk 0 .. chunks - 1, each once and on
  // one thread, and returns when all have finished.
  using Task = void (*)(void* context, int chunk);
  void Run(Task task, void* context, int chunks);

 private:
  void Work(int self);
  // Runs the chunks of participant `self` (0 the caller, then the workers),
  // then whatever is left of the others'.
  void RunChunks(int self);
  // Whether the task handed out as `generation` is still open to join.
  bool Open(uint64_t generation) const;

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable idle_;
  // One more for every task handed out; task_, context_ and the shares are
  // written before it is raised and only while no worker is busy.
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> open_{false};  // chunks may still be taken
  std::atomic<int> busy_{0};       // workers that joined the open task
  std::atomic<bool> stopping_{false};
  Task task_ = nullptr;
  void* context_ = nullptr;
  // Each participant first takes the chunks of its own share, the same ones
  // call after call, so that its games stay in its core's cache.
  struct alignas(64) Share {
    std::atomic<int> next{0};
    int end = 0;
  };
  std::unique_ptr<Share[]> shares_;
  int participants_ = 1;
  std::vector<std::thread> workers_;
  pid_t owner_;  // the process whose threads the workers are
};

#endif  // VELKOR_SINGLE_THREADED
