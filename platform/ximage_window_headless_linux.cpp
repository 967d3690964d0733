// A build without a window system (cross builds for other processors): no
// display ever gives a window, so the module keeps its picture off-screen and
// the viewer has nothing to show it in.
#include <time.h>

#include "platform/x_connection_linux.h"
#include "platform/ximage_window_linux.h"

// The window's deadlines are still reckoned, on the monotonic clock.
long long XConnection::Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct XImageWindow::State {};

XImageWindow* XImageWindow::Open(const char*, const XWindowLook&) {
  return nullptr;
}

// No window is ever made: what follows is never called.
XImageWindow::XImageWindow(State* state) : state_(state) {}
XImageWindow::~XImageWindow() = default;
void XImageWindow::LeaveToParent() {}
uint32_t* XImageWindow::Pixels() { return nullptr; }
bool XImageWindow::OnScreen() { return false; }
uint32_t XImageWindow::Id() const { return 0; }
void XImageWindow::Raise() {}
void XImageWindow::Serve() {}
void XImageWindow::Present() {}
