// Writes the picture font's glyphs as a C++ table, for builds with no font
// system of their own (WebAssembly, the headless cross builds). Built with
// the build machine's compiler and run there: the glyphs are the ones that
// machine's font gives the native engines, so the pictures come out equal.
//
// usage: bake_glyphs <output.inc>
#include <cstdio>

#include "display/glyph_font.h"
#include "display/picture.h"

namespace {

// ASCII, and past it the decimal separators that locales use and the
// replacement character of malformed text; any other character is drawn as
// the glyph of one that no font has.
constexpr char32_t kOthers[] = {0x00A0, 0x00B7, 0x066B, 0x2009,
                                0x202F, 0x2019, 0xFFFD};
constexpr char32_t kMissing = 0x10FFFF;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bake_glyphs <output.inc>\n");
    return 2;
  }
  GlyphFont font;
  const bool open = font.Open(kPictureFontFamily, kPictureFontPixels);
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Written by cmake/bake_glyphs.cpp from the build machine's "
               "font.\n"
               "constexpr bool kBakedOpen = %s;\n"
               "constexpr int kBakedAscent = %d;\n"
               "constexpr int kBakedCellHeight = %d;\n",
               open ? "true" : "false", font.Ascent(), font.CellHeight());
  char32_t codepoints[128 + sizeof kOthers / sizeof kOthers[0] + 1];
  int count = 0;
  for (char32_t c = 0; c < 128; ++c) codepoints[count++] = c;
  for (char32_t c : kOthers) codepoints[count++] = c;
  codepoints[count++] = kMissing;

  std::fprintf(out, "constexpr unsigned char kBakedCoverage[] = {0");
  long offset = 1;
  long offsets[sizeof codepoints / sizeof codepoints[0]];
  for (int i = 0; i < count; ++i) {
    const GlyphFont::Glyph& glyph = font.GlyphFor(codepoints[i]);
    offsets[i] = offset;
    for (unsigned char level : glyph.coverage) {
      std::fprintf(out, "%s%u", offset % 24 == 0 ? ",\n" : ",", level);
      ++offset;
    }
  }
  std::fprintf(out,
               "};\n"
               "constexpr BakedGlyph kBakedGlyphs[] = {\n");
  for (int i = 0; i < count; ++i) {
    const GlyphFont::Glyph& glyph = font.GlyphFor(codepoints[i]);
    std::fprintf(out, "    {0x%lX, %d, %d, %d, %d, %d, %ld},\n",
                 static_cast<unsigned long>(codepoints[i]), glyph.advance,
                 glyph.left, glyph.top, glyph.width, glyph.height, offsets[i]);
  }
  std::fprintf(out, "};\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
