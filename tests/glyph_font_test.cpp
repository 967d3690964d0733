/*
 * Checks a glyph font through its public calls: opening by family name and pixel size, cell
 * metrics, and glyph lookup by codepoint. A font that is closed, whether never opened or failed to
 * open, must still answer with a fixed cell and blank glyphs, so callers can lay out text without
 * one. Tests that need a real face skip when its file is absent; the closed-font tests run
 * anywhere. The shared helpers state what a closed font and a well-formed glyph look like.
 */
#include "display/glyph_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

// This path only decides whether to skip; the font itself is opened by family name.
constexpr const char* kTahomaFile = "/usr/share/wine/fonts/tahoma.ttf";
constexpr const char* kDejaVuFile =
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool FileExists(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

bool HasInk(const GlyphFont::Glyph& glyph) {
  return std::any_of(glyph.coverage.begin(), glyph.coverage.end(),
                     [](uint8_t v) { return v != 0; });
}

// Coverage holds one byte per pixel with no row padding. A blank 0 by 0 glyph passes with an empty
// vector.
void ExpectWellFormed(const GlyphFont::Glyph& glyph) {
  EXPECT_GE(glyph.width, 0);
  EXPECT_GE(glyph.height, 0);
  EXPECT_EQ(glyph.coverage.size(),
            static_cast<size_t>(glyph.width) * glyph.height);
}

// The fallback cell of 11 and 13 equals Tahoma's at 11 px.
void ExpectClosed(GlyphFont& font) {
  EXPECT_FALSE(font.IsOpen());
  EXPECT_EQ(font.Ascent(), 11);
  EXPECT_EQ(font.CellHeight(), 13);
  for (char32_t cp : {U'0', U'.', U' ', U'\u00B7', U'\u066B'}) {
    const GlyphFont::Glyph& glyph = font.GlyphFor(cp);
    EXPECT_EQ(glyph.advance, 6) << "U+" << std::hex << uint32_t{cp};
    EXPECT_EQ(glyph.width, 0);
    EXPECT_EQ(glyph.height, 0);
    EXPECT_TRUE(glyph.coverage.empty());
  }
}

// A skip or a failed assertion in SetUp keeps the test body from running, so each body starts with
// Tahoma open at 11 px.
class TahomaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FileExists(kTahomaFile)) {
      GTEST_SKIP() << kTahomaFile << " is not installed (fonts-wine)";
    }
    ASSERT_TRUE(font_.Open("Tahoma", 11));
  }

  GlyphFont font_;
};

TEST(GlyphFontClosedTest, NeverOpenedGivesFallbackCellAndBlankGlyphs) {
  GlyphFont font;
  ExpectClosed(font);
}

TEST(GlyphFontClosedTest, InvalidSizeLeavesFontClosed) {
  for (int em : {0, -11}) {
    GlyphFont font;
    EXPECT_FALSE(font.Open("DejaVu Sans", em)) << em;
    ExpectClosed(font);
  }
}

// Looking up '0' first matters: ExpectClosed asks for it again, so a glyph kept from the old face
// would show up there.
TEST_F(TahomaTest, FailedReopenDropsThePreviousFace) {
  ASSERT_TRUE(HasInk(font_.GlyphFor(U'0')));
  EXPECT_FALSE(font_.Open("Tahoma", 0));
  ExpectClosed(font_);
}

// The cell uses the Windows ascent/descent (2049/423 of 2048 units), not
// FreeType's ascender (which gives 9 + 3 at 11 px). 12 and 13 px tell
// rounding apart from truncating or ceiling the descent.
TEST_F(TahomaTest, CellFollowsWindowsMetricsRounded) {
  struct Case {
    int em, ascent, cell_height;
  };
  // At 12 px the descent is 423 * 12 / 2048 = 2.48, rounded to 2, where a ceiling gives 3. At 13
  // px it is 2.69, rounded to 3, where truncating gives 2.
  for (const Case& c : {Case{11, 11, 13}, Case{12, 12, 14}, Case{13, 13, 16},
                        Case{16, 16, 19}}) {
    SCOPED_TRACE(c.em);
    ASSERT_TRUE(font_.Open("Tahoma", c.em));
    EXPECT_EQ(font_.Ascent(), c.ascent);
    EXPECT_EQ(font_.CellHeight(), c.cell_height);
  }
}

