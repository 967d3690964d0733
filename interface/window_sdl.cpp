// The window on Linux: an SDL2 window over X11 showing the software canvas's
// framebuffer, or, where no display can be opened, the same window kept
// off-screen. The library serves the window's events itself inside its calls,
// since no host message loop knows about it.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "display/canvas.h"
#include "display/framebuffer.h"
#include "display/glyph_font.h"
#include "interface/drone_icon.h"
#include "interface/window.h"

struct NativeWindow {
  NativeWindow(const WindowProperties& p)
      : background(p.background), canvas(frame, &font, p.text_color) {}

  Color background;
  SDL_Window* sdl = nullptr;  // null: off-screen
  Uint32 sdl_id = 0;
  Window x_window = 0;           // set where exposed rectangles come from X11
  Display* x_display = nullptr;  // SDL's connection, where known
  bool owns_video = false;       // we initialised SDL's video, not the host
  bool connection_lost = false;  // the X server went away or dropped us
  bool visible = false;
  Framebuffer frame;
  GlyphFont font;
  TCanvas canvas;
};

namespace {

// A connection to the X server that breaks (the server ends, or a client
// kills ours) makes Xlib print and then exit(). On our own connection a
// per-display exit handler lets the call return instead; the window is then
// given up and the game goes on off-screen. Xlib's IO error handler, which
// prints, is process-wide: ours stands in only while our code runs SDL calls
// and passes any other connection on to the one it replaced.
NativeWindow* guarded_window = nullptr;
XIOErrorHandler replaced_io_handler = nullptr;

int QuietIOError(Display* display) {
  if (guarded_window != nullptr && display == guarded_window->x_display) {
    return 0;
  }
  return replaced_io_handler != nullptr ? replaced_io_handler(display) : 0;
}

void OnConnectionLost(Display*, void* window) {
  static_cast<NativeWindow*>(window)->connection_lost = true;
}

class ConnectionGuard {
 public:
  explicit ConnectionGuard(NativeWindow& w)
      : active_(w.owns_video && w.x_display != nullptr &&
                guarded_window == nullptr) {
    if (!active_) return;
    guarded_window = &w;
    replaced_io_handler = XSetIOErrorHandler(QuietIOError);
  }
  ~ConnectionGuard() {
    if (!active_) return;
    XSetIOErrorHandler(replaced_io_handler);
    guarded_window = nullptr;
  }
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

