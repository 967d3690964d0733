// velkor_viewer on a real X server: the window shows exactly the picture it
// was given, a close request takes it off the screen, two viewers keep two
// windows (skipped where there is no display); and bad arguments or no
// display do nothing, and the library exports its API alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/dynamic_symbols.h"
#include "tests/support/fresh_process.h"
#include "tests/support/lagging_x_proxy.h"
#include "tests/support/private_x_server.h"
#include "velkor_viewer.h"

// Xlib's macros (None, Bool, Status) go last, after every C++ header.
#include <X11/Xutil.h>

#include "tests/support/close_request_linux.h"

namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> rgb;
};

// Gradients with random noise on top: every channel of every pixel counts.
Picture Pattern(int width, int height, unsigned seed) {
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = &p.rgb[(size_t(y) * width + x) * 3];
      pixel[0] = uint8_t(x * 255 / width);
      pixel[1] = uint8_t(y * 255 / height);
      pixel[2] = uint8_t(random());
    }
  }
  return p;
}

// The window's client area as the server holds it, R G B; empty if it
// cannot be read.
std::vector<uint8_t> Capture(Display* x, uint64_t window, int width,
                             int height) {
  std::vector<uint8_t> rgb;
  XSync(x, False);
  XImage* image =
      XGetImage(x, Window(window), 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return rgb;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      rgb.push_back(uint8_t(pixel >> 16));
      rgb.push_back(uint8_t(pixel >> 8));
      rgb.push_back(uint8_t(pixel));
    }
  }
  XDestroyImage(image);
  return rgb;
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
      GTEST_SKIP() << "no display; CI runs these under an Xvfb of its own";
    }
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  Display* x_ = nullptr;
};

TEST_F(ViewerTest, ShowsExactlyThePicturesItIsGiven) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{800, 800}, Case{333, 97}, Case{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    VelkorViewer* viewer = velkor_viewer_open("viewer test", c.width, c.height);
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(velkor_viewer_window(viewer), 0u);
    for (unsigned seed : {1u, 2u}) {  // the second replaces the first
      const Picture p = Pattern(c.width, c.height, seed);
      ASSERT_EQ(velkor_viewer_show(viewer, p.rgb.data()), 1);
      EXPECT_EQ(Capture(x_, velkor_viewer_window(viewer), c.width, c.height),
                p.rgb);
    }
    velkor_viewer_close(viewer);
  }
}

TEST_F(ViewerTest, AClosedWindowIsOffTheScreenAndTwoViewersKeepTheirOwn) {
  VelkorViewer* first = velkor_viewer_open("first", 64, 48);
  VelkorViewer* second = velkor_viewer_open("second", 64, 48);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(velkor_viewer_window(first), velkor_viewer_window(second));
  const Picture p = Pattern(64, 48, 3);
  RequestClose(x_, Window(velkor_viewer_window(first)));
  EXPECT_EQ(velkor_viewer_show(first, p.rgb.data()), 0);
  EXPECT_EQ(velkor_viewer_show(second, p.rgb.data()), 1);
  EXPECT_EQ(Capture(x_, velkor_viewer_window(second), 64, 48), p.rgb);
  velkor_viewer_close(first);
  velkor_viewer_close(second);
}

TEST(ViewerLibrary, ExportsItsApiAlone) {
  const std::set<std::string> want = {
      "velkor_viewer_close", "velkor_viewer_open", "velkor_viewer_show",
      "velkor_viewer_window"};
  EXPECT_EQ(DefinedDynamicSymbols(VELKOR_VIEWER_PATH), want);
}

TEST(ViewerArguments, BadOnesDoNothing) {
  for (int32_t size : {0, -1, 4097, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(velkor_viewer_open("bad", size, 10), nullptr) << size;
    EXPECT_EQ(velkor_viewer_open("bad", 10, size), nullptr) << size;
  }
  const uint8_t pixel[3] = {1, 2, 3};
  EXPECT_EQ(velkor_viewer_show(nullptr, pixel), -1);
  EXPECT_EQ(velkor_viewer_window(nullptr), 0u);
  velkor_viewer_close(nullptr);
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && display[0] != '\0') {
    VelkorViewer* viewer = velkor_viewer_open(nullptr, 2, 2);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(velkor_viewer_show(viewer, nullptr), -1);
    velkor_viewer_close(viewer);
  }
}

// A server that answers the first set-up and never xcb's own, or that
// answers everything 2 s late: opening gives up in bounded time, with no
// window. The calls return at all (a hang dies by the alarm).
TEST(ViewerOnABadServer, OpeningGivesUpWithNoWindow) {
  if (!XvfbInstalled()) GTEST_SKIP() << "no Xvfb to start a display of our own";
  for (const bool first_only : {true, false}) {
    InFreshProcess([first_only] {
      alarm(120);
      PrivateXServer server;
      ASSERT_FALSE(server.Name().empty());
      LaggingProxy proxy(server.Name(), first_only ? 0 : 2000, first_only);
      ASSERT_FALSE(proxy.Name().empty());
      setenv("DISPLAY", proxy.Name().c_str(), 1);
      EXPECT_EQ(velkor_viewer_open("late", 64, 48), nullptr) << first_only;
    });
  }
}

TEST(ViewerArguments, NoDisplayNoWindow) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  for (const char* none : {"", ":9999"}) {  // no server at :9999
    setenv("DISPLAY", none, 1);
    EXPECT_EQ(velkor_viewer_open("none", 8, 8), nullptr) << none;
  }
  unsetenv("DISPLAY");
  EXPECT_EQ(velkor_viewer_open("none", 8, 8), nullptr);
  if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
