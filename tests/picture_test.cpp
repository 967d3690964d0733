// The four-view picture, pixel by pixel, drawn into a framebuffer.
#include "display/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "display/canvas.h"
#include "display/color.h"
#include "display/framebuffer.h"
#include "display/glyph_font.h"
#include "simulation/arena.h"

namespace {

const Color kViews = GetSystemColor(SystemColor::GradientInactiveCaption);
constexpr Color kUntouched = Rgb(7, 7, 7);

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill(std::begin(frame->pixels), std::end(frame->pixels), kUntouched);
    font.Open("Tahoma", 11);
  }

  // Parks every drone but the one under test in a corner of the arena, on
  // the floor, away from the pixels a test looks at.
  C_VELKOR& Only(int slot, float x, float y, float z) {
    for (int s = 1; s <= kSlotCount; ++s) {
      C_VELKOR& craft = arena.CraftInSlot(s);
      craft.X = 95;
      craft.Y = 95;
      craft.Z = -100;
    }
    C_VELKOR& craft = arena.CraftInSlot(slot);
    craft.X = x;
    craft.Y = y;
    craft.Z = z;
    return craft;
  }

  void Draw() { arena.Draw(canvas); }
  Color At(int x, int y) const { return frame->At(x, y); }

  // Compares a block of rows against a table: K black, R red, B blue, Y
  // yellow, S silver, W white, V the views' background.
  void ExpectBlock(int left, int top, const std::vector<const char*>& rows) {
    for (size_t r = 0; r < rows.size(); ++r) {
      for (int c = 0; rows[r][c] != '\0'; ++c) {
        Color want = 0;
        switch (rows[r][c]) {
          case 'K':
            want = kBlack;
            break;
          case 'R':
            want = kRed;
            break;
          case 'B':
            want = kBlue;
            break;
          case 'Y':
            want = kYellow;
            break;
          case 'S':
            want = kSilver;
            break;
          case 'W':
            want = kWhite;
            break;
          case 'V':
            want = kViews;
            break;
        }
        EXPECT_EQ(At(left + c, top + static_cast<int>(r)), want)
            << "pixel (" << left + c << ", " << top + r << ")";
      }
    }
  }

  std::unique_ptr<Framebuffer> frame = std::make_unique<Framebuffer>();
  GlyphFont font;
  TCanvas canvas{*frame, &font, kBlack};
  C_TELMARO arena;
};

TEST_F(PictureTest, CountOnlyPaintsNothingAndCounts) {
  arena.DrawMode = kCountOnly;
  Draw();
  for (uint32_t pixel : frame->pixels) ASSERT_EQ(pixel, kUntouched);
  EXPECT_FALSE(canvas.Painted);
  EXPECT_EQ(arena.Turn, 1);
}

TEST_F(PictureTest, EveryPixelIsRepainted) {
  Draw();
  for (uint32_t pixel : frame->pixels) ASSERT_NE(pixel, kUntouched);
  EXPECT_EQ(At(0, 0), kViews);
  EXPECT_EQ(At(799, 0), kViews);
  EXPECT_EQ(At(0, 799), kViews);
  EXPECT_EQ(At(799, 799), kWhite);
  EXPECT_EQ(arena.Turn, 1);
}

TEST_F(PictureTest, SideMarkerOverItsGuideLines) {
  Only(1, -60, 0, 50);  // upper left reference point (80, 100)
  Draw();
  // Rows py-4..py, columns px-4..px+3; the guide lines run along column 80
  // and row 100 where the marker leaves pixels as they were.
  ExpectBlock(76, 96,
              {"KKKKKKKK", "VVRRRRVV", "VVRRRRVV", "VVRRRRVV", "YBBYYYBB"});
  ExpectBlock(76, 95, {"VVVVYVVV"});
  ExpectBlock(76, 101, {"VVVVYVVV"});
}

TEST_F(PictureTest, TopMarkerOverItsGuideLines) {
  Only(1, -60, -60, 50);  // top view reference point (80, 480)
  Draw();
  ExpectBlock(76, 476,
              {"VVVVKVVV", "VVVVKVVV", "VVRRKRVV", "VVRRKRVV", "KKKKKKKK",
               "VVRRKRVV", "VVVVKVVV", "VVVVKVVV"});
  ExpectBlock(76, 484, {"VVVVYVVV"});
  ExpectBlock(75, 480, {"Y"});
}

TEST_F(PictureTest, AtTheStartEveryMarkerStandsOnTheDivider) {
  Draw();  // all four on the floor: no guide lines at all
  for (uint32_t pixel : frame->pixels) {
    ASSERT_NE(pixel, kYellow);
    ASSERT_NE(pixel, kSilver);
  }
  // Slot 2 at X = 50 in the upper left view: reference point (300, 400).
  ExpectBlock(296, 396,
              {"KKKKKKKK", "VVRRRRVV", "VVRRRRVV", "VVRRRRVV", "KBBKKKBB"});
}

