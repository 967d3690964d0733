#include "platform/ximage_window_linux.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb_icccm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/x_connection_linux.h"
#include "platform/xpixel_format_linux.h"

namespace {

// Memory for a picture: shared with the server through a file descriptor
// where it can be (fd >= 0 until handed over), else private to us.
struct Memory {
  void* at = nullptr;
  size_t size = 0;
  int fd = -1;

  bool Allocate(size_t bytes, bool shareable) {
    size = (bytes + 4095) & ~size_t(4095);
    if (shareable) {
      fd = memfd_create("velkor-picture", MFD_CLOEXEC);
      if (fd >= 0 && ftruncate(fd, off_t(size)) == 0) {
        at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at != MAP_FAILED) return true;
      }
      if (fd >= 0) close(fd);
      fd = -1;
    }
    at = mmap(nullptr, size, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) return true;
    at = nullptr;
    return false;
  }

  // Replaces a shared mapping by a private copy at the same address.
  void MakePrivate() {
    if (at == nullptr) return;
    void* copy = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) return;
    std::memcpy(copy, at, size);
    if (mremap(copy, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, at) ==
        MAP_FAILED) {
      munmap(copy, size);
    }
  }

  void Release() {
    if (fd >= 0) close(fd);
    if (at != nullptr) munmap(at, size);
    at = nullptr;
    fd = -1;
  }
};

const xcb_visualtype_t* FindVisual(const xcb_screen_t* screen,
                                   xcb_visualid_t id, uint8_t* depth) {
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen);
       d.rem > 0; xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data);
         v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == id) {
        *depth = d.data->depth;
        return v.data;
      }
    }
  }
  return nullptr;
}

const xcb_visualtype_t* FindTrueColor24(const xcb_screen_t* screen) {
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen);
       d.rem > 0; xcb_depth_next(&d)) {
    if (d.data->depth != 24) continue;
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data);
         v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data;
    }
  }
  return nullptr;
}

// The atoms the window's properties need, asked for all at once. Plain
// requests, each reply checked: an atom the server did not give is NONE.
enum Atom {
  kWmProtocols,
  kWmDeleteWindow,
  kNetWmName,
  kUtf8String,
  kNetWmWindowType,
  kNetWmWindowTypeNormal,
  kNetWmIcon,
  kAtomCount
};
constexpr const char* kAtomNames[kAtomCount] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW",    "_NET_WM_NAME",
    "UTF8_STRING",  "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_ICON"};

xcb_atom_t AtomFrom(XConnection& x, xcb_intern_atom_cookie_t cookie) {
  void* reply = nullptr;
  if (!x.Await(cookie.sequence, &reply, nullptr) || reply == nullptr) {
    std::free(reply);
    return XCB_ATOM_NONE;
  }
  const xcb_atom_t atom = static_cast<xcb_intern_atom_reply_t*>(reply)->atom;
  std::free(reply);
  return atom;
}

}  // namespace

struct XImageWindow::State {
  XConnection* x = nullptr;
  int width = 0;
  int height = 0;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  xcb_colormap_t own_colormap = 0;
  bool window_gone = false;  // destroyed by someone else
  xcb_atom_t protocols = XCB_ATOM_NONE;
  xcb_atom_t delete_window = XCB_ATOM_NONE;
  XPixelFormat format;
  Memory pixels;     // ours, 0x00RRGGBB
  Memory converted;  // the display's format, where that is another
  xcb_shm_seg_t pixels_segment = 0;  // 0: not shared with the server
  xcb_shm_seg_t converted_segment = 0;
  pid_t owner = 0;
  bool left_to_parent = false;

  bool Usable() { return !window_gone && x != nullptr && x->Usable(); }

