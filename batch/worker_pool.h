// A pool of threads of our own that runs one task split into parts: part 0
// on the calling thread, the others on workers, which sleep on a condition
// variable between tasks (no spinning at rest). Workers compute under the
// x87's default control word from their start.
#pragma once

#include <condition_variable>
#include <cstdint>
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

  int Threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls task(context, part, parts) for part 0 .. parts - 1 (parts at most
  // Threads()), each part once and on one thread, and returns when all have
  // finished.
  using Task = void (*)(void* context, int part, int parts);
  void Run(Task task, void* context, int parts);

 private:
  void Work(int part);

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  uint64_t generation_ = 0;  // one more for every task handed out
  int parts_ = 0;
  int pending_ = 0;  // worker parts not yet finished
  bool stopping_ = false;
  Task task_ = nullptr;
  void* context_ = nullptr;
  std::vector<std::thread> workers_;
};
