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
    // A thread the system holds back (one with a chunk, say) gets the
    // processor if it is waiting for one.
    std::this_thread::yield();
  }
}

}  // namespace

WorkerPool::WorkerPool(int threads) : owner_(getpid()) {
  if (threads <= 1) return;
  // std::thread reports a refusal by throwing; the pool then runs with the
  // workers it has.
  try {
    shares_.reset(new Share[static_cast<size_t>(threads)]);
    workers_.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; ++i)
      workers_.emplace_back(&WorkerPool::Work, this, i);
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

void WorkerPool::RunChunks(int self) {
  for (int k = 0; k < participants_; ++k) {
    Share& share = shares_[(self + k) % participants_];
    for (;;) {
      const int chunk = share.next.fetch_add(1);
      if (chunk >= share.end) break;
      task_(context_, chunk);
    }
  }
}

bool WorkerPool::Open(uint64_t generation) const {
  return open_.load() && generation_.load() == generation;
}

void WorkerPool::Run(Task task, void* context, int chunks) {
  if (chunks <= 0) return;
  if (workers_.empty() || chunks == 1 || Inherited()) {
    for (int chunk = 0; chunk < chunks; ++chunk) task(context, chunk);
    return;
  }
  task_ = task;
  context_ = context;
  participants_ = static_cast<int>(workers_.size()) + 1;
  for (int p = 0; p < participants_; ++p) {
    shares_[p].next.store(int(int64_t(chunks) * p / participants_));
    shares_[p].end = int(int64_t(chunks) * (p + 1) / participants_);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.store(true);
    generation_.fetch_add(1);
  }
  start_.notify_all();
  RunChunks(0);
  // Every chunk is taken; close the task to latecomers and wait for those
  // that joined it, which are running their last chunks.
  open_.store(false);
  const auto idle = [this] { return busy_.load() == 0; };
  if (Watch(idle)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, idle);
}

void WorkerPool::Work(int self) {
  UseDefaultX87();
  uint64_t seen = 0;
  for (;;) {
    const auto handed_out = [&] {
      return stopping_.load() || generation_.load() != seen;
    };
    if (!Watch(handed_out)) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, handed_out);
    }
    if (stopping_.load()) return;
    seen = generation_.load();
    // Join, then look again: a task closed meanwhile is left alone, as the
    // caller may already have returned from it. Sequentially consistent
    // order makes this safe: the caller closes before it reads busy_.
    busy_.fetch_add(1);
    if (Open(seen)) RunChunks(self);
    if (busy_.fetch_sub(1) == 1 && !open_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_.notify_one();
    }
  }
}