 private:
  bool active_;
};

bool OnScreen(const NativeWindow& w) {
  return w.sdl != nullptr && !w.connection_lost;
}

// SDL waits for the server's answer to showing, hiding and destroying a
// window in a loop that never ends once the connection is gone, so a round
// trip first finds out whether there is still a server to answer.
bool StillOnScreen(NativeWindow& w) {
  if (!OnScreen(w)) return false;
  if (w.owns_video && w.x_display != nullptr) XSync(w.x_display, False);
  return !w.connection_lost;
}

void DiscardLogMessage(void*, int, SDL_LogPriority, const char*) {}

// Opens SDL's video on X11 where a display is named. SDL never chooses a
// driver by itself here: on a text console it could take over the screen,
// and probing other drivers prints.
bool OpenVideo(bool& owns_video) {
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {  // the host runs SDL itself
    owns_video = false;
    return true;
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return false;

  SDL_LogSetOutputFunction(DiscardLogMessage, nullptr);
  // The host keeps its SIGINT and SIGTERM; a plain software surface instead
  // of a GL texture (much less memory and threads, faster presents); the
  // screensaver and the compositor stay as they are; no ping, since a host
  // that draws rarely is not "not responding"; closing our window is no quit.
  const struct {
    const char* name;
    const char* value;
  } hints[] = {
      {SDL_HINT_NO_SIGNAL_HANDLERS, "1"},
      {SDL_HINT_FRAMEBUFFER_ACCELERATION, "0"},
      {SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0"},
      {SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1"},
      {SDL_HINT_VIDEO_X11_NET_WM_PING, "0"},
      {SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0"},
  };
  for (const auto& hint : hints) {
    SDL_SetHintWithPriority(hint.name, hint.value, SDL_HINT_OVERRIDE);
  }
  // Normal priority: SDL's own SDL_VIDEODRIVER variable still chooses.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  owns_video = true;
  return true;
}

void SetIcon(SDL_Window* window) {
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(
      0, kIconSize, kIconSize, 32, SDL_PIXELFORMAT_ARGB8888);
  if (icon == nullptr) return;
  for (int y = 0; y < kIconSize; ++y) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(icon->pixels) +
                                          y * icon->pitch);
    for (int x = 0; x < kIconSize; ++x) {
      const char digit = kDroneIconRows[y][x];
      const int index = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
      row[x] = 0xFF000000u | kIconPalette[index & 15];
    }
  }
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
}

Uint32 MapColor(const SDL_Surface* surface, Color color) {
  return SDL_MapRGB(surface->format, (color >> 16) & 0xFF, (color >> 8) & 0xFF,
                    color & 0xFF);
}

// Fills part of the window with its background, as the system repaints a
// window that has no paint handler.
void ShowBackground(NativeWindow& w, const SDL_Rect* area) {
  if (!OnScreen(w) || !w.visible) return;
  SDL_Surface* surface = SDL_GetWindowSurface(w.sdl);
  if (surface == nullptr) return;
  SDL_Rect full = {0, 0, surface->w, surface->h};
  if (area == nullptr) area = &full;
  SDL_FillRect(surface, area, MapColor(surface, w.background));
  SDL_UpdateWindowSurfaceRects(w.sdl, area, 1);
}

void HandleWindowEvent(NativeWindow& w, const SDL_WindowEvent& event) {
  if (event.windowID != w.sdl_id) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:  // closing only hides; nothing shows it again
      if (StillOnScreen(w)) SDL_HideWindow(w.sdl);
      w.visible = false;
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      if (w.x_window == 0) ShowBackground(w, nullptr);  // no rectangles known
      break;
    default:
      break;
  }
}

void HandleSystemEvent(NativeWindow& w, const SDL_SysWMmsg* message) {
  if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return;
  const XEvent& event = message->msg.x11.event;
  if (event.type != Expose || event.xexpose.window != w.x_window) return;
  const SDL_Rect area = {event.xexpose.x, event.xexpose.y, event.xexpose.width,
                         event.xexpose.height};
  ShowBackground(w, &area);
}

bool Handle(NativeWindow& w, const SDL_Event& event) {
  if (event.type == SDL_WINDOWEVENT) {
    if (event.window.windowID != w.sdl_id) return false;
    HandleWindowEvent(w, event.window);
    return true;
  }
  if (event.type == SDL_SYSWMEVENT) {
    HandleSystemEvent(w, event.syswm.msg);
    return w.owns_video;
  }
  return w.owns_video;  // SDL's quit event and input are of no use to us
}

}  // namespace

NativeWindow* CreateNativeWindow(const WindowProperties& p) {
  NativeWindow* w = new (std::nothrow) NativeWindow(p);
  if (w == nullptr) return nullptr;
  std::fill(std::begin(w->frame.pixels), std::end(w->frame.pixels),
            p.background);
  w->font.Open(p.font_family, p.font_em_pixels);
  w->visible = true;

  if (!OpenVideo(w->owns_video)) return w;
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  w->sdl = SDL_CreateWindow(p.caption, p.left, p.top, p.client_width,
                            p.client_height,
                            SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (w->sdl == nullptr) {
    if (w->owns_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    w->owns_video = false;
    return w;  // off-screen after all
  }
  w->sdl_id = SDL_GetWindowID(w->sdl);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(w->sdl, &info) && info.subsystem == SDL_SYSWM_X11) {
    w->x_window = info.info.x11.window;
    w->x_display = info.info.x11.display;
    // Only a connection of our own: the host's SDL keeps its own behaviour.
    if (w->owns_video) {
      XSetIOErrorExitHandler(w->x_display, OnConnectionLost, w);
    }
  }
  ConnectionGuard guard(*w);
  SetIcon(w->sdl);
  if (!StillOnScreen(*w)) return w;
  SDL_ShowWindow(w->sdl);
  // The position is the outer corner's: where a window manager framed the
  // window, move the client area by the frame.
  int top = 0, left = 0;
  if (SDL_GetWindowBordersSize(w->sdl, &top, &left, nullptr, nullptr) == 0 &&
      (top != 0 || left != 0)) {
    SDL_SetWindowPosition(w->sdl, p.left + left, p.top + top);
  }
  ShowBackground(*w, nullptr);
  return w;
}

void ShowNativeWindow(NativeWindow* w) {
  w->visible = true;
  ConnectionGuard guard(*w);
  if (!StillOnScreen(*w)) return;
  SDL_ShowWindow(w->sdl);
  SDL_RaiseWindow(w->sdl);
}

void ServeNativeWindow(NativeWindow* w) {
  if (!OnScreen(*w)) return;
  ConnectionGuard guard(*w);
  SDL_PumpEvents();
  SDL_Event events[32];
  if (w->owns_video) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) Handle(*w, event);
    return;
  }
  // The host's own SDL: take only window events and hand back the others.
  int count;
  while ((count = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_WINDOWEVENT,
                                 SDL_SYSWMEVENT)) > 0) {
    for (int i = 0; i < count; ++i) {
      if (!Handle(*w, events[i])) SDL_PushEvent(&events[i]);
    }
    if (count < 32) break;
  }
}

