// The four-view picture: side views X-Z (upper left) and Y-Z (upper right), the
// top view X-Y (lower left), a white quadrant with the transfer lines and the
// score box, all at 2 pixels per arena unit. Later paint covers earlier paint,
// so the order of the steps below is part of the picture.
#include "display/picture.h"

#include <cmath>
#include <cstdint>

#include "display/canvas.h"
#include "display/color.h"
#include "display/number_text.h"
#include "simulation/arena.h"

namespace {

// Round to nearest, ties to even, whatever the caller's rounding mode. Values
// far outside the window (and NaN) land far outside it too.
int32_t RoundPixel(double value) {
  constexpr double kFar = 1 << 30;
  if (!(value > -kFar && value < kFar)) return value > 0 ? 1 << 30 : -(1 << 30);
  const double whole = std::floor(value);
  const double fraction = value - whole;  // exact
  int32_t pixel = static_cast<int32_t>(whole);
  if (fraction > 0.5 || (fraction == 0.5 && (pixel & 1) != 0)) ++pixel;
  return pixel;
}

// Arena to pixels; the doubles hold every intermediate exactly.
int32_t Across(float coordinate, int32_t offset) {
  return RoundPixel(2.0 * coordinate + 200 + offset);
}
int32_t Up(float height, int32_t offset) {
  return RoundPixel(200 - 2.0 * height + offset);
}

void DrawLine(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  canvas.MoveTo(x1, y1);
  canvas.LineTo(x2, y2);
}

// A black bar of 8 over a red block of 4 by 3 and two blue feet on the
// reference row, whose three middle pixels stay as they were.
void DrawSideMarker(TCanvas& canvas, int32_t offset_x, int32_t offset_y,
                    float across, float up) {
  const int32_t px = Across(across, offset_x);
  const int32_t py = Up(up, offset_y);
  canvas.BrushColor = kRed;
  canvas.FillRect(px - 2, py - 4, px + 2, py);
  canvas.PenColor = kBlue;
  DrawLine(canvas, px - 3, py, px - 1, py);
  DrawLine(canvas, px + 3, py, px + 1, py);
  canvas.PenColor = kBlack;
  DrawLine(canvas, px - 4, py - 4, px + 4, py - 4);
}

// A red square of 4 by 4 under a black cross whose bars meet at the reference
// point, 4 pixels before it and 3 after.
void DrawTopMarker(TCanvas& canvas, int32_t offset_x, int32_t offset_y,
                   float across, float down) {
  const int32_t px = Across(across, offset_x);
  const int32_t py = RoundPixel(2.0 * down + 200 + offset_y);
  canvas.BrushColor = kRed;
  canvas.FillRect(px - 2, py - 2, px + 2, py + 2);
  canvas.PenColor = kBlack;
  DrawLine(canvas, px - 4, py, px + 4, py);
  DrawLine(canvas, px, py - 4, px, py + 4);
}

void DrawGuideLines(TCanvas& canvas, const C_VELKOR& craft) {
  canvas.PenColor = kYellow;
  if (!(craft.Z > -100)) return;  // on the floor, or no height at all
  const int32_t gx = Across(craft.X, 0);
  const int32_t gz = Up(craft.Z, 0);
  const int32_t gy = Across(craft.Y, 400);
  DrawLine(canvas, gx, 0, gx, 800);
  DrawLine(canvas, 0, gz, 800, gz);
  DrawLine(canvas, gy, 0, gy, 400);
  DrawLine(canvas, 0, gy, 400, gy);
  // The transfer line carries Y from the top view's rows to the upper right
  // view's columns across the white quadrant.
  canvas.MoveTo(400, gy);
  canvas.PenColor = kSilver;
  canvas.LineTo(gy, 400);
}

void ScoreBox(TCanvas& canvas, const C_TELMARO& arena, bool with_text) {
  char text[64];
  canvas.BrushColor = kWhite;
  const ScoreBoxLayout& box = kScoreBox;
  canvas.FillRect(box.left, box.top, box.right, box.bottom);
  if (!with_text) return;
  FormatTotal(arena.Total, DecimalSeparator(), text, sizeof text);
  canvas.TextOut(box.total_x, box.total_y, text);
  if (arena.Turn >= 0) {
    FormatTurn(arena.Turn, text, sizeof text);
    canvas.TextOut(box.turn_x, box.turn_y, text);
  }
}

}  // namespace

void PaintFourViewPicture(TCanvas& canvas, const C_TELMARO& arena,
                          bool with_text) {
  canvas.BrushColor = GetSystemColor(SystemColor::GradientInactiveCaption);
  canvas.FillRect(0, 0, 400, 800);
  canvas.FillRect(400, 0, 800, 400);
  canvas.BrushColor = kWhite;
  canvas.FillRect(400, 400, 800, 800);

  canvas.PenColor = kRed;
  for (const PictureLine& l : kScoringWindowLines) {
    DrawLine(canvas, l.x1, l.y1, l.x2, l.y2);
  }

  for (const C_VELKOR& craft : arena.Craft) DrawGuideLines(canvas, craft);

  canvas.PenColor = kBlack;
  for (const PictureLine& l : kViewDividers) {
    DrawLine(canvas, l.x1, l.y1, l.x2, l.y2);
  }

  for (const C_VELKOR& craft : arena.Craft) {
    DrawSideMarker(canvas, 0, 0, craft.X, craft.Z);
    DrawSideMarker(canvas, 400, 0, craft.Y, craft.Z);
    DrawTopMarker(canvas, 0, 400, craft.X, craft.Y);
  }

  ScoreBox(canvas, arena, with_text);
}

void C_TELMARO::Draw(TCanvas& canvas) {
  if (DrawMode == kDrawPicture) PaintFourViewPicture(canvas, *this, true);
  AdvanceTurn();
}
