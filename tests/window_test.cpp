// The window on a real X server (the Xvfb that CI starts), seen through a
// connection of the test's own as any other client sees it.
#include "interface/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "display/framebuffer.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window_queries.h"
#include "platform/drone_icon.h"
#include "simulation/arena.h"
#include "tests/support/fresh_process.h"
#include "tests/support/module_loader.h"
#include "velkor_dll.h"

// Xlib's macros (None, Bool, Status) go last, after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/close_request_linux.h"

namespace {

// The background colour expected wherever no picture has been drawn, in the same 0x00RRGGBB form
// that Scene::Capture returns, so the two compare directly.
constexpr unsigned long kButtonFace = 0xF0F0F0;

class WindowTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, so no Scene is built without a server. A
  // DISPLAY that is set but empty counts as no display.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
      GTEST_SKIP() << "no display; CI runs these under an Xvfb of its own";
    }
  }
};

// Begins a run and opens the test's own connection to the same server.
struct Scene {
  Display* x = nullptr;
  Window window = 0;

  Scene() {
    M_BEGIN();
    x = XOpenDisplay(nullptr);
    EXPECT_NE(x, nullptr);
    EXPECT_TRUE(Begun);
    EXPECT_TRUE(NativeWindowOnScreen(MainWindow->Window()));
    // Window ids belong to the server and not to one connection, so the id of the library's window
    // also works in requests sent over x.
    window = NativeWindowSystemId(MainWindow->Window());
    EXPECT_NE(window, 0u);
    XSync(x, False);
  }
  // Closes the test's connection only; the window is left to the library.
  ~Scene() { XCloseDisplay(x); }

  XWindowAttributes Attributes() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, window, &attributes);
    return attributes;
  }

  // The client area as the server holds it, as 0x00RRGGBB.
  std::vector<uint32_t> Capture(int width = kClientWidth,
                                int height = kClientHeight) const {
    XSync(x, False);
    // XGetImage reads what is on the screen, so the window must be mapped and the rectangle must
    // lie within both window and screen. A 1000 by 900 capture at (10, 10) thus needs a screen of
    // at least 1010 by 910.
    XImage* image =
        XGetImage(x, window, 0, 0, width, height, AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels;
    if (image == nullptr) return pixels;
    for (int row = 0; row < height; ++row) {
      for (int col = 0; col < width; ++col) {
        // Row by row, so pixel (x, y) ends up at index y * width + x; the mask keeps the 24 bits
        // of colour.
        pixels.push_back(XGetPixel(image, col, row) & 0xFFFFFF);
      }
    }
    XDestroyImage(image);
    return pixels;
  }

  // Returns a copy, so a picture taken here stays as it was when the library draws again.
  std::vector<uint32_t> Picture() const {
    const Framebuffer* frame = NativeWindowFramebuffer(MainWindow->Window());
    return {std::begin(frame->pixels), std::end(frame->pixels)};
  }

  // The leading :: picks the free function; inside the class the plain name would find this
  // member.
  void RequestClose() const { ::RequestClose(x, window); }
};

TEST_F(WindowTest, TitleSizePositionAndIcon) {
  InFreshProcess([] {
    Scene scene;
    const XWindowAttributes attributes = scene.Attributes();
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 800);
    EXPECT_EQ(attributes.map_state, IsViewable);
    int left = 0, top = 0;
    Window child;
    // Maps the window's own (0, 0) into root coordinates, which gives its place on the screen.
    XTranslateCoordinates(scene.x, scene.window, DefaultRootWindow(scene.x), 0,
                          0, &left, &top, &child);
    EXPECT_EQ(left, 10);  // no window manager on the test server: no frame
    EXPECT_EQ(top, 10);

    char* name = nullptr;
    ASSERT_TRUE(XFetchName(scene.x, scene.window, &name));
    EXPECT_STREQ(name, "TELMARO");
    XFree(name);

    // Resizable: the size hints do not pin the size.
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(scene.x, scene.window, &hints, &supplied);
    EXPECT_FALSE((hints.flags & PMaxSize) && hints.max_width == 800 &&
                 hints.min_width == 800);

    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units: width, height and 32 * 32 pixels make 1026, well
    // within the 4096 asked for.
    XGetWindowProperty(
        scene.x, scene.window, XInternAtom(scene.x, "_NET_WM_ICON", False), 0,
        4096, False, XA_CARDINAL, &type, &format, &count, &after, &data);
    ASSERT_NE(data, nullptr);
    // Xlib hands out 32-bit properties as an array of long even where long has 64 bits, hence this
    // pointer type and the mask in the loop below.
    const long* icon = reinterpret_cast<const long*>(data);
    ASSERT_GE(count, 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32);
    EXPECT_EQ(icon[1], 32);
    for (int i = 0; i < 32 * 32; ++i) {  // opaque, from the palette
      ASSERT_EQ(static_cast<unsigned long>(icon[2 + i]) & 0xFFFFFFFFu,
                0xFF000000u | DroneIconColor(i % 32, i / 32))
          << "icon pixel " << i;
    }
    XFree(data);

    // Before any drawing the window shows only its background.
    for (uint32_t pixel : scene.Capture()) ASSERT_EQ(pixel, kButtonFace);
  });
}