  // Shares memory with the server; 0 where it cannot be.
  xcb_shm_seg_t Share(Memory& memory) {
    if (memory.fd < 0) return 0;
    xcb_connection_t* c = x->Get();
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    // xcb closes the descriptor once it is sent.
    const xcb_void_cookie_t cookie =
        xcb_shm_attach_fd_checked(c, segment, memory.fd, 1);
    memory.fd = -1;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!x->Sync() || !x->Await(cookie.sequence, &reply, &error) ||
        error != nullptr) {
      std::free(error);
      return 0;
    }
    return segment;
  }

  // Sends the rows in pieces that fit the server's request size, each once
  // the socket surely takes it.
  void PutRows(const uint8_t* data, int stride) {
    xcb_connection_t* c = x->Get();
    long max_bytes = long(x->Setup()->maximum_request_length) * 4 - 24;
    const long room = long(x->LargestWrite()) - 24;
    if (room < max_bytes) max_bytes = room;
    int rows = stride > 0 ? int(max_bytes / stride) : 0;
    if (rows <= 0) rows = 1;
    for (int y = 0; y < height; y += rows) {
      const int n = height - y < rows ? height - y : rows;
      if (!x->RoomFor(size_t(n) * stride + 24)) return;
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, uint16_t(width),
                    uint16_t(n), 0, int16_t(y), 0, format.Depth(),
                    uint32_t(n) * uint32_t(stride), data + long(y) * stride);
    }
  }

  void Close() {
    if (Usable()) {
      XConnection::Within within(x, XConnection::Now() + kCallMs);
      xcb_connection_t* c = x->Get();
      xcb_destroy_window(c, window);
      if (pixels_segment != 0) xcb_shm_detach(c, pixels_segment);
      if (converted_segment != 0) xcb_shm_detach(c, converted_segment);
      if (gc != 0) xcb_free_gc(c, gc);
      if (own_colormap != 0) xcb_free_colormap(c, own_colormap);
      x->Sync();  // the window is gone before the call returns
    }
    delete x;
    x = nullptr;
  }

  // The steps of opening the window, in their order.
  bool InternAtoms(xcb_atom_t* atoms);
  const xcb_visualtype_t* ChooseVisual(uint8_t* depth,
                                       xcb_colormap_t* colormap);
  bool AllocatePictures(const XWindowLook& look);
  xcb_void_cookie_t CreateWindow(const XWindowLook& look,
                                 const xcb_visualtype_t& visual, uint8_t depth,
                                 xcb_colormap_t colormap, uint32_t background);
  void Describe(const XWindowLook& look, const xcb_atom_t* atoms);
  bool ShowCreated(xcb_void_cookie_t created);
};

XImageWindow::XImageWindow(State* state) : state_(state) {}

XImageWindow* XImageWindow::Open(const char* display_name,
                                 const XWindowLook& look) {
  const long long deadline = XConnection::Now() + kOpenMs;
  XConnection* x = XConnection::Open(display_name, deadline);
  if (x == nullptr) return nullptr;
  State* s = new (std::nothrow) State;
  XImageWindow* result =
      s != nullptr ? new (std::nothrow) XImageWindow(s) : nullptr;
  if (result == nullptr) {
    delete s;
    delete x;
    return nullptr;
  }
  s->x = x;
  if (!result->Create(look, deadline)) {
    delete result;
    return nullptr;
  }
  return result;
}

// Asks for every atom and for the shared-memory extension at once, one round
// trip for all the answers; false when the server did not answer. An atom
// the server did not give is NONE.
bool XImageWindow::State::InternAtoms(xcb_atom_t* atoms) {
  xcb_connection_t* c = x->Get();
  xcb_prefetch_extension_data(c, &xcb_shm_id);
  xcb_intern_atom_cookie_t cookies[kAtomCount];
  for (int i = 0; i < kAtomCount; ++i) {
    cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(kAtomNames[i])),
                                 kAtomNames[i]);
  }
  const bool answered = x->Sync();
  for (int i = 0; i < kAtomCount; ++i) {
    atoms[i] = answered ? AtomFrom(*x, cookies[i]) : xcb_atom_t(XCB_ATOM_NONE);
  }
  return answered;
}

