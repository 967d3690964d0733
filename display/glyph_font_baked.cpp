// The picture's font where the target has no font system (WebAssembly, the
// headless cross builds): its glyphs baked at build time from the build
// machine's font by cmake/bake_glyphs.cpp, so the picture is the one the
// native engines draw. Only the picture's family and size are there.
#include <cstddef>
#include <cstring>
#include <vector>

#include "display/glyph_font.h"
#include "display/picture.h"

namespace {

struct BakedGlyph {
  unsigned long codepoint;
  int advance, left, top, width, height;
  long offset;  // into kBakedCoverage
};

#include "baked_glyphs.inc"

constexpr size_t kBakedCount = sizeof kBakedGlyphs / sizeof kBakedGlyphs[0];
// The table holds ASCII first, the others after it and the missing glyph
// last.
constexpr size_t kAscii = 128;

constexpr int kFallbackAscent = 11;
constexpr int kFallbackCellHeight = 13;
constexpr int kFallbackAdvance = 6;

}  // namespace

struct GlyphFont::Impl {
  bool open = false;
  std::vector<Glyph> glyphs;  // as kBakedGlyphs, filled when opened
};

GlyphFont::GlyphFont() : impl_(new Impl) {}

GlyphFont::~GlyphFont() = default;

bool GlyphFont::Open(const char* family, int em_pixels) {
  impl_->open = false;
  impl_->glyphs.clear();
  if (!kBakedOpen || family == nullptr ||
      std::strcmp(family, kPictureFontFamily) != 0 ||
      em_pixels != kPictureFontPixels) {
    return false;
  }
  impl_->glyphs.resize(kBakedCount);
  for (size_t i = 0; i < kBakedCount; ++i) {
    const BakedGlyph& baked = kBakedGlyphs[i];
    Glyph& glyph = impl_->glyphs[i];
    glyph.advance = baked.advance;
    glyph.left = baked.left;
    glyph.top = baked.top;
    glyph.width = baked.width;
    glyph.height = baked.height;
    const unsigned char* coverage = kBakedCoverage + baked.offset;
    glyph.coverage.assign(
        coverage, coverage + static_cast<size_t>(baked.width) * baked.height);
  }
  impl_->open = true;
  return true;
}

// The baked face is the only one there is, whatever the lookup named.
bool GlyphFont::OpenFile(const char* file, int /*index*/, int em_pixels) {
  return file != nullptr && Open(kPictureFontFamily, em_pixels);
}

bool GlyphFont::IsOpen() const { return impl_->open; }

uint64_t GlyphFont::GlyphsWithoutMemory() const { return 0; }

uint64_t GlyphFont::GlyphsMade() const { return impl_->open ? kBakedCount : 0; }

int GlyphFont::Ascent() const {
  return impl_->open ? kBakedAscent : kFallbackAscent;
}

int GlyphFont::CellHeight() const {
  return impl_->open ? kBakedCellHeight : kFallbackCellHeight;
}

const GlyphFont::Glyph& GlyphFont::GlyphFor(char32_t codepoint) {
  static const Glyph blank = [] {
    Glyph glyph;
    glyph.advance = kFallbackAdvance;
    return glyph;
  }();
  if (!impl_->open) return blank;
  if (codepoint < kAscii) return impl_->glyphs[codepoint];
  for (size_t i = kAscii; i + 1 < kBakedCount; ++i) {
    if (kBakedGlyphs[i].codepoint == codepoint) return impl_->glyphs[i];
  }
  return impl_->glyphs[kBakedCount - 1];
}
