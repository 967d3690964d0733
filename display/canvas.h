// The drawing surface of the window: brush and pen colours and four painting
// operations, with the pixel rules of the classic screen canvas. Everything
// is clipped to the client area and nothing else: the framebuffer's 800 by 800
// on the software canvas, the window's real client area over GDI.
#pragma once

#include <cstdint>

#include "display/color.h"
#include "display/framebuffer.h"

class GlyphFont;
#ifdef _WIN32
// The handle types of <windows.h>, which this header keeps out: its TextOut
// macro would rename the method below.
struct HWND__;
struct HDC__;
struct HFONT__;
#endif

class TCanvas {
 public:
#ifdef _WIN32
  // Paints straight into the window's client area through its device
  // context, taken on the first painting operation and given back by
  // ReleaseSurface.
  TCanvas(HWND__* window, HFONT__* font, Color text_color);
#else
  TCanvas(Framebuffer& target, GlyphFont* font, Color text_color);
#endif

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

#ifdef _WIN32
  // Gives the device context back, if one was taken; the window calls it at
  // the end of every drawing call.
  void ReleaseSurface();
#endif

 private:
#ifdef _WIN32
  HDC__* Surface();

  HWND__* window_;
  HFONT__* font_;
  Color text_color_;
  HDC__* dc_ = nullptr;
  void* old_font_ = nullptr;  // the context's own, put back on release
  void* old_pen_ = nullptr;
#else
  void Plot(int x, int y);

  Framebuffer& target_;
  GlyphFont* font_;
  Color text_color_;
#endif
  int pen_x_ = 0;
  int pen_y_ = 0;
};