// The screen's own visual where it is TrueColor; else a 24-bit TrueColor one
// if the screen has it, in a colour map of our own; else the screen's, with
// its colour map. Null when the screen's own visual is not found.
const xcb_visualtype_t* XImageWindow::State::ChooseVisual(
    uint8_t* depth, xcb_colormap_t* colormap) {
  const xcb_screen_t* screen = x->Screen();
  *depth = screen->root_depth;
  *colormap = screen->default_colormap;
  const xcb_visualtype_t* visual =
      FindVisual(screen, screen->root_visual, depth);
  if (visual == nullptr || visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
    return visual;
  }
  const xcb_visualtype_t* true_color = FindTrueColor24(screen);
  if (true_color == nullptr) return visual;
  xcb_connection_t* c = x->Get();
  *depth = 24;
  *colormap = own_colormap = xcb_generate_id(c);
  xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, *colormap, screen->root,
                      true_color->visual_id);
  return true_color;
}

// The picture's memory, black, and the display's copy of it where its format
// is another; shared with a server on this machine.
bool XImageWindow::State::AllocatePictures(const XWindowLook& look) {
  const xcb_query_extension_reply_t* shm =
      xcb_get_extension_data(x->Get(), &xcb_shm_id);
  const bool shareable = x->Local() && shm != nullptr && shm->present;
  const size_t picture_bytes = size_t(look.width) * look.height * 4;
  if (!pixels.Allocate(picture_bytes, shareable)) return false;
  if (!format.Direct() &&
      !converted.Allocate(size_t(format.Stride(look.width)) * look.height,
                          shareable)) {
    return false;
  }
  std::memset(pixels.at, 0, pixels.size);
  return true;
}

// The window, not yet shown; the cookie tells whether the server made it.
xcb_void_cookie_t XImageWindow::State::CreateWindow(
    const XWindowLook& look, const xcb_visualtype_t& visual, uint8_t depth,
    xcb_colormap_t colormap, uint32_t background) {
  xcb_connection_t* c = x->Get();
  window = xcb_generate_id(c);
  const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL |
                        XCB_CW_BIT_GRAVITY | XCB_CW_EVENT_MASK |
                        XCB_CW_COLORMAP;
  // The server paints uncovered parts with the background itself; an
  // enlarged window keeps its picture in the top left corner.
  const uint32_t values[] = {background, background, XCB_GRAVITY_NORTH_WEST,
                             XCB_EVENT_MASK_STRUCTURE_NOTIFY, colormap};
  return xcb_create_window_checked(
      c, depth, window, x->Screen()->root, int16_t(look.left),
      int16_t(look.top), uint16_t(look.width), uint16_t(look.height), 0,
      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual.visual_id, mask, values);
}

