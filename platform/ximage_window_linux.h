// A top-level X window that shows a picture of our own, on a connection of
// its own: for a library in somebody else's process, which serves the
// window's events itself inside its calls. The picture is width by height
// 0x00RRGGBB pixels in memory that the server reads straight from where it
// can (MIT-SHM); else it is sent. Closing the window only hides it; uncovered
// and enlarged parts show the background, painted by the server itself.
// Whatever becomes of the display, the picture's memory stays valid until
// the window is destroyed; a forked child gets its own copy of it and leaves
// the window to its parent.
#pragma once

#include <cstdint>

struct XWindowLook {
  const char* title;       // UTF-8
  const char* class_name;  // WM_CLASS, instance and class
  int left;                // outer top left corner, screen pixels
  int top;
  int width;  // client area, and the picture's size
  int height;
  uint32_t background;   // 0x00RRGGBB
  const uint32_t* icon;  // icon_size squared pixels, 0xAARRGGBB; or null
  int icon_size;
};

class XImageWindow {
 public:
  // Opening takes at most kOpenMs, whatever the server does; each later call
  // waits at most kCallMs for the server, which is given up for lost when it
  // has not answered by then (the window is then off the screen for good).
  // A call that opens the window and shows it stays within kDeadlineMs.
  static constexpr int kCallMs = 1000;
  static constexpr int kOpenMs = 4000;

  // Connects to the display named and opens the window, shown, in front and
  // showing only its background; null when the display cannot give one.
  // Prints nothing.
  static XImageWindow* Open(const char* display_name, const XWindowLook& look);
  ~XImageWindow();  // closes the window and the connection
  XImageWindow(const XImageWindow&) = delete;
  XImageWindow& operator=(const XImageWindow&) = delete;

  // The picture, rows top to bottom, no padding.
  uint32_t* Pixels();

  // Shows the window and brings it in front of the others.
  void Raise();
  // Serves the events that have come: a close request hides the window.
  void Serve();
  // Puts the picture in the window's top left corner.
  void Present();

  // Not hidden by a close request.
  bool Visible() const { return visible_; }
  // Mapped on the server as far as its events have told (another client or
  // a window manager may unmap it, iconifying does); served events only.
  bool Mapped() const { return mapped_; }
  // The display still shows the window: neither it nor the connection lost.
  bool OnScreen();
  // The window's id on the server; 0 once given up.
  uint32_t Id() const;

 private:
  struct State;
  explicit XImageWindow(State* state);
  // Makes the window on the connection in state_; false when it cannot be
  // had by the deadline.
  bool Create(const XWindowLook& look, long long deadline);
  // A forked child paints into a copy of the picture of its own.
  void LeaveToParent();

  State* state_;
  bool visible_ = true;
  bool mapped_ = true;  // asked for at opening
};
