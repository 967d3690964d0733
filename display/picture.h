// The four-view picture that C_TELMARO::Draw paints in mode 1.
#pragma once

class C_TELMARO;
class TCanvas;

// The window's font, in which the score box is written: 11-pixel "Tahoma"
// (the font match finds a stand-in where it is missing).
constexpr const char* kPictureFontFamily = "Tahoma";
constexpr int kPictureFontPixels = 11;

// A line from (x1, y1) up to, not including, (x2, y2).
struct PictureLine {
  int x1, y1, x2, y2;
};

// The scoring window, in red: edge-on in the two side views, a square in the
// top view.
constexpr PictureLine kScoringWindowLines[] = {
    {160, 200, 240, 200}, {560, 200, 640, 200}, {160, 560, 240, 560},
    {160, 640, 240, 640}, {160, 640, 160, 560}, {240, 640, 240, 560},
};

// The black lines between the four views, painted over the guide lines.
constexpr PictureLine kViewDividers[] = {{0, 400, 800, 400},
                                         {400, 0, 400, 800}};

// The score box in the lower right corner: a white rectangle (the right
// column and the bottom row left out, as FillRect has them) with the total
// written from one point and the turn from another below it.
struct ScoreBoxLayout {
  int left, top, right, bottom;
  int total_x, total_y;
  int turn_x, turn_y;
};
constexpr ScoreBoxLayout kScoreBox = {730, 750, 800, 790, 732, 755, 755, 775};

// Paints the whole picture and leaves the turn alone. Draw always passes
// with_text; without it the score box is filled but left empty, for the
// benchmark that sets the picture beside a canvas that draws no text.
void PaintFourViewPicture(TCanvas& canvas, const C_TELMARO& arena,
                          bool with_text);
