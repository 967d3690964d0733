// The library as a guest in its host's process: it touches nothing of the
// process's own (handlers, signals, environment, locale, thread keys,
// children), copies of it loaded side by side keep a window each, a forked
// child leaves its parent's window alone, and the window shows the picture's
// colours on displays of other depths. Each scenario in a fresh process, on
// an X server of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "display/framebuffer.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "interface/window_queries.h"
#include "simulation/arena.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/module_loader.h"
#include "tests/support/private_x_server.h"
#include "velkor_dll.h"

// Xlib's macros (None, Bool, Status) go last, after every C++ header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Guest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbInstalled()) GTEST_SKIP() << "no Xvfb for a display of our own";
  }
};

std::vector<Window> WindowsNamedTelmaro(Display* x) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
  std::vector<Window> found;
  for (unsigned int i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name != nullptr) {
      if (std::strcmp(name, "TELMARO") == 0) found.push_back(children[i]);
      XFree(name);
    }
  }
  XFree(children);
  return found;
}

bool Viewable(Display* x, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// The window's client area as the server holds it, raw pixel values.
std::vector<unsigned long> Capture(Display* x, Window window, int width = 800,
                                   int height = 800) {
  XSync(x, False);
  XImage* image = XGetImage(x, window, 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<unsigned long> pixels;
  if (image == nullptr) return pixels;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      pixels.push_back(XGetPixel(image, col, row));
    }
  }
  XDestroyImage(image);
  return pixels;
}

void Fly(const Module& m, int32_t slot, float cx, float cy, int steps) {
  m.M_UPR(slot, cx, cy, 200);
  for (int i = 0; i < steps; ++i) m.M_HOD();
}

int ErrorsSeenByTheHost = 0;
int HostErrorHandler(Display*, XErrorEvent*) {
  ++ErrorsSeenByTheHost;
  return 0;
}
int HostIOErrorHandler(Display*) { return 0; }

// Two copies of the module (two files, so two loads) each begin a run on the
// same display; their windows get floods of foreign messages and the pointer
// runs over them; both keep drawing, and one copy's unload leaves the other's
// window as it is.
TEST_F(Guest, TwoCopiesKeepAWindowEachThroughForeignEvents) {
  InFreshProcess([] {
    PrivateXServer server("2048x1024x24");
    ASSERT_FALSE(server.Name().empty());
    setenv("DISPLAY", server.Name().c_str(), 1);
    TempDir dir;
    const std::string paths[] = {dir.path() + "/a.so", dir.path() + "/b.so"};
    Module copies[2];
    for (int i = 0; i < 2; ++i) {
      fs::copy_file(VELKOR_MODULE_PATH, paths[i]);
      ASSERT_TRUE(copies[i].Load(paths[i].c_str())) << dlerror();
    }
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    copies[0].M_BEGIN();
    const std::vector<Window> first = WindowsNamedTelmaro(x);
    copies[1].M_BEGIN();
    std::vector<Window> both = WindowsNamedTelmaro(x);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(both.size(), 2u);
    const Window a = first[0];
    const Window b = both[0] == a ? both[1] : both[0];
    XMoveWindow(x, b, 1000, 10);  // side by side, so both can be seen
    XSync(x, False);
    for (int turn = 0; turn < 60; ++turn) {
      for (Window w : {a, b}) {
        for (int i = 0; i < 40; ++i) {
          XEvent event{};
          event.xclient.type = ClientMessage;
          event.xclient.window = w;
          event.xclient.message_type = XInternAtom(x, "FOREIGN", False);
          event.xclient.format = 32;
          XSendEvent(x, w, False, NoEventMask, &event);
        }
        XWarpPointer(x, None, w, 0, 0, 0, 0, turn * 13 % 800, turn * 7 % 800);
      }
      XSync(x, False);
      for (const Module& m : copies) {
        Fly(m, 1, 128 + turn % 3, 128, 2);
        m.M_OTRIS(1);
      }
    }
    EXPECT_EQ(copies[0].M_GET_HOD(), 60.0f);
    EXPECT_EQ(copies[1].M_GET_HOD(), 60.0f);
    EXPECT_EQ(Capture(x, a), Capture(x, b)) << "the same calls, one picture";

    ASSERT_EQ(dlclose(copies[0].handle), 0);
    XSync(x, False);
    EXPECT_EQ(WindowsNamedTelmaro(x), std::vector<Window>{b});
    EXPECT_TRUE(Viewable(x, b));
    const std::vector<unsigned long> before = Capture(x, b);
    Fly(copies[1], 1, 200, 60, 20);
    copies[1].M_OTRIS(1);
    EXPECT_NE(Capture(x, b), before) << "the other copy still presents";
    ASSERT_EQ(dlclose(copies[1].handle), 0);
    XSync(x, False);
    EXPECT_TRUE(WindowsNamedTelmaro(x).empty());
    XCloseDisplay(x);
  });
}

