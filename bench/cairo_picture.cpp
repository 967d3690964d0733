/*
 * Paints an arena as a four-panel 800 by 800 picture by turning coordinates into whole pixels and
 * handing them to cairo. Later paint covers earlier, so the order is part of the result:
 * backgrounds, red lines, guides, dividers, markers, score box. The helpers share the context's
 * current colour, set by Source and used by each Fill and Line until the next Source.
 */
#include "bench/cairo_picture.h"

#include <cmath>
#include <cstdlib>

#include "display/color.h"
#include "display/picture.h"
#include "simulation/arena.h"

namespace {

// Default rounding mode: nearest, ties to even, as the picture rounds.
int Pixel(double value) { return static_cast<int>(std::nearbyint(value)); }
// Two pixels per unit: -100 lands on offset, 0 on offset + 200 and 100 on offset + 400.
int Across(float coordinate, int offset) {
  return Pixel(2.0 * coordinate + 200 + offset);
}
// Mirrored, since rows grow downwards: height 100 gives row 0, -100 gives row 400.
int Up(float height, int offset) { return Pixel(200 - 2.0 * height + offset); }

void Source(cairo_t* cr, Color color) {
  cairo_set_source_rgb(cr, ((color >> 16) & 0xFF) / 255.0,
                       ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0);
}

void Fill(cairo_t* cr, int left, int top, int right, int bottom) {
  if (left >= right || top >= bottom) return;
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_fill(cr);
}

// The pixels from (x1, y1) up to, not including, (x2, y2), for horizontal,
// vertical and 45-degree lines: a 1-wide butt-capped stroke through their
// centres, starting and ending half a pixel before each end point.
void Line(cairo_t* cr, int x1, int y1, int x2, int y2) {
  const int dx = (x2 > x1) - (x2 < x1);
  const int dy = (y2 > y1) - (y2 < y1);
  if (dx == 0 && dy == 0) return;
  // From (0, 5) to (800, 5) the stroke runs from x = 0 to 800 at y = 5.5, filling pixels 0 to 799
  // of row 5.
  cairo_move_to(cr, x1 + 0.5 - 0.5 * dx, y1 + 0.5 - 0.5 * dy);
  cairo_line_to(cr, x2 + 0.5 - 0.5 * dx, y2 + 0.5 - 0.5 * dy);
  cairo_stroke(cr);
}

void SideMarker(cairo_t* cr, int offset_x, int offset_y, float across,
                float up) {
  const int px = Across(across, offset_x);
  const int py = Up(up, offset_y);
  Source(cr, kRed);
  Fill(cr, px - 2, py - 4, px + 2, py);
  Source(cr, kBlue);
  Line(cr, px - 3, py, px - 1, py);
  // Drawn inwards, so the excluded end is the inner one: pixels px + 3 and px + 2.
  Line(cr, px + 3, py, px + 1, py);
  Source(cr, kBlack);
  Line(cr, px - 4, py - 4, px + 4, py - 4);
}

void TopMarker(cairo_t* cr, int offset_x, int offset_y, float across,
               float down) {
  const int px = Across(across, offset_x);
  const int py = Pixel(2.0 * down + 200 + offset_y);
  Source(cr, kRed);
  Fill(cr, px - 2, py - 2, px + 2, py + 2);
  Source(cr, kBlack);
  Line(cr, px - 4, py, px + 4, py);
  Line(cr, px, py - 4, px, py + 4);
}

}  // namespace

void PaintCairoPicture(cairo_t* cr, const C_TELMARO& arena, uint32_t views) {
  // Line relies on this width and cap.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);

  Source(cr, views);
  Fill(cr, 0, 0, 400, 800);
  Fill(cr, 400, 0, 800, 400);
  Source(cr, kWhite);
  Fill(cr, 400, 400, 800, 800);

  Source(cr, kRed);
  for (const PictureLine& l : kScoringWindowLines) {
    Line(cr, l.x1, l.y1, l.x2, l.y2);
  }

  for (const C_VELKOR& craft : arena.Craft) {
    // Written as a negation so that a NaN height is skipped too.
    if (!(craft.Z > -100)) continue;
    const int gx = Across(craft.X, 0);
    const int gz = Up(craft.Z, 0);
    const int gy = Across(craft.Y, 400);
    Source(cr, kYellow);
    Line(cr, gx, 0, gx, 800);
    Line(cr, 0, gz, 800, gz);
    Line(cr, gy, 0, gy, 400);
    Line(cr, 0, gy, 400, gy);
    Source(cr, kSilver);
    // Joins the two guides for Y across the white quarter: Y = 0 gives (400, 600) to (600, 400).
    Line(cr, 400, gy, gy, 400);
  }

  Source(cr, kBlack);
  for (const PictureLine& l : kViewDividers) Line(cr, l.x1, l.y1, l.x2, l.y2);

  // A second loop, so that no craft's guides cross another's marker.
  for (const C_VELKOR& craft : arena.Craft) {
    SideMarker(cr, 0, 0, craft.X, craft.Z);
    SideMarker(cr, 400, 0, craft.Y, craft.Z);
    TopMarker(cr, 0, 400, craft.X, craft.Y);
  }

  Source(cr, kWhite);
  Fill(cr, kScoreBox.left, kScoreBox.top, kScoreBox.right, kScoreBox.bottom);
}
