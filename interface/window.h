// The platform's top-level window that shows the picture. One backend per
// platform, chosen by the build: window_linux.cpp (an X window on a
// connection of the library's own, kept off-screen where no display can give
// one) and window_win32.cpp. What tests and benchmarks ask of a window is in
// window_queries.h.
#pragma once

#include "display/color.h"

class TCanvas;
struct Framebuffer;
struct NativeWindow;

struct WindowProperties {
  const char* caption;
  int left;  // outer top left corner, screen pixels
  int top;
  int client_width;
  int client_height;
  Color background;
  const char* font_family;
  int font_em_pixels;
  Color text_color;
};

// Creates and shows the window, with its icon, showing only its background.
// Null only when no window, not even an off-screen one, could be made.
NativeWindow* CreateNativeWindow(const WindowProperties& properties);

// Makes the window visible and brings it in front of the other windows.
void ShowNativeWindow(NativeWindow* window);

// Serves the window's pending events where the library itself serves them:
// a close request hides the window, exposed parts show the background.
void ServeNativeWindow(NativeWindow* window);

// The canvas that paints into the window.
TCanvas& NativeWindowCanvas(NativeWindow* window);

// Puts what the canvas painted since the last call on the screen.
void PresentNativeWindow(NativeWindow* window);

// Closes the window for good; for the module's unload path.
void DestroyNativeWindow(NativeWindow* window);