// Title, class, position, icon and the close request, for the window
// manager; each property whose atoms the server gave.
void XImageWindow::State::Describe(const XWindowLook& look,
                                   const xcb_atom_t* atoms) {
  xcb_connection_t* c = x->Get();
  xcb_icccm_set_wm_name(c, window, XCB_ATOM_STRING, 8,
                        uint32_t(std::strlen(look.title)), look.title);
  char class_hint[128];
  const int class_length =
      std::snprintf(class_hint, sizeof class_hint, "%s%c%s", look.class_name,
                    '\0', look.class_name);
  if (class_length > 0 && class_length < int(sizeof class_hint)) {
    xcb_icccm_set_wm_class(c, window, uint32_t(class_length + 1), class_hint);
  }
  // The position is the outer corner's: a window manager puts its frame's
  // top left there.
  xcb_size_hints_t size_hints{};
  xcb_icccm_size_hints_set_position(&size_hints, 1, look.left, look.top);
  xcb_icccm_size_hints_set_size(&size_hints, 1, look.width, look.height);
  xcb_icccm_size_hints_set_win_gravity(&size_hints, XCB_GRAVITY_NORTH_WEST);
  xcb_icccm_set_wm_normal_hints(c, window, &size_hints);
  xcb_icccm_wm_hints_t wm_hints{};
  xcb_icccm_wm_hints_set_input(&wm_hints, 1);
  xcb_icccm_wm_hints_set_normal(&wm_hints);
  xcb_icccm_set_wm_hints(c, window, &wm_hints);
  if (protocols != XCB_ATOM_NONE && delete_window != XCB_ATOM_NONE) {
    xcb_icccm_set_wm_protocols(c, window, protocols, 1, &delete_window);
  }
  if (atoms[kNetWmName] != XCB_ATOM_NONE &&
      atoms[kUtf8String] != XCB_ATOM_NONE) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms[kNetWmName],
                        atoms[kUtf8String], 8,
                        uint32_t(std::strlen(look.title)), look.title);
  }
  if (atoms[kNetWmWindowType] != XCB_ATOM_NONE &&
      atoms[kNetWmWindowTypeNormal] != XCB_ATOM_NONE) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window,
                        atoms[kNetWmWindowType], XCB_ATOM_ATOM, 32, 1,
                        &atoms[kNetWmWindowTypeNormal]);
  }
  if (atoms[kNetWmIcon] != XCB_ATOM_NONE && look.icon != nullptr &&
      look.icon_size > 0) {
    // Width and height, then the pixels: sent in two appends, so that no
    // copy of the icon is needed.
    const uint32_t size[2] = {uint32_t(look.icon_size),
                              uint32_t(look.icon_size)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms[kNetWmIcon],
                        XCB_ATOM_CARDINAL, 32, 2, size);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, atoms[kNetWmIcon],
                        XCB_ATOM_CARDINAL, 32,
                        uint32_t(look.icon_size * look.icon_size), look.icon);
  }
}

