// Memory running out inside the library's own code: no exception leaves an
// export, what failed is given up (the window, the glyphs) and the game goes
// on as it would have. This binary replaces the global operator new, so that
// from a chosen allocation on every one fails; the exports are called through
// noexcept wrappers, as a C host calls them, so that an exception that got
// out would end the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "simulation/arena.h"
#include "tests/support/game_digest.h"
#include "velkor_dll.h"

namespace {

long allocations = 0;  // counted while failures are armed
long fail_from = -1;   // -1: nothing fails

void* Allocate(std::size_t size, std::size_t alignment) {
  if (fail_from >= 0 && allocations++ >= fail_from) return nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment,
                            (size + alignment - 1) / alignment * alignment);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = Allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a,
                   const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a,
                     const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace {

// As a C host calls them: an exception cannot pass.
void Begin() noexcept { M_BEGIN(); }
void Draw(uint32_t mode) noexcept { M_OTRIS(mode); }

// Every allocation from the n-th on fails while the scope lasts.
class FailingAllocations {
 public:
  explicit FailingAllocations(long n) {
    allocations = 0;
    fail_from = n;
  }
  ~FailingAllocations() { fail_from = -1; }
  // Whether any allocation was refused.
  static bool Refused() { return allocations > fail_from; }
};

// A stretch of play from the start of a run: the state after each turn.
uint64_t Play(int turns) {
  uint64_t trace = kFnvStart;
  for (int turn = 0; turn < turns; ++turn) {
    for (int32_t slot = 1; slot <= 4; ++slot) {
      M_UPR(slot, 124.0f + (turn * 7 + slot * 13) % 9,
            124.0f + (turn * 5 + slot * 3) % 9, turn % 40 < 20 ? 160 : 110);
    }
    M_HOD();
    Draw(turn % 3 == 2 ? 2 : 1);
    trace = AddGameState(trace);
  }
  return trace;
}

constexpr int kTurns = 120;

// Runs body in a forked child; its exit status (1 where an expectation
// failed in it), or -1 where it died.
int InChild(int (*body)(long), long n) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int status = body(n);
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : status);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// The state as a run from a fresh library state plays it.
uint64_t FreshRun() {
  ReleaseLibraryState();
  Begun = false;
  Noise = C_NOISE();
  Begin();
  return Play(kTurns);
}

constexpr int kNothingRefused = 3;

// M_BEGIN with the n-th allocation and every later one refused, then a run:
// nothing got out of the call, and once memory is back the game is the one a
// host without trouble sees. Where M_BEGIN could not complete, turns are
// counted all the same (without an arena the turn is -1, the run's end) and
// a later M_BEGIN begins the run.
bool windowed = false;  // with the display the tests run under, if any

int BeginWithAllocationsRefused(long n) {
  if (!windowed) unsetenv("DISPLAY");
  EXPECT_EQ(M_GET_HOD(), 0.0f) << "before M_BEGIN";
  bool refused;
  {
    FailingAllocations failing(n);
    Begin();
    refused = FailingAllocations::Refused();
  }
  if (!refused) return kNothingRefused;
  if (Arena == nullptr) {
    // No arena, no turns to count: the turn says the run is over, so that a
    // host's loop while M_GET_HOD() >= 0 ends.
    EXPECT_EQ(M_GET_HOD(), -1.0f);
    Draw(1);
    EXPECT_EQ(M_GET_HOD(), -1.0f);
  }
  if (!Begun && Arena != nullptr) {
    Draw(1);
    EXPECT_EQ(M_GET_HOD(), 1.0f) << "a turn without a window counts";
  }
  Begin();
  EXPECT_TRUE(Begun);
  EXPECT_EQ(M_GET_HOD(), 0.0f);
  const uint64_t trace = Play(kTurns);
  EXPECT_EQ(trace, FreshRun()) << "the run went otherwise";
  return 0;
}

// 1: with the display the tests run under.
class OutOfMemoryInBegin : public ::testing::TestWithParam<int> {};

TEST_P(OutOfMemoryInBegin, NothingEscapesAndTheRunGoesOnAsUsual) {
  windowed = GetParam() == 1;
  const char* display = std::getenv("DISPLAY");
  if (windowed && (display == nullptr || display[0] == '\0')) {
    GTEST_SKIP() << "no display";
  }
  for (long n = 0; n < 1000; ++n) {
    const int status = InChild(BeginWithAllocationsRefused, n);
    if (status == kNothingRefused) return;  // M_BEGIN needs no more than n
    ASSERT_EQ(status, 0) << "allocation " << n << " on refused"
                         << (status < 0 ? ": the process died" : "");
  }
  FAIL() << "M_BEGIN never got through";
}

INSTANTIATE_TEST_SUITE_P(Cases, OutOfMemoryInBegin, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param ? "Windowed" : "Headless";
                         });

// Glyphs are made as the score box first needs them: with no memory for
// them the text goes without, the turn is counted, and the game goes on.
int DrawWithoutMemory(long) {
  unsetenv("DISPLAY");
  Begin();
  EXPECT_TRUE(Begun);
  Arena->Total = -1234.5678f;  // digits, point and sign: glyphs never drawn
  {
    FailingAllocations failing(0);
    Draw(1);
    EXPECT_TRUE(FailingAllocations::Refused());
  }
  EXPECT_EQ(M_GET_HOD(), 1.0f);
  Arena->Total = 0;
  const uint64_t trace = Play(kTurns);
  EXPECT_EQ(trace, [] {
    ReleaseLibraryState();
    Begun = false;
    Noise = C_NOISE();
    Begin();
    Draw(1);
    return Play(kTurns);
  }());
  return 0;
}

TEST(OutOfMemory, InDrawingTheTextGoesWithoutGlyphsAndTheTurnCounts) {
  EXPECT_EQ(InChild(DrawWithoutMemory, 0), 0);
}

}  // namespace
