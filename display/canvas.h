// The drawing surface of the window: brush and pen colours and four painting
// operations, with the pixel rules of the classic screen canvas. Everything
// is clipped to the client area and nothing else: the framebuffer's 800 by 800
// on the software canvas, the window's real client area over GDI.
//
// The rules and the state every platform shares are canvas.cpp's; each
// surface has a file of its own: canvas_software.cpp the software
// framebuffer (Linux, and the batch engine everywhere), canvas_win32.cpp a
// window through GDI.
#pragma once

#include "display/color.h"

struct Framebuffer;
class GlyphFont;
// The handle types of <windows.h>, which this header keeps out: its TextOut
// macro would rename the method below.
struct HWND__;
struct HDC__;
struct HFONT__;

class TCanvas {
 public:
  // One constructor per platform: each platform's file defines only its own,
  // and the other platform's does not link.
  //
  // The software canvas (Linux): paints into the framebuffer, text with the
  // font's glyphs. Without a font, or with one that did not open, text fills
  // its cells and draws no glyphs, as a closed GlyphFont lays it out.
  TCanvas(Framebuffer& target, GlyphFont* font, Color text_color);
  // The GDI canvas (Windows): paints straight into the window's client area
  // through its device context, taken on the first painting operation and
  // given back by ReleaseSurface.
  TCanvas(HWND__* window, HFONT__* font, Color text_color);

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
  // brush colour, the glyphs drawn over them in the text colour. Null text
  // paints nothing.
  void TextOut(int x, int y, const char* utf8);

  // Set by every painting operation; cleared by ReleaseSurface, or by the
  // window when it presents.
  bool Painted = false;

  // Gives back what the surface holds while painting (the device context
  // under GDI); the window calls it at the end of every drawing call.
  void ReleaseSurface();

 private:
  // The platform's part of each operation, reached only past the rules
  // above: a rectangle with width and height, a line longer than its end
  // point, text that is there.
  void PaintRect(int left, int top, int right, int bottom);
  void PaintLine(int from_x, int from_y, int to_x, int to_y);
  void PaintText(int x, int y, const char* utf8);
  void GiveBackSurface();
  HDC__* GdiContext();  // taken at the first painting operation

  // Each platform's file uses only its own surface; the other stays empty.
  struct SoftwareSurface {
    Framebuffer* frame = nullptr;
    GlyphFont* font = nullptr;
  };
  struct GdiSurface {
    HWND__* window = nullptr;
    HFONT__* font = nullptr;
    HDC__* context = nullptr;  // while painting
    void* old_font = nullptr;  // the context's own, put back on release
    void* old_pen = nullptr;
  };
  SoftwareSurface software_;
  GdiSurface gdi_;
  Color text_color_;
  int pen_x_ = 0;
  int pen_y_ = 0;
};
