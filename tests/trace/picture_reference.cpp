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
#include "interface/window_queries.h"
#include "testing/trace_script.h"
#include "tests/support/ppm.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: picture_reference <out.ppm>\n");
    return 2;
  }
  unsetenv("DISPLAY");
#define DIRECT(type, name, parameters) name,
  const VelkorExports direct = {VELKOR_EXPORTS(DIRECT)};
#undef DIRECT
  M_BEGIN();
  for (int turn = 0; turn < SCRIPT_PICTURE_TURNS; ++turn) {
    ScriptTurn(&direct, turn, 2);
  }
  M_OTRIS(1);
  const Framebuffer* frame = NativeWindowFramebuffer(MainWindow->Window());
  return frame != nullptr && WritePpm(*frame, argv[1]) ? 0 : 1;
}
