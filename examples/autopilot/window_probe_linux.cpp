// Connects to DISPLAY as the module does (within a deadline, whatever the
// server does) and lets go at once.
#include <cstdlib>

#include "examples/autopilot/window_probe.h"
#include "platform/x_connection_linux.h"

bool WindowCanBeShown(const char** why) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return false;
  XConnection* connection = XConnection::Open(display);
  if (connection == nullptr) {
    *why = "no X server answers on DISPLAY";
    return false;
  }
  delete connection;
  return true;
}
