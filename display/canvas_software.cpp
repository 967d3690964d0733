// The software canvas: the framebuffer painted pixel by pixel, text in the
// glyph font's bitmaps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/canvas.h"
#include "display/framebuffer.h"
#include "display/glyph_font.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Decodes one UTF-8 character and advances text; malformed bytes give U+FFFD.
char32_t NextCodepoint(const unsigned char*& text) {
  const unsigned char lead = *text++;
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  for (int i = 0; i < extra; ++i) {
    if ((*text & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (*text++ & 0x3F);
  }
  return cp;
}

uint32_t Blend(uint32_t under, uint32_t over, uint32_t coverage) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t a = (under >> shift) & 0xFF;
    const uint32_t b = (over >> shift) & 0xFF;
    out |= ((a * (255 - coverage) + b * coverage + 127) / 255) << shift;
  }
  return out;
}

// Paints columns [left, right) of rows [top, bottom), all inside the frame.
// The row pitch is a multiple of 64 bytes, so every row splits alike into
// single pixels up to a 16-byte boundary, aligned 64-byte blocks and the
// rest; the split is worked out once per rectangle, since at one 16-byte
// store per cycle the per-row work would otherwise show. A rectangle's rows
// lie apart in memory unless it spans the whole width, where the hardware
// prefetcher loses the stream at every row; asking for the same span two
// rows down while filling keeps the background's fills at the speed of one
// contiguous fill.
void FillRows(Framebuffer& target, int left, int top, int right, int bottom,
              uint32_t color) {
#if defined(__SSE2__)
  constexpr int kAheadRows = 2;
  const int width = right - left;
  const int misaligned =
      static_cast<int>(reinterpret_cast<uintptr_t>(target.Row(top) + left) /
                       sizeof(uint32_t)) &
      3;
  const int head = std::min(width, (4 - misaligned) & 3);
  const int blocks = (width - head) / 16;
  const int quads = (width - head - blocks * 16) / 4;
  const int tail = width - head - blocks * 16 - quads * 4;
  const __m128i four = _mm_set1_epi32(static_cast<int>(color));
  for (int y = top; y < bottom; ++y) {
    uint32_t* pixel = target.Row(y) + left;
    for (int i = 0; i < head; ++i) *pixel++ = color;
    auto* block = reinterpret_cast<__m128i*>(pixel);
    if (y + kAheadRows < bottom) {
      for (int i = 0; i < blocks; ++i, block += 4) {
        __builtin_prefetch(block + kAheadRows * kClientWidth / 4, 1);
        _mm_store_si128(block, four);
        _mm_store_si128(block + 1, four);
        _mm_store_si128(block + 2, four);
        _mm_store_si128(block + 3, four);
      }
    } else {
      for (int i = 0; i < blocks; ++i, block += 4) {
        _mm_store_si128(block, four);
        _mm_store_si128(block + 1, four);
        _mm_store_si128(block + 2, four);
        _mm_store_si128(block + 3, four);
      }
    }
    for (int i = 0; i < quads; ++i) _mm_store_si128(block++, four);
    pixel = reinterpret_cast<uint32_t*>(block);
    for (int i = 0; i < tail; ++i) *pixel++ = color;
  }
#else
  for (int y = top; y < bottom; ++y) {
    std::fill(target.Row(y) + left, target.Row(y) + right, color);
  }
#endif
}

// The steps i in [0, count) for which start + direction * i lies in
// [0, limit), as [first, last); empty when first >= last.
void ClipSteps(int64_t start, int64_t direction, int64_t count, int64_t limit,
               int64_t& first, int64_t& last) {
  if (direction > 0) {
    first = std::max<int64_t>(0, -start);
    last = std::min<int64_t>(count, limit - start);
  } else {
    first = std::max<int64_t>(0, start - (limit - 1));
    last = std::min<int64_t>(count, start + 1);
  }
}

// Vertical and 45-degree lines: a constant step in memory once both axes are
// clipped. Each pixel lies in a cache line of its own, so the line is asked
// for some pixels ahead of the store that needs it.
void StraightLine(Framebuffer& target, Color color, bool x_major,
                  int64_t major_start, int64_t major_dir, int64_t minor_start,
                  int64_t minor_step, int64_t steps, int64_t first,
                  int64_t last) {
  const int64_t minor_limit = x_major ? kClientHeight : kClientWidth;
  if (minor_step == 0) {
    if (minor_start < 0 || minor_start >= minor_limit) return;
  } else {
    int64_t minor_first = 0;
    int64_t minor_last = 0;
    ClipSteps(minor_start, minor_step, steps, minor_limit, minor_first,
              minor_last);
    first = std::max(first, minor_first);
    last = std::min(last, minor_last);
  }
  if (first >= last) return;
  const int64_t x_step = x_major ? major_dir : minor_step;
  const int64_t y_step = x_major ? minor_step : major_dir;
  const int64_t x = (x_major ? major_start : minor_start) + x_step * first;
  const int64_t y = (x_major ? minor_start : major_start) + y_step * first;
  const ptrdiff_t stride = y_step * kClientWidth + x_step;
  constexpr int64_t kAhead = 16;
  uint32_t* pixel = target.Row(static_cast<int>(y)) + x;
  for (int64_t i = first; i < last; ++i, pixel += stride) {
    if (last - i > kAhead) __builtin_prefetch(pixel + kAhead * stride, 1);
    *pixel = color;
  }
}

}  // namespace