// A forked child plays on (into a copy of the picture of its own) and exits
// normally, which unloads the module: its parent's window stays, shows what
// the parent drew, and the parent goes on presenting.
TEST_F(Guest, AForkedChildLeavesTheParentsWindowAlone) {
  InFreshProcess([] {
    PrivateXServer server;
    ASSERT_FALSE(server.Name().empty());
    setenv("DISPLAY", server.Name().c_str(), 1);
    Module m;
    ASSERT_TRUE(m.Load()) << dlerror();
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    m.M_BEGIN();
    const std::vector<Window> windows = WindowsNamedTelmaro(x);
    ASSERT_EQ(windows.size(), 1u);
    const Window window = windows[0];
    Fly(m, 2, 140, 120, 30);
    m.M_OTRIS(1);
    const std::vector<unsigned long> parents = Capture(x, window);

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      Fly(m, 2, 90, 200, 40);
      for (int i = 0; i < 5; ++i) m.M_OTRIS(1);
      std::exit(0);  // a normal exit: the module's unload runs
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(Viewable(x, window));
    EXPECT_EQ(Capture(x, window), parents) << "the child drew into it";
    Fly(m, 2, 200, 60, 20);
    m.M_OTRIS(1);
    EXPECT_NE(Capture(x, window), parents) << "the parent no longer presents";
    XCloseDisplay(x);
  });
}

// What the process holds that is the host's: the environment, every signal's
// disposition, the thread's signal mask and the locale.
struct ProcessState {
  std::vector<std::string> environment;
  std::vector<std::string> signals;
  std::string mask;
  std::string locale;

  static ProcessState Now() {
    ProcessState s;
    for (char** e = environ; *e != nullptr; ++e) s.environment.push_back(*e);
    for (int n = 1; n < NSIG; ++n) {
      struct sigaction action {};
      if (sigaction(n, nullptr, &action) != 0) continue;
      s.signals.push_back(
          std::to_string(n) + ":" +
          std::to_string(reinterpret_cast<uintptr_t>(action.sa_handler)) + ":" +
          std::to_string(action.sa_flags));
    }
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int n = 1; n < NSIG; ++n) s.mask += sigismember(&mask, n) ? '1' : '0';
    s.locale = setlocale(LC_ALL, nullptr);
    return s;
  }
  bool operator==(const ProcessState& o) const {
    return environment == o.environment && signals == o.signals &&
           mask == o.mask && locale == o.locale;
  }
};

std::set<std::string> LoadedLibraries() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

