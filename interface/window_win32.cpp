// The window on Windows: a plain top-level window of its own class. Its
// messages are dispatched by the host's message loop on the thread that
// created it; the library pumps nothing. It has no paint handler, so the
// system repaints uncovered parts with the class background, and a close
// request only hides it.
#include <windows.h>

#include <new>

#include "display/canvas.h"
#include "interface/window.h"
#include "interface/window_queries.h"

// The module's own base address, put there by the linker.
extern "C" IMAGE_DOS_HEADER __ImageBase;

struct NativeWindow {
  NativeWindow(HWND window, HFONT font, HICON icon, Color text_color)
      : hwnd(window),
        font(font),
        icon(icon),
        canvas(window, font, text_color) {}

  HWND hwnd;
  HFONT font;
  HICON icon;
  TCanvas canvas;
};

namespace {

constexpr wchar_t kClassName[] = L"TForm1";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
constexpr WORD kIconId = 1;  // velkor_dll.rc

HINSTANCE ThisModule() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam,
                                 LPARAM lparam) {
  if (message == WM_CLOSE) {  // closing only hides; nothing shows it again
    ShowWindow(hwnd, SW_HIDE);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Short UTF-8 texts (caption, font name) as the wide strings the API takes.
bool Widen(const char* utf8, wchar_t* out, int out_size) {
  return MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, out_size) > 0;
}

bool RegisterWindowClass(HICON icon) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = ThisModule();
  window_class.hIcon = icon;
  window_class.hCursor =
      LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // arrow
  // The system colour itself, not its current value: the background follows
  // the user's colour scheme.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  if (RegisterClassExW(&window_class) != 0) return true;
  // An unload on a thread that could not destroy the window leaves the class
  // behind; it is ours to replace.
  if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  UnregisterClassW(kClassName, ThisModule());
  return RegisterClassExW(&window_class) != 0;
}

}  // namespace

NativeWindow* CreateNativeWindow(const WindowProperties& p) {
  wchar_t caption[64];
  wchar_t font_family[LF_FACESIZE];
  if (!Widen(p.caption, caption, 64) ||
      !Widen(p.font_family, font_family, LF_FACESIZE)) {
    return nullptr;
  }
  HICON icon = static_cast<HICON>(LoadImageW(
      ThisModule(), MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 32, 32, 0));
  if (!RegisterWindowClass(icon)) {
    if (icon != nullptr) DestroyIcon(icon);
    return nullptr;
  }
  // A negative height is the character height without internal leading.
  HFONT font =
      CreateFontW(-p.font_em_pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                  DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font_family);

  // The position is the outer corner's; the frame comes on top of the client
  // area.
  RECT outer = {0, 0, p.client_width, p.client_height};
  AdjustWindowRectEx(&outer, kStyle, FALSE, kExStyle);
  HWND hwnd =
      CreateWindowExW(kExStyle, kClassName, caption, kStyle, p.left, p.top,
                      outer.right - outer.left, outer.bottom - outer.top,
                      nullptr, nullptr, ThisModule(), nullptr);
  NativeWindow* w = hwnd == nullptr
                        ? nullptr
                        : new (std::nothrow)
                              NativeWindow(hwnd, font, icon, p.text_color);
  if (w == nullptr) {
    if (hwnd != nullptr) DestroyWindow(hwnd);
    UnregisterClassW(kClassName, ThisModule());
    if (font != nullptr) DeleteObject(font);
    if (icon != nullptr) DestroyIcon(icon);
    return nullptr;
  }
  ShowWindow(hwnd, SW_SHOWNORMAL);
  // Paints the background now, so that a first picture drawn before the host
  // dispatches anything is not wiped by the pending paint.
  UpdateWindow(hwnd);
  return w;
}

void ShowNativeWindow(NativeWindow* w) {
  ShowWindow(w->hwnd, SW_SHOW);
  SetWindowPos(w->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void ServeNativeWindow(NativeWindow*) {}  // the host's loop dispatches

TCanvas& NativeWindowCanvas(NativeWindow* w) { return w->canvas; }

void PresentNativeWindow(NativeWindow* w) { w->canvas.ReleaseSurface(); }

// Runs when the module is unloaded (FreeLibrary), while its code is still
// there to handle the window's last messages.
void DestroyNativeWindow(NativeWindow* w) {
  if (w == nullptr) return;
  w->canvas.ReleaseSurface();
  if (GetWindowThreadProcessId(w->hwnd, nullptr) == GetCurrentThreadId()) {
    DestroyWindow(w->hwnd);
    UnregisterClassW(kClassName, ThisModule());
    if (w->icon != nullptr) DestroyIcon(w->icon);
  } else {
    // Only the owning thread may destroy it. Our procedure goes with the
    // module, so the window gets the system's, and the owner's loop destroys
    // it on the posted close. Its icon stays in use until then.
    SetWindowLongPtrW(w->hwnd, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(DefWindowProcW));
    PostMessageW(w->hwnd, WM_CLOSE, 0, 0);
  }
  if (w->font != nullptr) DeleteObject(w->font);
  delete w;
}

// The picture lives only in the window; there is no framebuffer to show.
const Framebuffer* NativeWindowFramebuffer(const NativeWindow*) {
  return nullptr;
}

bool NativeWindowVisible(const NativeWindow* w) {
  return IsWindowVisible(w->hwnd) != FALSE;
}

bool NativeWindowOnScreen(const NativeWindow*) { return true; }
