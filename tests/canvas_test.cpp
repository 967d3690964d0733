// The canvas's pixel rules on a framebuffer.
#include "display/canvas.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "display/framebuffer.h"
#include "display/glyph_font.h"

namespace {

// Paints on a frame filled with one paper colour and compares the whole set of changed pixels with
// the expected one, so stray paint fails a test as surely as missing paint. CanvasTest gives each
// test its own frame and a canvas without a font. TextTest adds a second canvas with a font on the
// same frame and skips where that font does not open, while the last test checks the layout used
// without one.
constexpr Color kPaper = Rgb(1, 2, 3);
constexpr Color kInk = Rgb(250, 100, 50);

class CanvasTest : public ::testing::Test {
 protected:
  // Runs before each test and again by hand between the line cases. It wipes the pixels and sets
  // the colours, but leaves the canvas's Painted flag and pen position alone.
  void SetUp() override {
    std::fill(std::begin(frame->pixels), std::end(frame->pixels), kPaper);
    canvas.BrushColor = kInk;
    canvas.PenColor = kInk;
  }

  // Every inked pixel, so a test states the whole effect, not a sample.
  std::set<std::pair<int, int>> Inked() const {
    std::set<std::pair<int, int>> inked;
    for (int y = 0; y < kClientHeight; ++y) {
      for (int x = 0; x < kClientWidth; ++x) {
        // Paint in exactly the paper colour would go unnoticed, so the tests draw in other
        // colours.
        if (frame->At(x, y) != kPaper) inked.insert({x, y});
      }
    }
    return inked;
  }

  // Declared before the canvas, which is built from *frame: members are initialised in the order
  // they are declared.
  std::unique_ptr<Framebuffer> frame = std::make_unique<Framebuffer>();
  TCanvas canvas{*frame, nullptr, kBlack};
};

using Pixels = std::set<std::pair<int, int>>;

TEST_F(CanvasTest, FillRectLeavesOutRightColumnAndBottomRow) {
  canvas.FillRect(2, 3, 4, 5);
  EXPECT_EQ(Inked(), (Pixels{{2, 3}, {3, 3}, {2, 4}, {3, 4}}));
  EXPECT_TRUE(canvas.Painted);
}

TEST_F(CanvasTest, FillRectEmptyInvertedAndClipped) {
  canvas.FillRect(5, 5, 5, 9);      // no width
  canvas.FillRect(9, 9, 6, 12);     // inverted
  canvas.FillRect(-10, -10, 1, 2);  // only (0, 0) and (0, 1) inside
  // Of columns 799 to 899 and rows 798 to 4999, only (799, 798) and (799, 799) lie inside the 800
  // by 800 area.
  canvas.FillRect(799, 798, 900, 5000);
  EXPECT_EQ(Inked(), (Pixels{{0, 0}, {0, 1}, {799, 798}, {799, 799}}));
}

struct LineCase {
  const char* what;
  int x1, y1, x2, y2;
  Pixels want;
};

TEST_F(CanvasTest, LinesLeaveOutTheirEndPoint) {
  // In the shallow case y rises by half a pixel per column: 0, 0.5, 1 and 1.5 give rows 0, 1, 1
  // and 2, so a half rounds up there. Clipped lines keep the pixels the whole line would have
  // inside the area.
  const LineCase cases[] = {
      {"rightwards", 1, 1, 4, 1, {{1, 1}, {2, 1}, {3, 1}}},
      {"leftwards", 4, 1, 1, 1, {{4, 1}, {3, 1}, {2, 1}}},
      {"downwards", 2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}}},
      {"upwards", 2, 3, 2, 0, {{2, 3}, {2, 2}, {2, 1}}},
      {"down right", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {"up right", 400, 403, 403, 400, {{400, 403}, {401, 402}, {402, 401}}},
      {"down left", 3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}}},
      {"up left", 3, 3, 0, 0, {{3, 3}, {2, 2}, {1, 1}}},
      {"no length", 5, 5, 5, 5, {}},
      {"one step", 5, 5, 6, 5, {{5, 5}}},
      {"shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {"clipped left", -3, 7, 2, 7, {{0, 7}, {1, 7}}},
      {"clipped at the bottom",
       10,
       797,
       10,
       900,
       {{10, 797}, {10, 798}, {10, 799}}},
      {"diagonal into the corner",
       797,
       797,
       801,
       801,
       {{797, 797}, {798, 798}, {799, 799}}},
      {"outside", -5, -5, -1, -1, {}},
      {"far outside and long", -1000000000, 5, 1000000000, 5,
       [] {
         Pixels row;
         for (int x = 0; x < kClientWidth; ++x) row.insert({x, 5});
         return row;
       }()},
  };
  for (const LineCase& c : cases) {
    // Wipes the ink of the case before; the pen position needs no reset, as MoveTo sets it.
    SetUp();
    canvas.MoveTo(c.x1, c.y1);
    canvas.LineTo(c.x2, c.y2);
    EXPECT_EQ(Inked(), c.want) << c.what;
  }
}

