// The batch engine's pool of threads by itself: every item of a task run
// exactly once, in chunks no larger than asked, whatever the item count,
// chunk size and thread count; workers under the x87's default control
// word; a forked child running everything on its one thread; and no hang
// when a pool goes, whenever that is.
#include "batch/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// What a task saw: how often each item ran, on which thread each chunk ran
// and the largest chunk.
struct Record {
  explicit Record(int items) : runs(new std::atomic<int>[size_t(items)]) {
    for (int i = 0; i < items; ++i) runs[size_t(i)] = 0;
  }
  std::unique_ptr<std::atomic<int>[]> runs;
  std::atomic<int> largest{0};
  std::atomic<int> bad_ranges{0};
  std::atomic<int> items{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;

  static void Task(void* context, int first, int last) {
    Record& r = *static_cast<Record*>(context);
    if (first < 0 || last <= first || last > r.items) {
      ++r.bad_ranges;
      return;
    }
    for (int i = first; i < last; ++i) ++r.runs[size_t(i)];
    int seen = r.largest.load();
    while (last - first > seen &&
           !r.largest.compare_exchange_weak(seen, last - first)) {
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    r.threads.insert(std::this_thread::get_id());
  }
};

// Runs `calls` tasks of `items` items on `pool`, in chunks of at most
// per_chunk, and checks that each item ran once per call.
void ExpectEachItemOncePerCall(WorkerPool& pool, int items, int per_chunk,
                               int calls, Record* record = nullptr) {
  Record own(items);
  Record& r = record != nullptr ? *record : own;
  r.items = items;
  for (int c = 0; c < calls; ++c) pool.Run(&Record::Task, &r, items, per_chunk);
  EXPECT_EQ(r.bad_ranges.load(), 0);
  EXPECT_LE(r.largest.load(), std::max(per_chunk, 1));
  for (int i = 0; i < items; ++i) {
    if (r.runs[size_t(i)].load() != calls) {
      ADD_FAILURE() << "item " << i << " of " << items << " ran "
                    << r.runs[size_t(i)].load() << " times in " << calls
                    << " calls, chunks of " << per_chunk;
      return;
    }
  }
}

TEST(WorkerPool, EveryItemRunsOnceInChunksNoLargerThanAsked) {
  // Counts of items below, at and around the thread count, the chunk size
  // and the shares' splits; chunk sizes of one item to more than all.
  for (const int threads : {1, 2, 3, 8}) {
    WorkerPool pool(threads);
    for (const int items : {1, 2, 3, 7, 8, 9, 31, 32, 33, 1000, 4097}) {
      for (const int per_chunk : {0, 1, 3, 32, 1024, 1 << 30}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, " << items
                                          << " items, chunks of " << per_chunk);
        ExpectEachItemOncePerCall(pool, items, per_chunk, 3);
      }
    }
    // No items: nothing runs.
    Record none(1);
    none.items = 0;
    pool.Run(&Record::Task, &none, 0, 8);
    pool.Run(&Record::Task, &none, -5, 8);
    EXPECT_EQ(none.runs[0].load(), 0);
    EXPECT_EQ(none.bad_ranges.load(), 0);
  }
}

// Tasks handed out back to back, with chunk sizes that change from call to
// call, and after the workers have gone to sleep between calls.
TEST(WorkerPool, TasksInQuickSuccessionAndAfterTheWorkersSlept) {
  WorkerPool pool(4);
  Record r(999);
  r.items = 999;
  for (int c = 0; c < 2000; ++c) pool.Run(&Record::Task, &r, 999, 1 + c % 50);
  for (int c = 0; c < 3; ++c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pool.Run(&Record::Task, &r, 999, 16);
  }
  for (int i = 0; i < 999; ++i) ASSERT_EQ(r.runs[size_t(i)].load(), 2003) << i;
  EXPECT_EQ(r.bad_ranges.load(), 0);
}

TEST(WorkerPool, ThreadsAreTheCallerAndTheWorkers) {
  for (const int threads : {1, 2, 5}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    EXPECT_FALSE(pool.Inherited());
  }
  EXPECT_EQ(WorkerPool(0).Threads(), 1);
  EXPECT_EQ(WorkerPool(-3).Threads(), 1);
}

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
uint16_t ControlWord() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void SetControlWord(uint16_t word) {
  __asm__ volatile("fldcw %0" : : "m"(word));
}

struct ControlWords {
  std::thread::id caller;
  std::atomic<int> worker_chunks{0}, odd_on_workers{0};
  static void Task(void* context, int, int) {
    ControlWords& c = *static_cast<ControlWords*>(context);
    if (std::this_thread::get_id() != c.caller) {
      ++c.worker_chunks;
      if (ControlWord() != 0x037F) ++c.odd_on_workers;
    }
    // Chunks long enough that the caller does not take them all.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
};

// A caller's precision and rounding do not reach the workers, whichever
// thread started the pool.
TEST(WorkerPool, WorkersComputeUnderTheDefaultControlWord) {
  const uint16_t saved = ControlWord();
  SetControlWord(0x0C7F);  // 24-bit precision, towards zero
  WorkerPool pool(4);
  ControlWords c;
  c.caller = std::this_thread::get_id();
  for (int call = 0; call < 2000 && c.worker_chunks.load() < 10; ++call)
    pool.Run(&ControlWords::Task, &c, 64, 1);
  const uint16_t after = ControlWord();
  SetControlWord(saved);
  EXPECT_EQ(after, 0x0C7F) << "the caller's word was changed";
  EXPECT_GT(c.worker_chunks.load(), 0) << "no worker ran a chunk";
  EXPECT_EQ(c.odd_on_workers.load(), 0);
}
#endif

// A child forked from the owner of a pool (a host's process pool, say) runs
// every chunk on its one thread, as often as asked, and leaves the pool as
// it is, which belongs to the parent's threads. The parent's pool goes on.
TEST(WorkerPool, AForkedChildRunsEverythingOnItsOwnThread) {
  auto pool = std::make_unique<WorkerPool>(4);
  ExpectEachItemOncePerCall(*pool, 500, 7, 5);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!pool->Inherited() || pool->Threads() != 1) _exit(2);
    Record r(500);
    r.items = 500;
    for (int c = 0; c < 20; ++c) pool->Run(&Record::Task, &r, 500, 7);
    for (int i = 0; i < 500; ++i)
      if (r.runs[size_t(i)].load() != 20) _exit(3);
    if (r.threads.size() != 1 ||
        *r.threads.begin() != std::this_thread::get_id())
      _exit(4);
// No threads after a threaded fork under ThreadSanitizer, nor under qemu's
// user mode, whose emulated processors a forked child cannot start again.
#if !defined(__SANITIZE_THREAD__) && !defined(VELKOR_TEST_EMULATOR)
    // A pool of the child's own has workers again.
    WorkerPool own(3);
    if (own.Inherited() || own.Threads() != 3) _exit(5);
    Record mine(300);
    mine.items = 300;
    for (int c = 0; c < 20; ++c) own.Run(&Record::Task, &mine, 300, 5);
    for (int i = 0; i < 300; ++i)
      if (mine.runs[size_t(i)].load() != 20) _exit(6);
#endif
    (void)pool.release();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(pool->Inherited());
  EXPECT_EQ(pool->Threads(), 4);
  ExpectEachItemOncePerCall(*pool, 500, 7, 5);
}

// A pool goes without a hang whenever it goes: before its workers have
// started, right after a task, and with its workers asleep.
TEST(WorkerPool, DestructionNeverWaitsForEver) {
  for (int i = 0; i < 50; ++i) WorkerPool pool(4);
  for (int i = 0; i < 50; ++i) {
    WorkerPool pool(3);
    ExpectEachItemOncePerCall(pool, 100, 4, 1);
  }
  WorkerPool sleeping(4);
  ExpectEachItemOncePerCall(sleeping, 100, 4, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace
