// The exports in-process on the core, headless, where a test needs to see the
// window's framebuffer: each scenario in a fresh process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "display/framebuffer.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "interface/window_queries.h"
#include "simulation/arena.h"
#include "testing/fpu_settings.h"
#include "tests/support/fresh_process.h"
#include "velkor_dll.h"

namespace {

constexpr uint32_t kMark = 0x00123456;

void MarkFramebuffer() {
  Framebuffer* frame =
      const_cast<Framebuffer*>(NativeWindowFramebuffer(MainWindow->Window()));
  std::fill(std::begin(frame->pixels), std::end(frame->pixels), kMark);
}

bool FramebufferUntouched() {
  const Framebuffer* frame = NativeWindowFramebuffer(MainWindow->Window());
  for (uint32_t pixel : frame->pixels) {
    if (pixel != kMark) return false;
  }
  return true;
}

TEST(DrawMode, OnlyTheLowByteCountsAndAnythingButTwoDraws) {
  InFreshProcess([] {
    unsetenv("DISPLAY");
    M_BEGIN();
    ASSERT_TRUE(Begun);
    EXPECT_FALSE(NativeWindowOnScreen(MainWindow->Window()));
    const struct {
      uint32_t mode;
      bool draws;
    } cases[] = {{1, true},          {2, false},           {0, true},
                 {3, true},          {255, true},          {257, true},
                 {258, false},       {0xFFFFFF02u, false}, {0x80000001u, true},
                 {0xFFFFFFFFu, true}};
    float turn = 0;
    for (const auto& c : cases) {
      MarkFramebuffer();
      M_OTRIS(c.mode);
      EXPECT_EQ(!FramebufferUntouched(), c.draws) << c.mode;
      EXPECT_EQ(Arena->DrawMode, c.draws ? kDrawPicture : kCountOnly) << c.mode;
      EXPECT_EQ(M_GET_HOD(), ++turn) << c.mode;
    }
  });
}

TEST(DrawMode, AfterTheEndPicturesGoOnWithoutTheTurn) {
  InFreshProcess([] {
    unsetenv("DISPLAY");
    M_BEGIN();
    for (int i = 0; i < 3001; ++i) M_OTRIS(2);
    EXPECT_EQ(M_GET_HOD(), -1.0f);
    MarkFramebuffer();
    M_OTRIS(1);
    EXPECT_FALSE(FramebufferUntouched());
    EXPECT_EQ(M_GET_HOD(), -1.0f);
  });
}

// The noise generator starts at the load and runs on: a M_BEGIN retried
// after one that did not complete (its window could not be made, so Begun
// stayed false) starts a new arena but does not reseed the noise.
TEST(Noise, ARetriedBeginDoesNotReseed) {
  InFreshProcess([] {
    unsetenv("DISPLAY");
    EXPECT_EQ(Noise.NoiseSeed, 0u);
    M_BEGIN();
    ASSERT_TRUE(Begun);
    M_UPR(1, 128, 128, 200);
    M_HOD();  // take-off: no draw
    M_HOD();  // three draws
    EXPECT_EQ(Noise.NoiseSeed, 3698175007u);
    ReleaseLibraryState();  // as if the first M_BEGIN had stopped short
    Begun = false;
    M_BEGIN();
    ASSERT_TRUE(Begun);
    EXPECT_EQ(Arena->CraftInSlot(1).State, Landed);
    EXPECT_EQ(Noise.NoiseSeed, 3698175007u);
  });
}

// A host may unmask floating-point traps. M_UPR takes or refuses each value
// without a floating-point operation that could trap: NaNs and denormals
// neither raise SIGFPE nor change what is stored.
struct TrapCase {
  const char* name;
  uint32_t bits;
  int32_t want;  // -1: refused, the control keeps its value
};

class ControlsUnderTraps : public ::testing::TestWithParam<TrapCase> {};

TEST_P(ControlsUnderTraps, NoSignalAndTheUsualResult) {
  const TrapCase& c = GetParam();
  InFreshProcess([&c] {
    unsetenv("DISPLAY");
    M_BEGIN();
    ASSERT_TRUE(Begun);
    const float value = FromBits(c.bits);
    // Every x87 and SSE exception unmasked, with no flag pending.
    ClearX87Flags();
    SetX87ControlWord(kDefaultX87 & ~0x3F);
    SetMxcsr(kDefaultMxcsr & ~0x1FBF);
    M_UPR(1, value, value, value);
    SetMxcsr(kDefaultMxcsr);
    SetX87ControlWord(kDefaultX87);
    const C_VELKOR& craft = Arena->CraftInSlot(1);
    EXPECT_EQ(craft.CtrlX, c.want < 0 ? 128 : c.want);
    EXPECT_EQ(craft.CtrlY, c.want < 0 ? 128 : c.want);
    EXPECT_EQ(craft.CtrlZ, c.want < 0 ? 0 : c.want);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlsUnderTraps,
    ::testing::Values(TrapCase{"QuietNaN", 0x7FC00000, -1},
                      TrapCase{"NegativeQuietNaN", 0xFFC00000, -1},
                      TrapCase{"SignalingNaN", 0x7FA00000, -1},
                      TrapCase{"SmallestDenormal", 0x00000001, 0},
                      TrapCase{"LargestDenormal", 0x007FFFFF, 0},
                      TrapCase{"NegativeDenormal", 0x80000001, -1},
                      TrapCase{"MinusZero", 0x80000000, 0},
                      TrapCase{"InexactTie", 0x42FF0000 /* 127.5 */, 128},
                      TrapCase{"InexactFraction", 0x3F000001 /* 0.50000006 */,
                               1},
                      TrapCase{"Infinity", 0x7F800000, -1},
                      TrapCase{"Largest", 0x437F0000 /* 255 */, 255}),
    [](const ::testing::TestParamInfo<TrapCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