TEST_F(PictureTest, DroneAtTheOrigin) {
  Only(1, 0, 0, 0);
  Draw();
  // Guide lines: column 200 over both left views, row 200 over both side
  // views, column 600 over the upper right view, row 600 over the top view.
  for (int y : {0, 150, 390, 410, 590, 799})
    EXPECT_EQ(At(200, y), kYellow) << y;
  for (int x : {0, 150, 399 - 10, 410, 799})
    EXPECT_EQ(At(x, 200), kYellow) << x;
  for (int y : {0, 150, 399}) EXPECT_EQ(At(600, y), kYellow) << y;
  EXPECT_EQ(At(600, 401), kWhite);
  for (int x : {0, 150, 399}) EXPECT_EQ(At(x, 600), kYellow) << x;
  EXPECT_EQ(At(401, 600), kWhite);
  // The transfer line runs (400, 600), (401, 599) ... (599, 401); its first
  // pixel lies under the divider.
  EXPECT_EQ(At(400, 600), kBlack);
  for (int i = 1; i < 200; ++i) EXPECT_EQ(At(400 + i, 600 - i), kSilver) << i;
  EXPECT_EQ(At(600, 400), kBlack);
  // Markers at (200, 200), (600, 200) and (200, 600).
  EXPECT_EQ(At(200, 196), kBlack);
  EXPECT_EQ(At(598, 199), kRed);
  EXPECT_EQ(At(200, 600), kBlack);
  EXPECT_EQ(At(198, 598), kRed);
}

TEST_F(PictureTest, PixelCoordinatesRoundTiesToEven) {
  const struct {
    float x;
    int column;
  } cases[] = {{0.25f, 200},  {0.75f, 202}, {-0.25f, 200},
               {-0.75f, 198}, {0.2f, 200},  {0.3f, 201}};
  for (const auto& c : cases) {
    SetUp();
    Only(1, c.x, 30, 30);
    Draw();
    EXPECT_EQ(At(c.column, 20), kYellow) << c.x;
    EXPECT_NE(At(c.column - 1, 20), kYellow) << c.x;
    EXPECT_NE(At(c.column + 1, 20), kYellow) << c.x;
  }
}

TEST_F(PictureTest, EdgesOfTheArena) {
  Only(1, 100, -100, 0);  // Y = -100: the transfer line has no length
  Draw();
  for (int i = 1; i < 400; ++i) ASSERT_NE(At(400 + i, 400 - i), kSilver);
  // X = 100 puts the upper left marker over the vertical divider.
  // Its guide line, column 400, lies under the divider.
  ExpectBlock(396, 196,
              {"KKKKKKKK", "VVRRRRVV", "VVRRRRVV", "VVRRRRVV", "YBBYKYBB"});
}

TEST_F(PictureTest, ScoringWindowOutlineLeavesOutEndPoints) {
  Draw();
  const struct {
    int x, y;
    bool red;
  } cases[] = {{160, 200, true},  {239, 200, true}, {240, 200, false},
               {560, 200, true},  {639, 200, true}, {640, 200, false},
               {160, 560, true},  {160, 640, true}, {240, 640, true},
               {240, 560, false}, {239, 560, true}, {240, 561, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(At(c.x, c.y) == kRed, c.red) << c.x << ", " << c.y;
  }
}

TEST_F(PictureTest, NoHeightNoGuideLines) {
  Only(1, 0, 0, std::numeric_limits<float>::quiet_NaN());
  Draw();
  for (uint32_t pixel : frame->pixels) ASSERT_NE(pixel, kYellow);
}

TEST_F(PictureTest, ScoreBoxHoldsTotalAndTurnUntilTheRunEnds) {
  if (!font.IsOpen()) GTEST_SKIP() << "no font here";
  arena.Total = 12.5f;
  arena.Turn = 3000;
  Draw();
  const auto ink_in = [&](int left, int top, int right, int bottom) {
    int ink = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) ink += At(x, y) == kBlack;
    }
    return ink;
  };
  // Ink in each text's cells inside the white box, none above them.
  const ScoreBoxLayout& box = kScoreBox;
  const int cell = font.CellHeight();
  EXPECT_GT(ink_in(box.total_x, box.total_y, box.right, box.total_y + cell),
            10);
  EXPECT_GT(ink_in(box.turn_x, box.turn_y, box.right, box.turn_y + cell), 10);
  EXPECT_EQ(ink_in(box.left, box.top, box.right, box.total_y), 0);
  EXPECT_EQ(arena.Turn, -1);

  Draw();  // the run is over: only the total is shown
  EXPECT_GT(ink_in(box.total_x, box.total_y, box.right, box.total_y + cell),
            10);
  EXPECT_EQ(ink_in(box.left, box.turn_y, box.right, box.bottom), 0);
}

}  // namespace
