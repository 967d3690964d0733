// The drawing surface of the window: brush and pen colours and four painting
// operations, with the pixel rules of the classic screen canvas. Everything
// is clipped to the 800 by 800 client area and nothing else.
#pragma once

#include <cstdint>

#include "display/color.h"
#include "display/framebuffer.h"

class GlyphFont;

class TCanvas {
 public:
  TCanvas(Framebuffer& target, GlyphFont* font, Color text_color);

  Color BrushColor = kWhite;  // FillRect and the text cells
  Color PenColor = kBlack;    // LineTo

  // Paints columns left..right-1 and rows top..bottom-1: the right column and
  // the bottom row are left out. An empty or inverted rectangle paints
  // nothing.
  void FillRect(int left, int top, int right, int bottom);

  // Sets the current position; paints nothing.
  void MoveTo(int x, int y);

  // Paints a 1-pixel line from the current position up to, not including,
  // (x, y), which becomes the current position. Horizontal, vertical and
  // 45-degree lines paint exactly the pixels between; others follow a
  // Bresenham walk along the longer axis.
  void LineTo(int x, int y);

  // Writes UTF-8 text with the top left of its first character cell at
  // (x, y): the cells (advance widths by the cell height) are filled with the
  // brush colour, the glyphs drawn over them in the text colour.
  void TextOut(int x, int y, const char* utf8);

  // Set by every painting operation; the window clears it when it presents.
  bool Painted = false;

 private:
  void Plot(int x, int y);

  Framebuffer& target_;
  GlyphFont* font_;
  Color text_color_;
  int pen_x_ = 0;
  int pen_y_ = 0;
};
