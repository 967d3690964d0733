// Writes the software canvas's picture of the scripted state that the
// Windows host draws with GDI, as a binary PPM, so that the two can be
// compared pixel for pixel. Runs headless.
//
// usage: picture_reference <out.ppm>
#include <cstdio>
#include <cstdlib>

#include "display/framebuffer.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "tests/trace/script.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: picture_reference <out.ppm>\n");
    return 2;
  }
  unsetenv("DISPLAY");
  const VelkorExports direct = {M_BEGIN,    M_HOD,   M_UPR,     M_GET,
                                M_GET_SKOR, M_OTRIS, M_GET_HOD, M_GET_SCORE};
  M_BEGIN();
  for (int turn = 0; turn < SCRIPT_PICTURE_TURNS; ++turn) {
    ScriptTurn(&direct, turn, 2);
  }
  M_OTRIS(1);
  const Framebuffer* frame = NativeWindowFramebuffer(MainWindow->Window());
  FILE* out = std::fopen(argv[1], "wb");
  if (frame == nullptr || out == nullptr) return 1;
  std::fprintf(out, "P6\n%d %d\n255\n", kClientWidth, kClientHeight);
  for (uint32_t pixel : frame->pixels) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                  static_cast<unsigned char>(pixel >> 8),
                                  static_cast<unsigned char>(pixel)};
    std::fwrite(rgb, 1, 3, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