// Maps the window in front of the others, with a graphics context to paint
// it; false when the server did not make it or did not answer.
bool XImageWindow::State::ShowCreated(xcb_void_cookie_t created) {
  xcb_connection_t* c = x->Get();
  gc = xcb_generate_id(c);
  const uint32_t no_exposures = 0;
  xcb_create_gc(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  xcb_map_window(c, window);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  const bool ok = x->Sync() && x->Await(created.sequence, &reply, &error) &&
                  error == nullptr;
  std::free(error);
  return ok;
}

bool XImageWindow::Create(const XWindowLook& look, long long deadline) {
  State* s = state_;
  XConnection::Within within(s->x, deadline);
  QuietPipe quiet;
  s->owner = getpid();
  s->width = look.width;
  s->height = look.height;

  xcb_atom_t atoms[kAtomCount];
  const bool answered = s->InternAtoms(atoms);
  s->protocols = atoms[kWmProtocols];
  s->delete_window = atoms[kWmDeleteWindow];
  uint8_t depth = 0;
  xcb_colormap_t colormap = 0;
  const xcb_visualtype_t* visual = s->ChooseVisual(&depth, &colormap);
  uint32_t background = 0;
  if (!answered || visual == nullptr ||
      !s->format.Init(s->x, *visual, depth, colormap) ||
      !s->format.PixelFor(look.background, &background) ||
      !s->AllocatePictures(look)) {
    return false;
  }
  const xcb_void_cookie_t created =
      s->CreateWindow(look, *visual, depth, colormap, background);
  s->Describe(look, atoms);
  if (!s->ShowCreated(created)) return false;
  s->pixels_segment = s->Share(s->pixels);
  s->converted_segment = s->Share(s->converted);
  return s->x->Usable();
}

XImageWindow::~XImageWindow() {
  {
    QuietPipe quiet;
    state_->Close();
  }
  state_->pixels.Release();
  state_->converted.Release();
  delete state_;
}

void XImageWindow::LeaveToParent() {
  if (state_->left_to_parent || getpid() == state_->owner) return;
  state_->left_to_parent = true;
  state_->pixels.MakePrivate();
}

uint32_t* XImageWindow::Pixels() {
  LeaveToParent();
  return static_cast<uint32_t*>(state_->pixels.at);
}

bool XImageWindow::OnScreen() { return state_->Usable(); }

uint32_t XImageWindow::Id() const {
  return state_->window_gone ? 0 : state_->window;
}

void XImageWindow::Raise() {
  visible_ = true;
  LeaveToParent();
  if (!state_->Usable()) return;
  mapped_ = true;  // asked for; an unmapping later tells otherwise
  XConnection::Within within(state_->x, XConnection::Now() + kCallMs);
  QuietPipe quiet;
  xcb_connection_t* c = state_->x->Get();
  xcb_map_window(c, state_->window);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, state_->window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  state_->x->Sync();
}

void XImageWindow::Serve() {
  LeaveToParent();
  State& s = *state_;
  if (!s.Usable()) return;
  XConnection::Within within(s.x, XConnection::Now() + kCallMs);
  QuietPipe quiet;
  xcb_connection_t* c = s.x->Get();
  bool hide = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    const uint8_t type = event->response_type & 0x7F;
    if (type == 0) {
      // An error: one of ours that names our window means it is gone.
      const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
      if (error->resource_id == s.window &&
          (error->error_code == XCB_WINDOW ||
           error->error_code == XCB_DRAWABLE)) {
        s.window_gone = true;
      }
    } else if (type == XCB_DESTROY_NOTIFY) {
      const auto* destroyed =
          reinterpret_cast<xcb_destroy_notify_event_t*>(event);
      if (destroyed->window == s.window) s.window_gone = true;
    } else if ((type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY) &&
               (event->response_type & 0x80) == 0) {
      // The server's own word only: anybody may send a made-up one.
      const auto* mapping = reinterpret_cast<xcb_map_notify_event_t*>(event);
      if (mapping->window == s.window) mapped_ = type == XCB_MAP_NOTIFY;
    } else if (type == XCB_CLIENT_MESSAGE) {
      const auto* message =
          reinterpret_cast<xcb_client_message_event_t*>(event);
      hide = hide ||
             (message->window == s.window && message->format == 32 &&
              s.protocols != XCB_ATOM_NONE && message->type == s.protocols &&
              message->data.data32[0] == s.delete_window);
    }
    std::free(event);
  }
  if (hide && s.Usable()) {
    // Withdrawn as a window manager expects: unmapped, and told so.
    visible_ = false;
    xcb_unmap_window(c, s.window);
    xcb_unmap_notify_event_t told{};
    told.response_type = XCB_UNMAP_NOTIFY;
    told.event = s.x->Screen()->root;
    told.window = s.window;
    xcb_send_event(c, 0, s.x->Screen()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&told));
    s.x->Sync();
  } else if (hide) {
    visible_ = false;
  }
}

void XImageWindow::Present() {
  LeaveToParent();
  State& s = *state_;
  if (!visible_ || !s.Usable()) return;
  // A late answer gives the server up and the game goes on off-screen.
  XConnection::Within within(s.x, XConnection::Now() + kCallMs);
  QuietPipe quiet;
  xcb_connection_t* c = s.x->Get();
  const auto* picture = static_cast<const uint32_t*>(s.pixels.at);
  const uint16_t w = uint16_t(s.width), h = uint16_t(s.height);
  if (s.format.Direct()) {
    if (s.pixels_segment != 0) {
      xcb_shm_put_image(c, s.window, s.gc, w, h, 0, 0, w, h, 0, 0,
                        s.format.Depth(), XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                        s.pixels_segment, 0);
    } else {
      s.PutRows(reinterpret_cast<const uint8_t*>(picture), s.width * 4);
    }
  } else {
    auto* converted = static_cast<uint8_t*>(s.converted.at);
    if (!s.format.Convert(picture, s.width, s.height, converted)) return;
    if (s.converted_segment != 0) {
      xcb_shm_put_image(c, s.window, s.gc, w, h, 0, 0, w, h, 0, 0,
                        s.format.Depth(), XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                        s.converted_segment, 0);
    } else {
      s.PutRows(converted, s.format.Stride(s.width));
    }
  }
  // Waits until the server has taken the picture: it may be painted over
  // next.
  s.x->Sync();
}
