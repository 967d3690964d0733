// velkor_batch_render against the module's own picture after the same
// calls: the framebuffer its window paints into and, where there is a
// display, the window as the X server holds it. Each scenario in a fresh
// process, as a fresh load of the module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "display/framebuffer.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "interface/window_queries.h"
#include "tests/support/batch_script.h"
#include "tests/support/fresh_process.h"
#include "velkor_batch.h"
#include "velkor_dll.h"

// Xlib's macros (None, Bool, Status) go last, after every C++ header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kPixels = kClientWidth * kClientHeight;

// The window's client area as the server holds it, as 0x00RRGGBB; empty if
// it cannot be read.
std::vector<uint32_t> CaptureWindow() {
  std::vector<uint32_t> pixels;
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return pixels;
  const Window window = NativeWindowSystemId(MainWindow->Window());
  XSync(x, False);
  XImage* image = XGetImage(x, window, 0, 0, kClientWidth, kClientHeight,
                            AllPlanes, ZPixmap);
  if (image != nullptr) {
    for (int row = 0; row < kClientHeight; ++row) {
      for (int col = 0; col < kClientWidth; ++col) {
        pixels.push_back(XGetPixel(image, col, row) & 0xFFFFFF);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return pixels;
}

// The first pixel where the batch's picture differs, or -1.
int FirstDifference(const uint32_t* want, const std::vector<uint8_t>& rgb) {
  for (int i = 0; i < kPixels; ++i) {
    const uint32_t got = (uint32_t(rgb[3 * i]) << 16) |
                         (uint32_t(rgb[3 * i + 1]) << 8) | rgb[3 * i + 2];
    if (got != want[i]) return i;
  }
  return -1;
}

// Plays game 1 of a batch of three and the module side by side, and
// compares the pictures at turns along the run, the run's end included:
// the module draws (M_OTRIS(1), which also counts the turn), the batch
// renders and counts.
void CompareAlongARun(bool on_screen) {
  if (!on_screen) unsetenv("DISPLAY");
  const BatchScript script{Hash(3, 11), 3010, -1};
  M_BEGIN();
  ASSERT_TRUE(Begun);
  ASSERT_EQ(NativeWindowOnScreen(MainWindow->Window()), on_screen);
  VelkorBatch* batch = velkor_batch_create(3, 2);
  ASSERT_NE(batch, nullptr);
  std::vector<float> shown(3 * kObservation), controls(3 * 12);
  std::vector<uint8_t> rgb(size_t(kPixels) * 3);
  const int checkpoints[] = {0, 1, 40, 700, 1500, 2999, 3000, 3005};
  int compared = 0;
  for (int32_t turn = 0; turn < script.turns; ++turn) {
    velkor_batch_observe(batch, shown.data());
    for (int32_t g = 0; g < 3; ++g) {
      script.Controls(g, turn, &shown[size_t(g) * kObservation],
                      &controls[size_t(g) * 12]);
    }
    velkor_batch_steer(batch, controls.data());
    const float* c = &controls[12];
    for (int32_t slot = 1; slot <= 4; ++slot, c += 3) {
      M_UPR(slot, c[0], c[1], c[2]);
    }
    const int32_t steps = script.Steps(turn);
    velkor_batch_step(batch, steps);
    for (int32_t k = 0; k < steps; ++k) M_HOD();
    bool checkpoint = false;
    for (int at : checkpoints) checkpoint |= at == turn;
    if (!checkpoint) {
      M_OTRIS(2);
      velkor_batch_count_turn(batch);
      continue;
    }
    ASSERT_EQ(velkor_batch_render(batch, 1, rgb.data()), 0);
    M_OTRIS(1);
    velkor_batch_count_turn(batch);
    const Framebuffer* frame = NativeWindowFramebuffer(MainWindow->Window());
    EXPECT_EQ(FirstDifference(frame->pixels, rgb), -1)
        << "framebuffer, turn " << turn;
    if (on_screen) {
      const std::vector<uint32_t> captured = CaptureWindow();
      ASSERT_EQ(captured.size(), size_t(kPixels));
      EXPECT_EQ(FirstDifference(captured.data(), rgb), -1)
          << "window on the screen, turn " << turn;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 8);
  EXPECT_EQ(M_GET_HOD(), -1.0f);
  EXPECT_NE(M_GET_SCORE(), 0.0f) << "the score box shows a score of note";
  velkor_batch_destroy(batch);
}

TEST(BatchRender, EqualsTheModulesFramebuffer) {
  InFreshProcess([] { CompareAlongARun(false); });
}

TEST(BatchRenderOnScreen, EqualsTheModulesWindowOnTheScreen) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    GTEST_SKIP() << "no display; CI runs this under an Xvfb of its own";
  }
  InFreshProcess([] { CompareAlongARun(true); });
}

// A render counts no turn and changes nothing of the game.
TEST(BatchRender, LeavesTheGameAsItWas) {
  VelkorBatch* batch = velkor_batch_create(2, 1);
  ASSERT_NE(batch, nullptr);
  std::vector<float> before(2 * kObservation), after(before.size());
  std::vector<uint8_t> first(size_t(kPixels) * 3), second(first.size());
  velkor_batch_observe(batch, before.data());
  ASSERT_EQ(velkor_batch_render(batch, 0, first.data()), 0);
  ASSERT_EQ(velkor_batch_render(batch, 0, second.data()), 0);
  velkor_batch_observe(batch, after.data());
  EXPECT_EQ(before, after);
  EXPECT_EQ(first, second);
  velkor_batch_destroy(batch);
}

}  // namespace