TCanvas::TCanvas(Framebuffer& target, GlyphFont* font, Color text_color)
    : software_{&target, font}, text_color_(text_color) {}

void TCanvas::PaintRect(int left, int top, int right, int bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kClientWidth);
  bottom = std::min(bottom, kClientHeight);
  if (left >= right || top >= bottom) return;
  FillRows(*software_.frame, left, top, right, bottom, BrushColor);
}

void TCanvas::PaintLine(int from_x, int from_y, int to_x, int to_y) {
  Framebuffer& target = *software_.frame;
  const int64_t x0 = from_x;
  const int64_t y0 = from_y;
  const int64_t dx = int64_t{to_x} - x0;
  const int64_t dy = int64_t{to_y} - y0;

  if (dy == 0) {  // a row: columns from x0 towards to_x, to_x left out
    if (y0 < 0 || y0 >= kClientHeight) return;
    const int64_t from = dx > 0 ? x0 : int64_t{to_x} + 1;
    const int64_t to = dx > 0 ? int64_t{to_x} : x0 + 1;
    const int64_t left = std::max<int64_t>(from, 0);
    const int64_t right = std::min<int64_t>(to, kClientWidth);
    if (left < right) {
      const int row = static_cast<int>(y0);
      FillRows(target, static_cast<int>(left), row, static_cast<int>(right),
               row + 1, PenColor);
    }
    return;
  }

  // Walk the longer axis one pixel per step, only over the steps that land
  // inside the client area on that axis.
  const bool x_major = std::llabs(dx) >= std::llabs(dy);
  const int64_t major_start = x_major ? x0 : y0;
  const int64_t minor_start = x_major ? y0 : x0;
  const int64_t major_delta = x_major ? dx : dy;
  const int64_t minor_delta = x_major ? dy : dx;
  const int64_t steps = std::llabs(major_delta);
  const int64_t major_dir = major_delta > 0 ? 1 : -1;
  const int64_t minor_dir = minor_delta > 0 ? 1 : -1;
  const int64_t minor_span = std::llabs(minor_delta);
  const int64_t minor_limit = x_major ? kClientHeight : kClientWidth;
  int64_t first = 0;
  int64_t last = 0;
  ClipSteps(major_start, major_dir, steps,
            x_major ? kClientWidth : kClientHeight, first, last);
  if (minor_span == 0 || minor_span == steps) {
    StraightLine(target, PenColor, x_major, major_start, major_dir, minor_start,
                 minor_span == 0 ? 0 : minor_dir, steps, first, last);
    return;
  }
  for (int64_t i = first; i < last; ++i) {
    // Minor offset rounded to nearest, halves away from the start.
    const int64_t offset = (2 * i * minor_span + steps) / (2 * steps);
    const int64_t minor = minor_start + minor_dir * offset;
    if (minor < 0 || minor >= minor_limit) continue;  // the major is clipped
    const int64_t major = major_start + major_dir * i;
    const int64_t px = x_major ? major : minor;
    const int64_t py = x_major ? minor : major;
    target.Row(static_cast<int>(py))[px] = PenColor;
  }
}

void TCanvas::PaintText(int x, int y, const char* utf8) {
  // No font lays text out as a font that did not open: the fallback cell
  // and blank glyphs. Shared read-only, since a closed font caches nothing.
  static GlyphFont no_font;
  GlyphFont& font = software_.font != nullptr ? *software_.font : no_font;

  int width = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
       *p != 0;) {
    width += font.GlyphFor(NextCodepoint(p)).advance;
  }
  FillRect(x, y, x + width, y + font.CellHeight());
  if (!font.IsOpen()) return;

  Framebuffer& target = *software_.frame;
  const int baseline = y + font.Ascent();
  int pen = x;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
       *p != 0;) {
    const GlyphFont::Glyph& glyph = font.GlyphFor(NextCodepoint(p));
    const int left = pen + glyph.left;
    const int top = baseline - glyph.top;
    for (int row = 0; row < glyph.height; ++row) {
      const int py = top + row;
      if (py < 0 || py >= kClientHeight) continue;
      uint32_t* pixels = target.Row(py);
      const uint8_t* coverage = glyph.coverage.data() + row * glyph.width;
      for (int col = 0; col < glyph.width; ++col) {
        const int px = left + col;
        if (px < 0 || px >= kClientWidth || coverage[col] == 0) continue;
        pixels[px] = coverage[col] == 255
                         ? text_color_
                         : Blend(pixels[px], text_color_, coverage[col]);
      }
    }
    pen += glyph.advance;
  }
}

// The framebuffer stays ours between drawing calls; nothing to give back.
void TCanvas::GiveBackSurface() {}
