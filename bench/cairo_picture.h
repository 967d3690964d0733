// The four-view picture drawn by cairo, the peer canvas of the benchmarks:
// the same fills, 1-pixel lines and markers in the same order, antialiasing
// off and no text.
#pragma once

#include <cairo.h>

#include <cstdint>

class C_TELMARO;

// Paints the picture of the arena onto cr, whose target is 800 by 800;
// views is the views' background as 0x00RRGGBB.
void PaintCairoPicture(cairo_t* cr, const C_TELMARO& arena, uint32_t views);