TEST_F(WindowTest, ShowsThePictureAtOnceAndCountOnlyLeavesIt) {
  InFreshProcess([] {
    Scene scene;
    for (int32_t slot = 1; slot <= 4; ++slot) M_UPR(slot, 129, 127, 200);
    for (int i = 0; i < 30; ++i) M_HOD();
    M_OTRIS(1);
    // No ServeMessages call comes in between, so M_OTRIS(1) itself has to get the picture to the
    // server.
    const std::vector<uint32_t> shown = scene.Capture();
    EXPECT_EQ(shown, scene.Picture());

    for (int i = 0; i < 30; ++i) M_HOD();  // the drones move on
    for (int i = 0; i < 300; ++i) M_OTRIS(2);
    EXPECT_EQ(scene.Capture(), shown);
    // One drawing call and 300 count-only calls make 301; the sixty M_HOD calls add nothing.
    EXPECT_EQ(M_GET_HOD(), 301.0f);
  });
}

TEST_F(WindowTest, ExposedPartsShowTheBackgroundUntilTheNextPicture) {
  InFreshProcess([] {
    Scene scene;
    M_OTRIS(1);
    // Another window over ours, then gone: the server asks ours to repaint.
    Window cover = XCreateSimpleWindow(scene.x, DefaultRootWindow(scene.x), 60,
                                       60, 100, 50, 0, 0, 0);
    XSetWindowAttributes override{};
    // Keeps a window manager, if one runs, from moving or framing the cover, whose exact place the
    // test relies on.
    override.override_redirect = True;
    XChangeWindowAttributes(scene.x, cover, CWOverrideRedirect, &override);
    XMapRaised(scene.x, cover);
    XSync(scene.x, False);
    XUnmapWindow(scene.x, cover);
    XSync(scene.x, False);
    MainWindow->ServeMessages();

    const std::vector<uint32_t> shown = scene.Capture();
    const std::vector<uint32_t> picture = scene.Picture();
    for (int y = 0; y < kClientHeight; ++y) {
      for (int x = 0; x < kClientWidth; ++x) {
        // The cover lies at (60, 60) on the root and the client area at (10, 10), so it hid x from
        // 50 to 149 and y from 50 to 99 of the client.
        const bool exposed = x >= 50 && x < 150 && y >= 50 && y < 100;
        const uint32_t want =
            exposed ? kButtonFace : picture[y * kClientWidth + x];
        ASSERT_EQ(shown[y * kClientWidth + x], want) << x << ", " << y;
      }
    }
    M_OTRIS(1);
    EXPECT_EQ(scene.Capture(), scene.Picture());
    XDestroyWindow(scene.x, cover);
  });
}

TEST_F(WindowTest, ALargerWindowKeepsThePictureAtTheTopLeft) {
  InFreshProcess([] {
    Scene scene;
    XResizeWindow(scene.x, scene.window, 1000, 900);
    XSync(scene.x, False);
    // Lets the library take in the new size before it draws.
    MainWindow->ServeMessages();
    M_OTRIS(1);
    const std::vector<uint32_t> shown = scene.Capture(1000, 900);
    const std::vector<uint32_t> picture = scene.Picture();
    for (int y = 0; y < 900; ++y) {
      for (int x = 0; x < 1000; ++x) {
        // The two vectors have different row lengths, 1000 and kClientWidth, so each is indexed
        // with its own.
        const uint32_t want = x < kClientWidth && y < kClientHeight
                                  ? picture[y * kClientWidth + x]
                                  : kButtonFace;
        ASSERT_EQ(shown[y * 1000 + x], want) << x << ", " << y;
      }
    }
  });
}

TEST_F(WindowTest, ClosingOnlyHidesAndTheGameGoesOn) {
  InFreshProcess([] {
    Scene scene;
    M_UPR(1, 128, 128, 200);
    M_OTRIS(1);
    scene.RequestClose();
    M_OTRIS(1);  // serves the request
    EXPECT_EQ(scene.Attributes().map_state, IsUnmapped);
    EXPECT_FALSE(NativeWindowVisible(MainWindow->Window()));

    const float score = M_GET_SCORE();
    for (int i = 0; i < 10; ++i) {
      M_HOD();
      M_OTRIS(1);
    }
    // Two drawing calls around the close request and ten in the loop make 12.
    EXPECT_EQ(M_GET_HOD(), 12.0f);
    EXPECT_EQ(M_GET_SCORE(), score);
    float x, y, z;
    M_GET(1, &x, &y, &z);
    // M_HOD runs only after the window was hidden, so a z above -100 shows that the drone still
    // moves.
    EXPECT_GT(z, -100.0f);
    M_BEGIN();  // spent: shows nothing again
    M_OTRIS(1);
    EXPECT_EQ(scene.Attributes().map_state, IsUnmapped);
  });
}

// Looks only at direct children of the root, which is where top-level windows are when no window
// manager puts them into frames. Windows without a name are skipped.
int WindowsNamedTelmaro(Display* x) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
  int found = 0;
  for (unsigned int i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name != nullptr) {
      found += std::string(name) == "TELMARO";
      XFree(name);
    }
  }
  XFree(children);
  return found;
}

TEST_F(WindowTest, UnloadingTheModuleClosesItsWindow) {
  InFreshProcess([] {
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    // The checks are relative to this count, so windows of the same name that were there before do
    // not matter.
    const int before = WindowsNamedTelmaro(x);
    Module module;
    ASSERT_TRUE(module.Load()) << dlerror();
    module.M_BEGIN();
    module.M_OTRIS(1);
    EXPECT_EQ(WindowsNamedTelmaro(x), before + 1);
    EXPECT_EQ(dlclose(module.handle), 0);
    XSync(x, False);
    EXPECT_EQ(WindowsNamedTelmaro(x), before);
    XCloseDisplay(x);
  });
}

}  // namespace
