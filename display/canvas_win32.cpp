// The canvas on Windows: GDI on the window's own device context, so every
// operation reaches the screen at once. GDI's rules are the canvas's rules:
// FillRect leaves out the right column and the bottom row, LineTo its end
// point, and opaque text fills its character cells with the background.
#include "display/canvas.h"

// After the class: <windows.h> maps TextOut to TextOutA or TextOutW, and the
// method keeps its name.
#include <windows.h>
#undef TextOut

namespace {

// 0x00RRGGBB to GDI's 0x00BBGGRR.
COLORREF ToColorRef(Color color) {
  return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

}  // namespace

TCanvas::TCanvas(HWND window, HFONT font, Color text_color)
    : gdi_{window, font}, text_color_(text_color) {}

// Taken only when something is painted: count-only calls never get here.
HDC TCanvas::GdiContext() {
  GdiSurface& s = gdi_;
  if (s.context != nullptr) return s.context;
  s.context = GetDC(s.window);
  if (s.context == nullptr) return nullptr;
  // The stock DC pen and brush change colour without creating GDI objects.
  s.old_pen = SelectObject(s.context, GetStockObject(DC_PEN));
  s.old_font = s.font != nullptr ? SelectObject(s.context, s.font) : nullptr;
  SetTextColor(s.context, ToColorRef(text_color_));
  SetBkMode(s.context, OPAQUE);
  SetTextAlign(s.context, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  return s.context;
}

void TCanvas::GiveBackSurface() {
  GdiSurface& s = gdi_;
  if (s.context == nullptr) return;
  if (s.old_font != nullptr) SelectObject(s.context, s.old_font);
  if (s.old_pen != nullptr) SelectObject(s.context, s.old_pen);
  ReleaseDC(s.window, s.context);
  s.context = nullptr;
  s.old_font = nullptr;
  s.old_pen = nullptr;
}

// GDI would paint an inverted rectangle mirrored; the shared rules keep it
// from getting here.
void TCanvas::PaintRect(int left, int top, int right, int bottom) {
  HDC dc = GdiContext();
  if (dc == nullptr) return;
  const RECT rect = {left, top, right, bottom};
  SetDCBrushColor(dc, ToColorRef(BrushColor));
  ::FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void TCanvas::PaintLine(int from_x, int from_y, int to_x, int to_y) {
  HDC dc = GdiContext();
  if (dc == nullptr) return;
  SetDCPenColor(dc, ToColorRef(PenColor));
  MoveToEx(dc, from_x, from_y, nullptr);
  ::LineTo(dc, to_x, to_y);
}

void TCanvas::PaintText(int x, int y, const char* utf8) {
  HDC dc = GdiContext();
  if (dc == nullptr) return;
  wchar_t text[128];
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text, 128);
  if (length <= 0) return;  // malformed or too long for any score box text
  --length;                 // the count includes the terminating NUL
  SetBkColor(dc, ToColorRef(BrushColor));
  TextOutW(dc, x, y, text, length);
}
