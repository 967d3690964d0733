// The viewer's window, one backend per platform (viewer_window_linux.cpp,
// viewer_window_win32.cpp): shows a picture of 0x00RRGGBB pixels that the
// viewer writes in place.
#pragma once

#include <cstdint>

struct ViewerWindow;

// Opens the window, shown and in front; null when none can be had.
ViewerWindow* OpenViewerWindow(const char* title, int width, int height);

// The picture the window shows, rows top to bottom, no padding.
uint32_t* ViewerWindowPixels(ViewerWindow* window);

// Serves the pending events, then puts the picture on the screen; false
// when the window is no longer on the screen (closed by its user, which
// hides it, unmapped or iconified, or its display lost), and nothing is
// shown then.
bool PresentViewerWindow(ViewerWindow* window);

// The window system's handle, 0 when there is none.
uint64_t ViewerWindowHandle(const ViewerWindow* window);

void CloseViewerWindow(ViewerWindow* window);
