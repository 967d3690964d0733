// The window on Linux: the software canvas's framebuffer shown in an X window
// on a connection of the library's own (ximage_window_linux), or, where no
// display can give one, the same window kept off-screen. The library serves the
// window's events itself inside its calls, since no host message loop knows
// about it.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "display/canvas.h"
#include "display/framebuffer.h"
#include "display/glyph_font.h"
#include "interface/font_lookup_linux.h"
#include "interface/window.h"
#include "interface/window_queries.h"
#include "platform/drone_icon.h"
#include "platform/x_connection_linux.h"
#include "platform/ximage_window_linux.h"

struct NativeWindow {
  NativeWindow(XImageWindow* shown, Framebuffer* target,
               const WindowProperties& p)
      : x(shown), frame(target), canvas(*target, &font, p.text_color) {}

  XImageWindow* x;     // null: off-screen
  Framebuffer* frame;  // in x's memory, else our own
  bool visible = true;
  GlyphFont font;
  TCanvas canvas;
};

namespace {

void IconPixels(uint32_t* argb) {
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      argb[y * kIconSize + x] = 0xFF000000u | DroneIconColor(x, y);
    }
  }
}

}  // namespace

NativeWindow* CreateNativeWindow(const WindowProperties& p) {
  // The font is looked for meanwhile, in a process of its own; the window
  // and the font are both had or given up by the window's deadline, so that
  // showing it still fits M_BEGIN's bound.
  const long long deadline = XConnection::Now() + XImageWindow::kOpenMs;
  FontLookup* lookup = StartFontLookup(p.font_family);
  uint32_t icon[kIconSize * kIconSize];
  IconPixels(icon);
  const XWindowLook look = {p.caption,    "velkor_dll", p.left,
                            p.top,        kClientWidth, kClientHeight,
                            p.background, icon,         kIconSize};
  const char* display = std::getenv("DISPLAY");
  XImageWindow* shown = display != nullptr && display[0] != '\0'
                            ? XImageWindow::Open(display, look)
                            : nullptr;
  Framebuffer* frame = shown != nullptr ? new (shown->Pixels()) Framebuffer
                                        : new (std::nothrow) Framebuffer;
  NativeWindow* w = frame != nullptr ? new (std::nothrow)
                                           NativeWindow(shown, frame, p)
                                     : nullptr;
  char font_file[4096];
  int font_index = 0;
  const bool font_found = FinishFontLookup(lookup, deadline, font_file,
                                           sizeof font_file, &font_index);
  if (w == nullptr) {
    if (shown == nullptr) delete frame;
    delete shown;
    return nullptr;
  }
  for (uint32_t& pixel : frame->pixels) pixel = p.background;
  if (font_found) w->font.OpenFile(font_file, font_index, p.font_em_pixels);
  return w;
}

void ShowNativeWindow(NativeWindow* w) {
  w->visible = true;
  if (w->x != nullptr) w->x->Raise();
}

void ServeNativeWindow(NativeWindow* w) {
  if (w->x != nullptr) w->x->Serve();
}

TCanvas& NativeWindowCanvas(NativeWindow* w) {
  if (w->x != nullptr) w->x->Pixels();  // a forked child paints its own copy
  return w->canvas;
}

void PresentNativeWindow(NativeWindow* w) {
  if (!w->canvas.Painted) return;
  w->canvas.Painted = false;
  if (w->x != nullptr) w->x->Present();
}

void DestroyNativeWindow(NativeWindow* w) {
  if (w == nullptr) return;
  XImageWindow* shown = w->x;
  Framebuffer* own = shown == nullptr ? w->frame : nullptr;
  delete w;
  delete own;
  delete shown;  // the framebuffer lived in its memory
}

const Framebuffer* NativeWindowFramebuffer(const NativeWindow* w) {
  return w->frame;
}

bool NativeWindowVisible(const NativeWindow* w) {
  return w->x != nullptr ? w->x->Visible() : w->visible;
}

bool NativeWindowOnScreen(const NativeWindow* w) {
  return w->x != nullptr && w->x->OnScreen();
}

unsigned long NativeWindowSystemId(const NativeWindow* w) {
  return w->x != nullptr && w->x->OnScreen() ? w->x->Id() : 0;
}