TCanvas& NativeWindowCanvas(NativeWindow* w) { return w->canvas; }

void PresentNativeWindow(NativeWindow* w) {
  if (!w->canvas.Painted) return;
  w->canvas.Painted = false;
  if (!OnScreen(*w) || !w->visible) return;
  ConnectionGuard guard(*w);
  // Every resize replaces the surface, so it is fetched afresh each time.
  SDL_Surface* surface = SDL_GetWindowSurface(w->sdl);
  if (surface == nullptr) return;
  const int width = std::min(surface->w, kClientWidth);
  const int height = std::min(surface->h, kClientHeight);
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  if (surface->format->format == SDL_PIXELFORMAT_RGB888) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(static_cast<Uint8*>(surface->pixels) + y * surface->pitch,
                  w->frame.Row(y), width * sizeof(uint32_t));
    }
  } else {
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888, w->frame.pixels,
                      kClientWidth * sizeof(uint32_t), surface->format->format,
                      surface->pixels, surface->pitch);
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  // Beyond the picture a larger window shows its background.
  const Uint32 background = MapColor(surface, w->background);
  const SDL_Rect right = {width, 0, surface->w - width, surface->h};
  const SDL_Rect below = {0, height, width, surface->h - height};
  if (right.w > 0) SDL_FillRect(surface, &right, background);
  if (below.h > 0) SDL_FillRect(surface, &below, background);
  SDL_UpdateWindowSurface(w->sdl);
}

void DestroyNativeWindow(NativeWindow* w) {
  if (w == nullptr) return;
  {
    ConnectionGuard guard(*w);
    if (StillOnScreen(*w)) SDL_DestroyWindow(w->sdl);
    if (w->owns_video && w->x_display != nullptr && !w->connection_lost) {
      XSync(w->x_display, False);
    }
    // SDL's shutdown closes a second connection of its own, to which no exit
    // handler of ours can be given: after a loss it would exit(). SDL's video
    // is left as it stands then, its dead connection back on Xlib's default
    // handler, which outlives this window and our code.
    if (w->owns_video && !w->connection_lost) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    } else if (w->owns_video && w->x_display != nullptr) {
      XSetIOErrorExitHandler(w->x_display, nullptr, nullptr);
    }
  }
  delete w;
}

const Framebuffer* NativeWindowFramebuffer(const NativeWindow* w) {
  return &w->frame;
}

bool NativeWindowVisible(const NativeWindow* w) { return w->visible; }

bool NativeWindowOnScreen(const NativeWindow* w) { return OnScreen(*w); }

unsigned long NativeWindowSystemId(const NativeWindow* w) {
  return w->x_window;
}
