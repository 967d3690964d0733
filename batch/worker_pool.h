// A pool of threads of our own that runs one task over a range of items
// (games), handed out in chunks. Each thread owns a share of the range, the
// same items call after call whatever the chunk size, so that an item's data
// stays in one core's cache from one call to the next. A thread takes the
// chunks of its own share from the front, then those left of the others'
// from their back: a thread the system holds up for a while delays only the
// chunk it has, and a worker that wakes late finds its share done by the
// others. Each chunk is run by one thread, whole.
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

#include <algorithm>

// task(context, first, last) runs items first .. last - 1.
using WorkerTask = void (*)(void* context, int first, int last);

// Runs items 0 .. items - 1 on the calling thread, at most per_chunk at a
// time.
inline void RunInline(WorkerTask task, void* context, int items,
                      int per_chunk) {
  per_chunk = std::max(per_chunk, 1);
  for (int first = 0; first < items;
       first += std::min(per_chunk, items - first))
    task(context, first, first + std::min(per_chunk, items - first));
}

#if defined(VELKOR_SINGLE_THREADED)

class WorkerPool {
 public:
  explicit WorkerPool(int) {}
  bool Inherited() const { return false; }
  int Threads() const { return 1; }
  using Task = WorkerTask;
  void Run(Task task, void* context, int items, int per_chunk) {
    RunInline(task, context, items, per_chunk);
  }
};

#else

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
  bool Inherited() const;

  // The threads that run a task here, the calling one counted: 1 in a
  // forked child.
  int Threads() const {
    return Inherited() ? 1 : static_cast<int>(workers_.size()) + 1;
  }

  // Calls task(context, first, last) over items 0 .. items - 1 in chunks of
  // at most per_chunk items (fewer where a share would otherwise have only
  // a few chunks to hand over), each item once and each chunk on one
  // thread, and returns when all have finished. Thread t's share is the
  // t-th of `Threads()` equal parts of the range, whatever per_chunk is, so
  // that calls with chunks of different sizes keep an item on one thread.
  // A call of at most a quarter of a chunk runs on the calling thread.
  using Task = WorkerTask;
  void Run(Task task, void* context, int items, int per_chunk);

 private:
  void Work(int self);
  // Runs the chunks of participant `self`'s share (0 the caller, then the
  // workers), then whatever is left of the others'.
  void RunChunks(int self);
  // Whether all workers that joined task `generation` have left it.
  bool AllLeft(uint64_t generation) const;

  // What the caller writes for a task and the workers read. task, context,
  // per_chunk and the shares are written before the task is opened, and
  // only once every worker that joined the one before has left it.
  struct alignas(64) Handout {
    // The task's generation (one more for every task) times 2, plus 1 while
    // its chunks may still be taken: one word, so that a worker never mixes
    // one task's number with the next one's opening.
    std::atomic<uint64_t> state{0};
    std::atomic<bool> stopping{false};
    std::atomic<int> sleepers{0};         // workers asleep on start_
    std::atomic<bool> collecting{false};  // the caller asleep on idle_
    Task task = nullptr;
    void* context = nullptr;
    int per_chunk = 1;
  } handout_;
  // Each participant's own line: its share, and (for a worker) the task it
  // is in, so that joining and leaving disturb no other thread's line.
  struct alignas(64) Lane {
    // The share's items not yet taken, next in the low half of the word and
    // the end in the high half: its owner takes from the front, the others
    // from the back, each with one compare-and-swap.
    std::atomic<uint64_t> left{0};
    std::atomic<uint64_t> inside{0};  // the generation joined; 0 between
  };
  std::unique_ptr<Lane[]> lanes_;
  int participants_ = 1;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable idle_;
  std::vector<std::thread> workers_;
  unsigned forks_;  // the process's forks counted when the workers started
};

#endif  // VELKOR_SINGLE_THREADED
