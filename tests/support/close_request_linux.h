// What a window manager sends when the user closes a window, from a test's
// own X connection. Include it last: Xlib's macros (None, Bool, Status) would
// rename things in the C++ headers after it.
#pragma once

#include <X11/Xlib.h>

inline void RequestClose(Display* x, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = XInternAtom(x, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XSync(x, False);
}
