#include "batch/worker_pool.h"

#include <chrono>

#include "batch/x87_default.h"

namespace {

// How long a thread watches for what it waits for before it sleeps.
constexpr std::chrono::microseconds kWatch{200};

inline void Pause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Watches `done` for kWatch; whether it became true.
template <class Done>
bool Watch(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      Pause();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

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
    pending_.store(parts - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  start_.notify_all();
  task(context, 0, parts);
  const auto finished = [this] {
    return pending_.load(std::memory_order_acquire) == 0;
  };
  if (Watch(finished)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, finished);
}

void WorkerPool::Work(int part) {
  UseDefaultX87();
  uint64_t seen = 0;
  for (;;) {
    const auto handed_out = [&] {
      return stopping_.load(std::memory_order_relaxed) ||
             generation_.load(std::memory_order_acquire) != seen;
    };
    if (!Watch(handed_out)) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, handed_out);
    }
    if (stopping_.load(std::memory_order_relaxed)) return;
    Task task;
    void* context;
    int parts;
    {
      // Under the lock: a later task cannot overwrite these meanwhile, as
      // Run hands out the next one only once this one has finished.
      std::lock_guard<std::mutex> lock(mutex_);
      seen = generation_.load(std::memory_order_relaxed);
      task = task_;
      context = context_;
      parts = parts_;
    }
    if (part >= parts) continue;  // this task has fewer parts
    task(context, part, parts);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}