TEST_F(CanvasTest, LineToContinuesFromItsEndPoint) {
  canvas.MoveTo(1, 1);
  canvas.LineTo(3, 1);
  canvas.LineTo(3, 3);  // starts at (3, 1), which the first line left out
  EXPECT_EQ(Inked(), (Pixels{{1, 1}, {2, 1}, {3, 1}, {3, 2}}));
}

TEST_F(CanvasTest, MoveToPaintsNothing) {
  canvas.MoveTo(10, 10);
  EXPECT_TRUE(Inked().empty());
  EXPECT_FALSE(canvas.Painted);
}

class TextTest : public CanvasTest {
 protected:
  void SetUp() override {
    CanvasTest::SetUp();
    // A skip in SetUp also keeps the test body from running, so the tests can count on an open
    // font.
    if (!font.Open("Tahoma", 11)) GTEST_SKIP() << "no font here";
    canvas.BrushColor = kWhite;
  }
  GlyphFont font;
  // It has a brush of its own, so the tests set its colour themselves.
  TCanvas text_canvas{*frame, &font, kBlack};
};

TEST_F(TextTest, TextFillsItsCellsAndInksInside) {
  text_canvas.BrushColor = kWhite;
  text_canvas.TextOut(100, 50, "12.5");
  int width = 0;
  // The characters' cells stand side by side, so the text is as wide as the sum of their advances.
  for (char c : std::string("12.5")) width += font.GlyphFor(c).advance;
  int ink = 0;
  for (auto [x, y] : Inked()) {
    ASSERT_GE(x, 100);
    ASSERT_LT(x, 100 + width);
    ASSERT_GE(y, 50);
    ASSERT_LT(y, 50 + font.CellHeight());
    if (frame->At(x, y) != kWhite) ++ink;
  }
  // No pixel lies outside the box, so an equal count means the box is filled without a gap.
  EXPECT_EQ(Inked().size(), static_cast<size_t>(width * font.CellHeight()));
  EXPECT_GT(ink, 10);
}

TEST_F(TextTest, TextIsCutOffAtTheRightEdge) {
  text_canvas.BrushColor = kWhite;
  // Only columns 795 to 799 are left for the text, and the last of them must still be painted down
  // to the bottom row.
  text_canvas.TextOut(795, 790, "123456789");
  for (int y = 790; y < kClientHeight; ++y) {
    EXPECT_NE(frame->At(799, y), kPaper) << y;
  }
}

// No font and a font that did not open lay text out alike: the fallback cell
// of 6 by 13 pixels per character, filled, and no glyphs.
TEST(CanvasWithoutFont, TextLeavesTheCellFilledAndNoGlyphs) {
  GlyphFont closed;  // never opened
  for (GlyphFont* font : {static_cast<GlyphFont*>(nullptr), &closed}) {
    SCOPED_TRACE(font == nullptr ? "no font" : "closed font");
    auto frame = std::make_unique<Framebuffer>();
    std::fill(std::begin(frame->pixels), std::end(frame->pixels), kPaper);
    TCanvas canvas(*frame, font, kBlack);
    canvas.BrushColor = kWhite;
    canvas.TextOut(10, 10, "3.5");
    // Three cells of 6 by 13 from (10, 10) cover columns 10 to 27 and rows 10 to 22; (28, 10) and
    // (10, 23) are the first pixels beyond.
    for (int y = 10; y < 23; ++y) {
      for (int x = 10; x < 28; ++x) ASSERT_EQ(frame->At(x, y), kWhite);
    }
    EXPECT_EQ(frame->At(28, 10), kPaper);
    EXPECT_EQ(frame->At(10, 23), kPaper);
  }
}

}  // namespace