// The host runs Xlib on a display of its own, with handlers it installed
// after M_BEGIN. The module's server dies mid-run and the module is unloaded,
// then loaded again and begun on another display: nothing of the host's
// changed, its handlers are still its own and its next X error reaches them,
// no process was started (orphans would come back to this process, a
// subreaper), no thread key is left behind, and the module loaded nothing
// but its own libraries.
TEST_F(Guest, NothingOfTheProcessIsTouchedAcrossALostServerAndAReload) {
  InFreshProcess([] {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    PrivateXServer hosts_server, modules_server, next_server;
    ASSERT_FALSE(hosts_server.Name().empty());
    ASSERT_FALSE(modules_server.Name().empty());
    ASSERT_FALSE(next_server.Name().empty());
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    Display* host = XOpenDisplay(hosts_server.Name().c_str());
    ASSERT_NE(host, nullptr);
    pthread_key_t probe;
    ASSERT_EQ(pthread_key_create(&probe, nullptr), 0);
    pthread_key_delete(probe);
    const std::set<std::string> libraries = LoadedLibraries();

    setenv("DISPLAY", modules_server.Name().c_str(), 1);
    const ProcessState before = ProcessState::Now();
    Module m;
    ASSERT_TRUE(m.Load()) << dlerror();
    m.M_BEGIN();
    XSetErrorHandler(HostErrorHandler);
    XSetIOErrorHandler(HostIOErrorHandler);
    for (int turn = 0; turn < 40; ++turn) {
      if (turn == 20) modules_server.End(SIGKILL);
      Fly(m, 1, 129, 127, 1);
      m.M_OTRIS(1);
    }
    EXPECT_EQ(m.M_GET_HOD(), 40.0f);
    for (const std::string& name : LoadedLibraries()) {
      if (libraries.count(name) != 0) continue;
      for (const char* foreign : {"SDL", "dbus", "libX11", "systemd"}) {
        EXPECT_EQ(name.find(foreign), std::string::npos) << name;
      }
    }
    ASSERT_EQ(dlclose(m.handle), 0);

    setenv("DISPLAY", next_server.Name().c_str(), 1);
    Module again;
    ASSERT_TRUE(again.Load()) << dlerror();
    again.M_BEGIN();
    Display* next = XOpenDisplay(next_server.Name().c_str());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(WindowsNamedTelmaro(next).size(), 1u) << "a window after reload";
    again.M_OTRIS(1);
    ASSERT_EQ(dlclose(again.handle), 0);
    XCloseDisplay(next);

    setenv("DISPLAY", modules_server.Name().c_str(), 1);
    EXPECT_TRUE(ProcessState::Now() == before);
    EXPECT_EQ(XSetErrorHandler(nullptr), &HostErrorHandler);
    XSetErrorHandler(HostErrorHandler);
    XWindowAttributes attributes;
    XGetWindowAttributes(host, 0x7FFFFF, &attributes);  // no such window
    XSync(host, False);
    EXPECT_EQ(ErrorsSeenByTheHost, 1);
    EXPECT_EQ(XSetIOErrorHandler(nullptr), &HostIOErrorHandler);
    XCloseDisplay(host);

    pthread_key_t after;
    ASSERT_EQ(pthread_key_create(&after, nullptr), 0);
    EXPECT_EQ(after, probe) << "a thread key was left behind";
    pthread_key_delete(after);
    // The only children are the X servers still running; none has exited.
    siginfo_t exited{};
    EXPECT_EQ(waitid(P_ALL, 0, &exited, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(exited.si_pid, 0) << "a process was started and ended";
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) +
                       "/children");
    std::set<pid_t> children, servers = {hosts_server.Pid(), next_server.Pid()};
    for (pid_t pid; list >> pid;) children.insert(pid);
    EXPECT_EQ(children, servers) << "a process was started";
  });
}

// Load, begin with a window, draw, unload, many times: no thread key is lost
// on the way (that nothing of ours stays allocated is the leak checks' part:
// ModuleExports.UnloadingLeavesNothingOfOursAllocated and the valgrind
// suite).
TEST_F(Guest, CyclesOfLoadBeginUnloadLoseNothing) {
  InFreshProcess([] {
    PrivateXServer server;
    ASSERT_FALSE(server.Name().empty());
    setenv("DISPLAY", server.Name().c_str(), 1);
    // The libraries the module brings stay loaded, as in a host that uses
    // them itself: what they hold for the process outlives each unload.
    const std::set<std::string> host_libraries = LoadedLibraries();
    const auto cycle = [&host_libraries] {
      Module m;
      ASSERT_TRUE(m.Load()) << dlerror();
      for (const std::string& name : LoadedLibraries()) {
        if (host_libraries.count(name) != 0 ||
            name.find("velkor_dll") != std::string::npos) {
          continue;
        }
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
      }
      m.M_BEGIN();
      m.M_OTRIS(1);
      ASSERT_EQ(dlclose(m.handle), 0);
    };
    for (int i = 0; i < 3; ++i) cycle();
    pthread_key_t first;
    ASSERT_EQ(pthread_key_create(&first, nullptr), 0);
    pthread_key_delete(first);
    for (int i = 0; i < 20; ++i) cycle();
    pthread_key_t later;
    ASSERT_EQ(pthread_key_create(&later, nullptr), 0);
    EXPECT_EQ(later, first) << "thread keys are lost";
  });
}

