// The four-view picture that C_TELMARO::Draw paints in mode 1.
#pragma once

class C_TELMARO;
class TCanvas;

// Paints the whole picture and leaves the turn alone. Draw always passes
// with_text; without it the score box is filled but left empty, for the
// benchmark that sets the picture beside a canvas that draws no text.
void PaintFourViewPicture(TCanvas& canvas, const C_TELMARO& arena,
                          bool with_text);
