// The four-view picture that C_TELMARO::Draw paints in mode 1.
#pragma once

class C_TELMARO;
class TCanvas;

// The window's font, in which the score box is written: 11-pixel "Tahoma"
// (the font match finds a stand-in where it is missing).
constexpr const char* kPictureFontFamily = "Tahoma";
constexpr int kPictureFontPixels = 11;

// Paints the whole picture and leaves the turn alone. Draw always passes
// with_text; without it the score box is filled but left empty, for the
// benchmark that sets the picture beside a canvas that draws no text.
void PaintFourViewPicture(TCanvas& canvas, const C_TELMARO& arena,
                          bool with_text);