// ---------------------------------------------------------------------------
// Displays of other depths: the window shows the picture's colours as the
// visual can hold them.

struct DepthCase {
  const char* name;
  const char* screen;
  bool over_tcp = false;  // a display elsewhere: the picture is sent
};

class DisplayDepths : public ::testing::TestWithParam<DepthCase> {};

uint32_t Distance(uint32_t a, uint32_t b) {
  const int dr = int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF);
  const int dg = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF);
  const int db = int(a & 0xFF) - int(b & 0xFF);
  return uint32_t(dr * dr + dg * dg + db * db);
}

TEST_P(DisplayDepths, TheWindowShowsThePicturesColours) {
  if (!XvfbInstalled()) GTEST_SKIP() << "no Xvfb for a display of our own";
  const DepthCase& c = GetParam();
  InFreshProcess([&c] {
    PrivateXServer server(
        c.screen, c.over_tcp ? std::vector<std::string>{"-listen", "tcp"}
                             : std::vector<std::string>{});
    ASSERT_FALSE(server.Name().empty());
    const std::string name =
        c.over_tcp ? "127.0.0.1" + server.Name() : server.Name();
    setenv("DISPLAY", name.c_str(), 1);
    M_BEGIN();
    ASSERT_TRUE(NativeWindowOnScreen(MainWindow->Window()));
    for (int32_t slot = 1; slot <= 4; ++slot) M_UPR(slot, 129, 127, 200);
    for (int i = 0; i < 30; ++i) M_HOD();
    Arena->Total = 1234.5f;
    M_OTRIS(1);
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const Window window = NativeWindowSystemId(MainWindow->Window());
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x, window, &attributes));
    const std::vector<unsigned long> shown = Capture(x, window);
    ASSERT_EQ(shown.size(), size_t(kClientWidth) * kClientHeight);
    const Framebuffer* frame = NativeWindowFramebuffer(MainWindow->Window());
    const Visual* visual = attributes.visual;
    if (visual->c_class == TrueColor) {
      // Each channel scaled to the visual's bits, rounded.
      const auto channel = [](uint32_t value, unsigned long mask) {
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        const unsigned long max = mask >> shift;
        return ((value * max + 127) / 255) << shift;
      };
      for (size_t i = 0; i < shown.size(); ++i) {
        const uint32_t color = frame->pixels[i];
        const unsigned long want =
            channel(color >> 16 & 0xFF, visual->red_mask) |
            channel(color >> 8 & 0xFF, visual->green_mask) |
            channel(color & 0xFF, visual->blue_mask);
        ASSERT_EQ(shown[i], want) << "pixel " << i;
      }
    } else {
      // The nearest colour the colour map holds, for every pixel.
      std::vector<XColor> map(size_t(1) << attributes.depth);
      for (size_t p = 0; p < map.size(); ++p) map[p].pixel = p;
      XQueryColors(x, attributes.colormap, map.data(), int(map.size()));
      const auto rgb = [](const XColor& c) {
        return uint32_t(c.red >> 8) << 16 | uint32_t(c.green >> 8) << 8 |
               uint32_t(c.blue >> 8);
      };
      for (size_t i = 0; i < shown.size(); ++i) {
        const uint32_t want = frame->pixels[i] & 0xFFFFFF;
        uint32_t best = ~0u;
        for (const XColor& entry : map)
          best = std::min(best, Distance(rgb(entry), want));
        ASSERT_LT(shown[i], map.size());
        ASSERT_EQ(Distance(rgb(map[shown[i]]), want), best) << "pixel " << i;
      }
    }
    XCloseDisplay(x);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayDepths,
    ::testing::Values(DepthCase{"TrueColor24", "1024x1024x24"},
                      DepthCase{"TrueColor30", "1024x1024x30"},
                      DepthCase{"TrueColor16", "1024x1024x16"},
                      DepthCase{"PseudoColor8", "1024x1024x8"},
                      DepthCase{"TrueColor24OverTcp", "1024x1024x24", true},
                      DepthCase{"TrueColor16OverTcp", "1024x1024x16", true},
                      DepthCase{"PseudoColor8OverTcp", "1024x1024x8", true}),
    [](const ::testing::TestParamInfo<DepthCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
