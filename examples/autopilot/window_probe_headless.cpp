// A build without a window system: the module always keeps its window
// off-screen.
#include <cstdlib>

#include "examples/autopilot/window_probe.h"

bool WindowCanBeShown(const char** why) {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && display[0] != '\0') {
    *why = "this build has no window system (VELKOR_HEADLESS)";
  }
  return false;
}
