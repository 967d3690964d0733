// Memory running out while the batch engine makes a picture, in its own
// code and in the libraries under it (fontconfig, expat, FreeType): this
// binary's malloc refuses the n-th allocation (or every one from the n-th
// on), counted across the process and the children it forks, for every n
// up to what a first picture needs. Each render either gives the picture or
// -1 with nothing written, never a crash or a hang, and once memory is back
// the next render gives the picture: the font is looked for again.
//
// Not with AddressSanitizer, whose allocator this one cannot stand in for.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "velkor_batch.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_OWN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_OWN_MALLOC 0
#endif
#endif
#ifndef VELKOR_OWN_MALLOC
#define VELKOR_OWN_MALLOC 1
#endif

namespace {

// Shared with the children: the font is matched in one.
struct Failures {
  long allocations;  // counted while armed
  long fail_from;    // the first refused; -1: none
  bool only_one;     // refuse that one alone
  bool armed;
};
Failures* failures = nullptr;

}  // namespace

#if VELKOR_OWN_MALLOC
namespace {

bool Refuse() {
  if (failures == nullptr || !__atomic_load_n(&failures->armed, 0)) {
    return false;
  }
  const long n = __atomic_fetch_add(&failures->allocations, 1, 0);
  return failures->only_one ? n == failures->fail_from
                            : n >= failures->fail_from;
}

}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
  if (Refuse()) return errno = ENOMEM, nullptr;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (Refuse()) return errno = ENOMEM, nullptr;
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  if (Refuse()) return errno = ENOMEM, nullptr;
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t size) {
  if (Refuse()) return errno = ENOMEM, nullptr;
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace {

constexpr size_t kPictureBytes = 800 * 800 * 3;
constexpr int kNothingRefused = 3;
constexpr uint8_t kUntouched = 0xA5;

uint64_t Digest(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (const uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// A game some turns in, so that the score box shows a turn and a score.
VelkorBatch* BatchInPlay() {
  VelkorBatch* batch = velkor_batch_create(2, 1);
  if (batch == nullptr) return nullptr;
  std::vector<float> controls(2 * 12, 200);
  velkor_batch_steer(batch, controls.data());
  for (int turn = 0; turn < 40; ++turn) {
    velkor_batch_step(batch, 1);
    velkor_batch_count_turn(batch);
  }
  return batch;
}

// Children that run at once: a lookup that hangs waits out its time.
constexpr int kAtOnce = 8;

// Starts a child that makes the first picture with allocations refused from
// the n-th (its counter in `slot`), then one with memory back; it is given
// a minute however it goes.
pid_t StartRender(Failures* slot, long n, bool only_one, uint64_t want) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child != 0) return child;
  alarm(60);
  failures = slot;
  VelkorBatch* batch = BatchInPlay();
  std::vector<uint8_t> rgb(kPictureBytes, kUntouched);
  *failures = Failures{0, n, only_one, false};
  __atomic_store_n(&failures->armed, true, 0);
  const int32_t refused = velkor_batch_render(batch, 1, rgb.data());
  __atomic_store_n(&failures->armed, false, 0);
  if (failures->allocations <= n) _exit(kNothingRefused);
  EXPECT_TRUE(refused == 0 || refused == -1) << refused;
  if (refused == 0) {
    EXPECT_EQ(Digest(rgb), want) << "a picture short of something";
  } else {
    EXPECT_EQ(rgb, std::vector<uint8_t>(kPictureBytes, kUntouched))
        << "a refused render wrote";
  }
  EXPECT_EQ(velkor_batch_render(batch, 1, rgb.data()), 0)
      << "no picture once memory is back: the font was not looked for again";
  EXPECT_EQ(Digest(rgb), want);
  velkor_batch_destroy(batch);
  std::fflush(nullptr);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The exit status, or -100 - the signal that ended the child.
int Outcome(int status) {
  return WIFSIGNALED(status) ? -100 - WTERMSIG(status) : WEXITSTATUS(status);
}

class OutOfMemoryInRender : public ::testing::TestWithParam<bool> {};

TEST_P(OutOfMemoryInRender, NeverCrashesNorHangsAndTheFontIsLookedForAgain) {
#if !VELKOR_OWN_MALLOC
  GTEST_SKIP() << "the sanitizer's allocator stands in for malloc";
#endif
  void* shared =
      mmap(nullptr, sizeof(Failures) * kAtOnce, PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Failures* slots = static_cast<Failures*>(shared);
  // The picture as a process without trouble makes it.
  VelkorBatch* batch = BatchInPlay();
  ASSERT_NE(batch, nullptr);
  std::vector<uint8_t> rgb(kPictureBytes);
  ASSERT_EQ(velkor_batch_render(batch, 1, rgb.data()), 0) << "no font here";
  velkor_batch_destroy(batch);
  const uint64_t want = Digest(rgb);

  // kAtOnce children at a time, each in a slot of its own, until one needs
  // no more allocations than it was allowed.
  std::map<long, int> outcomes;  // by n
  std::map<pid_t, int> running;  // the slot of each child
  long next = 0, enough = -1;
  // Every stride-th allocation only, where each is slow to try (valgrind).
  const char* stride_text = std::getenv("VELKOR_OOM_STRIDE");
  const long stride = stride_text != nullptr ? std::atol(stride_text) : 1;
  ASSERT_GE(stride, 1);
  while (!running.empty() || enough < 0) {
    if (enough < 0 && running.size() < size_t(kAtOnce) && next < 100000) {
      int slot = 0;
      while (std::any_of(running.begin(), running.end(),
                         [slot](const auto& r) { return r.second == slot; })) {
        ++slot;
      }
      slots[slot].fail_from = next;
      const pid_t child = StartRender(&slots[slot], next, GetParam(), want);
      next += stride;
      ASSERT_GT(child, 0);
      running[child] = slot;
      continue;
    }
    int status = 0;
    const pid_t child = waitpid(-1, &status, 0);
    ASSERT_GT(child, 0);
    const long n = slots[running.at(child)].fail_from;
    running.erase(child);
    outcomes[n] = Outcome(status);
    if (outcomes[n] == kNothingRefused && (enough < 0 || n < enough)) {
      enough = n;
    }
  }
  munmap(shared, sizeof(Failures) * kAtOnce);
  for (const auto& [n, outcome] : outcomes) {
    if (n >= enough) break;
    ASSERT_EQ(outcome, 0) << "allocation " << n
                          << (GetParam() ? " refused" : " and on refused")
                          << (outcome == -100 - SIGALRM ? ": the render hung"
                              : outcome < -100          ? ": the process died"
                                                        : "");
  }
  std::printf(
      "a first picture: %ld allocations, every %ld-th refused in "
      "turn, none fatal\n",
      enough, stride);
  EXPECT_GT(enough, 0);
  if (enough >= 0) return;
  FAIL() << "the render never got through";
}

INSTANTIATE_TEST_SUITE_P(Cases, OutOfMemoryInRender, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OneAllocation"
                                             : "EveryAllocationFromThere";
                         });

}  // namespace
