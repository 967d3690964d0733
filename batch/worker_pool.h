// A pool of threads of our own that runs one task split into parts: part 0
// on the calling thread, the others on workers. Between tasks a worker
// watches for the next one for a short while (a stepping loop hands out its
// next task within microseconds, and waking a sleeping thread costs tens of
// them on a virtual machine), then sleeps on a condition variable: at rest
// no thread spins. Workers compute under the x87's default control word.
#pragma once

#include <atomic>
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
  // One more for every task handed out; task_, context_ and parts_ are
  // written before it is raised.
  std::atomic<uint64_t> generation_{0};
  std::atomic<int> pending_{0};  // worker parts not yet finished
  std::atomic<bool> stopping_{false};
  Task task_ = nullptr;
  void* context_ = nullptr;
  int parts_ = 0;
  std::vector<std::thread> workers_;
};
