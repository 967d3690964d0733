#include "batch/worker_pool.h"

#include <pthread.h>

#include <chrono>

#include "batch/x87_default.h"

namespace {

// How long a thread watches for what it waits for before it sleeps.
constexpr std::chrono::microseconds kWatch{200};

// At least this many chunks in every share, so that what a thread held up
// has left can be split among the others.
constexpr int kChunksPerShare = 8;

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

// The forks this process descends from, counted in each child: cheaper to
// look at on every task than the process id, which is a system call.
std::atomic<unsigned> forks{0};

unsigned Forks() {
  static const int counting = pthread_atfork(
      nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });
  (void)counting;
  return forks.load(std::memory_order_relaxed);
}

constexpr uint64_t Opened(uint64_t generation) { return generation * 2 + 1; }
constexpr uint64_t Closed(uint64_t generation) { return generation * 2; }
constexpr uint64_t GenerationOf(uint64_t state) { return state / 2; }

inline uint64_t Left(uint32_t next, uint32_t end) {
  return uint64_t(end) << 32 | next;
}

// Takes up to `most` items from the front of `left` (from its back if
// `back`) into first .. last - 1; false when none is left.
bool Take(std::atomic<uint64_t>& left, uint32_t most, bool back, int* first,
          int* last) {
  uint64_t word = left.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t next = uint32_t(word), end = uint32_t(word >> 32);
    if (next >= end) return false;
    const uint32_t take = std::min(most, end - next);
    const uint64_t rest =
        back ? Left(next, end - take) : Left(next + take, end);
    if (left.compare_exchange_weak(word, rest, std::memory_order_relaxed)) {
      *first = int(back ? end - take : next);
      *last = *first + int(take);
      return true;
    }
  }
}

}  // namespace

WorkerPool::WorkerPool(int threads) : forks_(Forks()) {
  if (threads <= 1) return;
  // std::thread reports a refusal by throwing; the pool then runs with the
  // workers it has.
  try {
    lanes_.reset(new Lane[static_cast<size_t>(threads)]);
    workers_.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; ++i)
      workers_.emplace_back(&WorkerPool::Work, this, i);
  } catch (...) {
  }
  participants_ = static_cast<int>(workers_.size()) + 1;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handout_.stopping = true;
  }
  start_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool WorkerPool::Inherited() const { return Forks() != forks_; }

void WorkerPool::RunChunks(int self) {
  const Task task = handout_.task;
  void* const context = handout_.context;
  const uint32_t most = uint32_t(handout_.per_chunk);
  int first, last;
  while (Take(lanes_[self].left, most, false, &first, &last))
    task(context, first, last);
  for (int k = 1; k < participants_; ++k) {
    std::atomic<uint64_t>& left = lanes_[(self + k) % participants_].left;
    while (Take(left, most, true, &first, &last)) task(context, first, last);
  }
}

bool WorkerPool::AllLeft(uint64_t generation) const {
  for (int w = 1; w < participants_; ++w)
    if (lanes_[w].inside.load() == generation) return false;
  return true;
}

void WorkerPool::Run(Task task, void* context, int items, int per_chunk) {
  if (items <= 0) return;
  per_chunk = std::max(per_chunk, 1);
  // A call of less than a quarter of a chunk's work costs less on this
  // thread alone than handing it out and collecting it.
  if (workers_.empty() || int64_t(items) * 4 <= per_chunk || Inherited()) {
    RunInline(task, context, items, per_chunk);
    return;
  }
  const int64_t share = (int64_t(items) + participants_ - 1) / participants_;
  handout_.task = task;
  handout_.context = context;
  handout_.per_chunk = int(std::max<int64_t>(
      1, std::min<int64_t>(per_chunk,
                           (share + kChunksPerShare - 1) / kChunksPerShare)));
  for (int p = 0; p < participants_; ++p) {
    lanes_[p].left.store(
        Left(uint32_t(int64_t(items) * p / participants_),
             uint32_t(int64_t(items) * (p + 1) / participants_)),
        std::memory_order_relaxed);
  }
  const uint64_t generation =
      GenerationOf(handout_.state.load(std::memory_order_relaxed)) + 1;
  handout_.state.store(Opened(generation));
  // A worker counts itself asleep before it looks at the state a last time:
  // either it sees this task, or this sees it asleep.
  if (handout_.sleepers.load() > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_.notify_all();
  }
  RunChunks(0);
  // Every chunk is taken; close the task to latecomers and wait for those
  // that joined it, which are running their last chunks.
  handout_.state.store(Closed(generation));
  const auto all_left = [this, generation] { return AllLeft(generation); };
  if (Watch(all_left)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  handout_.collecting.store(true);
  idle_.wait(lock, all_left);
  handout_.collecting.store(false);
}

void WorkerPool::Work(int self) {
  UseDefaultX87();
  Lane& lane = lanes_[self];
  uint64_t seen = 0;
  for (;;) {
    const auto handed_out = [&] {
      return handout_.stopping.load() ||
             GenerationOf(handout_.state.load()) != seen;
    };
    if (!Watch(handed_out)) {
      std::unique_lock<std::mutex> lock(mutex_);
      handout_.sleepers.fetch_add(1);
      start_.wait(lock, handed_out);
      handout_.sleepers.fetch_sub(1);
    }
    if (handout_.stopping.load()) return;
    seen = GenerationOf(handout_.state.load());
    // Join, then look again: a task closed meanwhile is left alone, as the
    // caller may already have returned from it. Sequentially consistent
    // order makes this safe: the caller closes before it looks who is in.
    lane.inside.store(seen);
    if (handout_.state.load() == Opened(seen)) RunChunks(self);
    lane.inside.store(0);
    if (handout_.collecting.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_.notify_one();
    }
  }
}
