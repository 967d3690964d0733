// The window's font for the software canvas: found through fontconfig,
// rasterised by FreeType, glyphs cached. A font that cannot be found leaves
// the metrics at a fallback and every glyph blank, never an error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The file and face index of the font that matches family in the library's
// own fontconfig configuration; false where none does or memory runs out.
bool MatchFontFile(const char* family, std::string* file, int* index);

class GlyphFont {
 public:
  struct Glyph {
    int advance = 0;  // pixels from this pen position to the next
    int left = 0;     // pen position to the bitmap's first column
    int top = 0;      // baseline up to the bitmap's first row
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage;  // width * height, 0 none .. 255 full ink
  };

  GlyphFont();
  ~GlyphFont();
  GlyphFont(const GlyphFont&) = delete;
  GlyphFont& operator=(const GlyphFont&) = delete;

  // Matches the family (the application's own font files included) and opens
  // it at an em size of em_pixels. False when no font could be opened.
  bool Open(const char* family, int em_pixels);
  // Opens face `index` of a font file MatchFontFile gave (possibly in
  // another process), without fontconfig; false when it cannot be opened.
  bool OpenFile(const char* file, int index, int em_pixels);
  bool IsOpen() const;

  // The character cell as the classic screen rule has it: ascent and descent
  // from the font's Windows metrics, scaled and rounded.
  int Ascent() const;
  int CellHeight() const;

  // Memory running out leaves a glyph blank (or the font unopened); it never
  // raises.
  const Glyph& GlyphFor(char32_t codepoint);
  // How often GlyphFor gave a blank for want of memory since the font was
  // opened; such a glyph is made again when next asked for.
  uint64_t GlyphsWithoutMemory() const;
  // How many glyphs GlyphFor has made and kept since the font was opened.
  uint64_t GlyphsMade() const;

 private:
  bool OpenFace(const char* file, int index, int em_pixels);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};
