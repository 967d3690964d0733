// The whole picture of a scripted run against a committed fingerprint, so
// that any change of the picture is seen. The score box is left out of the
// fingerprint, since its glyphs depend on the installed font. After a change
// made on purpose, rewrite the fingerprint with
//   VELKOR_UPDATE_GOLDEN=1 build/tests/golden_picture_test
// and look at the picture it writes into the working directory first.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "display/framebuffer.h"
#include "display/picture.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "interface/window_queries.h"
#include "tests/support/fresh_process.h"
#include "tests/support/ppm.h"
#include "velkor_dll.h"

namespace {

const char kGoldenFile[] = VELKOR_SOURCE_DIR "/tests/golden/picture.fnv";

bool InScoreBox(int x, int y) {
  return x >= kScoreBox.left && x < kScoreBox.right && y >= kScoreBox.top &&
         y < kScoreBox.bottom;
}

uint64_t Fingerprint(const Framebuffer& frame) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (int y = 0; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      const uint32_t pixel = InScoreBox(x, y) ? 0 : frame.At(x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        hash = (hash ^ ((pixel >> shift) & 0xFF)) * 1099511628211ull;
      }
    }
  }
  return hash;
}

// Four drones climbing at different rates and drifting apart, caught in the
// middle of the arena.
void ScriptedRun() {
  M_BEGIN();
  M_UPR(1, 128, 127, 130);
  M_UPR(2, 127, 128, 129);
  M_UPR(3, 129, 129, 131);
  M_UPR(4, 128, 128, 132);
  for (int turn = 0; turn < 100; ++turn) {
    M_HOD();
    M_OTRIS(turn % 10 == 9 ? 1 : 2);
  }
}

TEST(GoldenPicture, ScriptedRunLooksAsBefore) {
  InFreshProcess([] {
    unsetenv("DISPLAY");
    ScriptedRun();
    const Framebuffer& frame = *NativeWindowFramebuffer(MainWindow->Window());
    const uint64_t got = Fingerprint(frame);
    if (std::getenv("VELKOR_UPDATE_GOLDEN") != nullptr) {
      WritePpm(frame, "golden_picture_actual.ppm");
      std::ofstream(kGoldenFile) << std::hex << got << "\n";
      return;
    }
    std::ifstream in(kGoldenFile);
    uint64_t want = 0;
    ASSERT_TRUE(in >> std::hex >> want) << "no fingerprint in " << kGoldenFile;
    EXPECT_EQ(got, want)
        << "the picture changed; see golden_picture_actual.ppm";
    if (got != want) WritePpm(frame, "golden_picture_actual.ppm");
  });
}

}  // namespace
