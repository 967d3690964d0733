#include "batch/worker_pool.h"

#include "batch/x87_default.h"

WorkerPool::WorkerPool(int threads) {
  if (threads <= 1) return;
  // std::thread reports a refusal by throwing; the pool then runs with the
  // workers it has.
  try {
    workers_.reserve(static_cast<size_t>(threads - 1));
    for (int part = 1; part < threads; ++part) {
      workers_.emplace_back(&WorkerPool::Work, this, part);
    }
  } catch (...) {
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::Run(Task task, void* context, int parts) {
  if (parts > Threads()) parts = Threads();
  if (parts <= 1) {
    task(context, 0, 1);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = task;
    context_ = context;
    parts_ = parts;
    pending_ = parts - 1;
    ++generation_;
  }
  start_.notify_all();
  task(context, 0, parts);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
}

void WorkerPool::Work(int part) {
  UseDefaultX87();
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (part >= parts_) continue;  // this task has fewer parts
    const Task task = task_;
    void* const context = context_;
    const int parts = parts_;
    lock.unlock();
    task(context, part, parts);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}
