// The rules every canvas keeps, whatever it paints on: what counts as
// painting, which calls paint nothing, and the current position.
#include "display/canvas.h"

void TCanvas::FillRect(int left, int top, int right, int bottom) {
  Painted = true;
  if (left >= right || top >= bottom) return;
  PaintRect(left, top, right, bottom);
}

// The position lives here, not on the surface, so it survives the release
// between drawing calls; MoveTo alone takes no surface.
void TCanvas::MoveTo(int x, int y) {
  pen_x_ = x;
  pen_y_ = y;
}

void TCanvas::LineTo(int x, int y) {
  Painted = true;
  const int from_x = pen_x_;
  const int from_y = pen_y_;
  pen_x_ = x;
  pen_y_ = y;
  if (x == from_x && y == from_y) return;  // only the end point, left out
  PaintLine(from_x, from_y, x, y);
}

void TCanvas::TextOut(int x, int y, const char* utf8) {
  if (utf8 == nullptr) return;
  Painted = true;
  PaintText(x, y, utf8);
}

void TCanvas::ReleaseSurface() {
  Painted = false;
  GiveBackSurface();
}