// Numbers are drawn in columns, so digits must share one advance, carry ink,
// fit the cell and, from the embedded 1-bit strike, be pure on/off pixels.
TEST_F(TahomaTest, DigitsAreTabularMonoAndFitTheCell) {
  const int advance = font_.GlyphFor(U'0').advance;
  EXPECT_GT(advance, 0);
  const int descent = font_.CellHeight() - font_.Ascent();
  for (char32_t cp = U'0'; cp <= U'9'; ++cp) {
    SCOPED_TRACE(static_cast<char>(cp));
    const GlyphFont::Glyph& glyph = font_.GlyphFor(cp);
    ExpectWellFormed(glyph);
    EXPECT_EQ(glyph.advance, advance);
    EXPECT_TRUE(HasInk(glyph));
    EXPECT_GE(glyph.left, 0);
    EXPECT_LE(glyph.left + glyph.width, advance);
    EXPECT_LE(glyph.top, font_.Ascent());
    // The top is measured upwards from the baseline, so top minus height is the lower edge. With a
    // cell of 13 and an ascent of 11 it may reach 2 below.
    EXPECT_GE(glyph.top - glyph.height, -descent);
    EXPECT_TRUE(std::all_of(glyph.coverage.begin(), glyph.coverage.end(),
                            [](uint8_t v) { return v == 0 || v == 255; }));
  }
}

TEST_F(TahomaTest, AnyCodepointGivesAWellFormedGlyph) {
  // Separators from regional settings, a codepoint the font lacks, the last
  // Unicode codepoint and values beyond it.
  for (char32_t cp :
       {U'.', U',', U'\u00B7', U'\u066B', U'\u2009', U'\u2396', U'\U0010FFFF',
        char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(uint32_t{cp});
    const GlyphFont::Glyph& glyph = font_.GlyphFor(cp);
    ExpectWellFormed(glyph);
    EXPECT_GT(glyph.advance, 0);
  }
}

TEST_F(TahomaTest, CachedGlyphsStayPutWhileOthersAreAdded) {
  const GlyphFont::Glyph* digit = &font_.GlyphFor(U'7');
  const GlyphFont::Glyph* dot = &font_.GlyphFor(U'\u00B7');
  // A copy, since comparing the glyph with itself through the pointer would prove nothing.
  const std::vector<uint8_t> dot_coverage = dot->coverage;
  // These 1280 codepoints include neither U+0037 nor U+00B7, so both glyphs must survive purely as
  // older entries.
  for (char32_t cp = 0x100; cp < 0x600; ++cp) font_.GlyphFor(cp);
  EXPECT_EQ(&font_.GlyphFor(U'7'), digit);
  EXPECT_EQ(&font_.GlyphFor(U'\u00B7'), dot);
  EXPECT_EQ(dot->coverage, dot_coverage);
}

// DejaVu has no embedded bitmaps, so this covers the anti-aliased path and a
// cell (10 + 3) that differs from FreeType's ascender (11 + 3).
TEST(GlyphFontDejaVuTest, OutlineFontRendersGreyCoverage) {
  if (!FileExists(kDejaVuFile)) {
    GTEST_SKIP() << kDejaVuFile << " is not installed (fonts-dejavu-core)";
  }
  GlyphFont font;
  ASSERT_TRUE(font.Open("DejaVu Sans", 11));
  EXPECT_EQ(font.Ascent(), 10);
  EXPECT_EQ(font.CellHeight(), 13);
  const GlyphFont::Glyph& glyph = font.GlyphFor(U'8');
  ExpectWellFormed(glyph);
  // One value strictly between 0 and 255 is enough, as a 1-bit rendering would have none.
  EXPECT_TRUE(std::any_of(glyph.coverage.begin(), glyph.coverage.end(),
                          [](uint8_t v) { return v != 0 && v != 255; }));
}

}  // namespace
