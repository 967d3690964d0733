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
    : window_(window), font_(font), text_color_(text_color) {}

// Taken only when something is painted: count-only calls never get here.
HDC TCanvas::Surface() {
  Painted = true;
  if (dc_ != nullptr) return dc_;
  dc_ = GetDC(window_);
  if (dc_ == nullptr) return nullptr;
  // The stock DC pen and brush change colour without creating GDI objects.
  old_pen_ = SelectObject(dc_, GetStockObject(DC_PEN));
  old_font_ = font_ != nullptr ? SelectObject(dc_, font_) : nullptr;
  SetTextColor(dc_, ToColorRef(text_color_));
  SetBkMode(dc_, OPAQUE);
  SetTextAlign(dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  return dc_;
}

void TCanvas::ReleaseSurface() {
  Painted = false;
  if (dc_ == nullptr) return;
  if (old_font_ != nullptr) SelectObject(dc_, old_font_);
  if (old_pen_ != nullptr) SelectObject(dc_, old_pen_);
  ReleaseDC(window_, dc_);
  dc_ = nullptr;
  old_font_ = nullptr;
  old_pen_ = nullptr;
}

void TCanvas::FillRect(int left, int top, int right, int bottom) {
  HDC dc = Surface();
  // GDI would paint an inverted rectangle mirrored; the canvas paints none.
  if (dc == nullptr || left >= right || top >= bottom) return;
  const RECT rect = {left, top, right, bottom};
  SetDCBrushColor(dc, ToColorRef(BrushColor));
  ::FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// The position lives here, not in the context, so it survives the release
// between drawing calls; MoveTo alone takes no context.
void TCanvas::MoveTo(int x, int y) {
  pen_x_ = x;
  pen_y_ = y;
}

void TCanvas::LineTo(int x, int y) {
  HDC dc = Surface();
  const int from_x = pen_x_;
  const int from_y = pen_y_;
  pen_x_ = x;
  pen_y_ = y;
  if (dc == nullptr) return;
  SetDCPenColor(dc, ToColorRef(PenColor));
  MoveToEx(dc, from_x, from_y, nullptr);
  ::LineTo(dc, x, y);
}

void TCanvas::TextOut(int x, int y, const char* utf8) {
  HDC dc = Surface();
  if (dc == nullptr || utf8 == nullptr) return;
  wchar_t text[128];
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text, 128);
  if (length <= 0) return;  // malformed or too long for any score box text
  --length;                 // the count includes the terminating NUL
  SetBkColor(dc, ToColorRef(BrushColor));
  TextOutW(dc, x, y, text, length);
}
