// The viewer's window on Linux: an X window on a connection of its own
// (ximage_window_linux), with the module's icon; nothing when there is no
// display.
#include <cstdlib>
#include <new>

#include "platform/drone_icon.h"
#include "platform/ximage_window_linux.h"
#include "viewer/viewer_window.h"

struct ViewerWindow {
  XImageWindow* x;
};

ViewerWindow* OpenViewerWindow(const char* title, int width, int height) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return nullptr;
  uint32_t icon[kIconSize * kIconSize];
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      icon[y * kIconSize + x] = 0xFF000000u | DroneIconColor(x, y);
    }
  }
  const XWindowLook look = {title,  "velkor_viewer", 10,   10,       width,
                            height, 0xFFFFFF,        icon, kIconSize};
  XImageWindow* x = XImageWindow::Open(display, look);
  if (x == nullptr) return nullptr;
  auto* window = new (std::nothrow) ViewerWindow{x};
  if (window == nullptr) delete x;
  return window;
}

uint32_t* ViewerWindowPixels(ViewerWindow* window) {
  return window->x->Pixels();
}

bool PresentViewerWindow(ViewerWindow* window) {
  window->x->Serve();
  // Unmapped (by its user's window manager when iconified, or by another
  // client) it shows nothing either.
  if (!window->x->Visible() || !window->x->Mapped() || !window->x->OnScreen()) {
    return false;
  }
  window->x->Present();
  return true;
}

uint64_t ViewerWindowHandle(const ViewerWindow* window) {
  return window->x->Id();
}

void CloseViewerWindow(ViewerWindow* window) {
  delete window->x;
  delete window;
}
