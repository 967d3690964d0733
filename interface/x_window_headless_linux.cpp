// A build without a window system (cross builds for other processors): no
// display ever gives a window, so the module keeps its picture off-screen and
// the viewer has nothing to show it in.
#include "interface/x_window_linux.h"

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
