// Memory running out inside the libraries the window stands on (libxcb,
// fontconfig and its XML parser, FreeType): M_BEGIN with one allocation
// refused, whichever it is, returns, crashes nothing and the run goes on as
// a host without trouble sees it, on the screen or off it. This binary
// replaces malloc and its kin, so that the n-th allocation, its libraries'
// included, fails: counted across the process and any child it starts (the
// font is looked for in one), in memory they share. Not with the
// sanitizers, whose run time owns malloc.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "simulation/arena.h"
#include "tests/support/game_digest.h"
#include "velkor_dll.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

struct Tally {
  long allocations;  // counted while a failure is armed
  long fail_at;      // the allocation refused; -1: none
};
Tally* tally = nullptr;  // shared with children

bool Refuse() {
  return tally != nullptr && tally->fail_at >= 0 &&
         __atomic_fetch_add(&tally->allocations, 1, __ATOMIC_RELAXED) ==
             tally->fail_at;
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  if (Refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (Refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  if (Refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  if (Refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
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
void free(void* p) { __libc_free(p); }
}

namespace {

// The same calls as any host's: steer, step, draw.
uint64_t Play(int turns) {
  uint64_t trace = kFnvStart;
  for (int turn = 0; turn < turns; ++turn) {
    for (int32_t slot = 1; slot <= 4; ++slot) {
      M_UPR(slot, 124.0f + (turn * 7 + slot * 13) % 9,
            124.0f + (turn * 5 + slot * 3) % 9, turn % 40 < 20 ? 160 : 110);
    }
    M_HOD();
    M_OTRIS(turn % 3 == 2 ? 2 : 1);
    trace = AddGameState(trace);
  }
  return trace;
}

constexpr int kTurns = 60;
constexpr int kNothingRefused = 3;
constexpr int kDied = -1;

// M_BEGIN with allocation n refused, then turns; the child's exit status.
int BeginWithOneRefused(long n, uint64_t want) {
  alarm(60);  // a deadlock dies here
  tally->allocations = 0;
  tally->fail_at = n;
  M_BEGIN();
  tally->fail_at = -1;
  const bool refused = tally->allocations > n;
  if (!refused) return kNothingRefused;
  if (!Begun) M_BEGIN();  // a later call tries again
  if (!Begun) return 4;
  return Play(kTurns) == want ? 0 : 5;
}

int InChild(long n, uint64_t want) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(BeginWithOneRefused(n, want));
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return kDied;
  }
  return WEXITSTATUS(status);
}

TEST(MallocFailureInBegin, AnyOneRefusedAndTheRunGoesOnAsUsual) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    GTEST_SKIP() << "no display; CI runs these under an Xvfb of its own";
  }
  tally =
      static_cast<Tally*>(mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(tally, MAP_FAILED);
  tally->fail_at = -1;
  // The run a host without trouble sees.
  uint64_t want = 0;
  {
    std::fflush(nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      M_BEGIN();
      const uint64_t trace = Play(kTurns);
      (void)!write(fds[1], &trace, sizeof trace);
      _exit(0);
    }
    close(fds[1]);
    ASSERT_EQ(read(fds[0], &want, sizeof want), long(sizeof want));
    close(fds[0]);
    waitpid(child, nullptr, 0);
  }
  // Every allocation of M_BEGIN in turn; a stride where there are many.
  const long asked = std::getenv("VELKOR_MALLOC_STRIDE") != nullptr
                         ? std::atol(std::getenv("VELKOR_MALLOC_STRIDE"))
                         : 1;
  const long stride = asked > 0 ? asked : 1;
  int failures = 0;
  for (long n = 0; n < 200000; n += stride) {
    const int status = InChild(n, want);
    if (status == kNothingRefused) {
      std::printf("M_BEGIN makes %ld allocations\n", n);
      return;
    }
    if (status != 0 && ++failures < 20) {
      ADD_FAILURE() << "allocation " << n << " refused: "
                    << (status == kDied ? "the process died or hung"
                                        : "the run went otherwise")
                    << " (" << status << ")";
    }
  }
  FAIL() << "M_BEGIN never got through";
}

}  // namespace
