// The viewer's window on Windows: a plain Win32 window whose messages the
// viewer serves itself in each call (a host with no window toolkit has no
// message loop), painted from the picture with SetDIBitsToDevice.
#include <windows.h>

#include <new>
#include <vector>

#include "platform/drone_icon.h"
#include "viewer/viewer_window.h"

// Keeps a picture in memory and paints it into a window whose messages are served on each present.
// Opening stores this struct's address in the window's user data, where the window procedure finds
// it for painting and closing. WM_CLOSE clears visible and nothing sets it again, so presenting
// fails from then on, while the window and pixels last until CloseViewerWindow.
struct ViewerWindow {
  HWND hwnd = nullptr;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  BITMAPINFO info{};
  HICON icon = nullptr;
  bool visible = true;
};

namespace {

const wchar_t kClassName[] = L"velkor_viewer";

void Paint(ViewerWindow* w, HDC dc) {
  // Copied one to one from the top left corner, so enlarging the window does not stretch the
  // picture.
  SetDIBitsToDevice(dc, 0, 0, w->width, w->height, 0, 0, 0, w->height,
                    w->pixels.data(), &w->info, DIB_RGB_COLORS);
}

LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam,
                           LPARAM lparam) {
  // Null for messages sent while the window is being created, and again once CloseViewerWindow has
  // cleared it.
  auto* w =
      reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_CLOSE:  // closing only hides the window
      ShowWindow(hwnd, SW_HIDE);
      if (w != nullptr) w->visible = false;
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint marks the area as painted; without it WM_PAINT would keep coming and the loop
      // in PresentViewerWindow would not end.
      HDC dc = BeginPaint(hwnd, &paint);
      if (w != nullptr) Paint(w, dc);
      EndPaint(hwnd, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

HICON MakeIcon() {
  std::vector<uint32_t> argb(kIconSize * kIconSize);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      argb[y * kIconSize + x] = 0xFF000000u | DroneIconColor(x, y);
    }
  }
  HBITMAP color = CreateBitmap(kIconSize, kIconSize, 1, 32, argb.data());
  HBITMAP mask = CreateBitmap(kIconSize, kIconSize, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = color;
  HICON icon =
      color != nullptr && mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect makes its own copies, so both bitmaps are freed whether or not it
  // succeeded.
  if (color != nullptr) DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

bool RegisterOnce(HINSTANCE instance) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  // The class outlives each window, and registering it twice would fail, so later opens reuse it.
  if (GetClassInfoExW(instance, kClassName, &existing)) return true;
  WNDCLASSEXW c{};
  c.cbSize = sizeof(c);
  c.lpfnWndProc = Procedure;
  c.hInstance = instance;
  c.hCursor = LoadCursor(nullptr, IDC_ARROW);
  c.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  c.lpszClassName = kClassName;
  return RegisterClassExW(&c) != 0;
}

HINSTANCE ThisLibrary() {
  HMODULE module = nullptr;
  // Looks the module up by an address inside it, which gives the library rather than the host's
  // executable. The reference count is untouched, so there is nothing to free.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&Procedure), &module);
  return module;
}

}  // namespace

ViewerWindow* OpenViewerWindow(const char* title, int width, int height) {
  HINSTANCE instance = ThisLibrary();
  if (!RegisterOnce(instance)) return nullptr;
  auto* w = new (std::nothrow) ViewerWindow;
  if (w == nullptr) return nullptr;
  w->width = width;
  w->height = height;
  w->pixels.assign(size_t(width) * height, 0xFFFFFFu);
  w->info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  w->info.bmiHeader.biWidth = width;
  w->info.bmiHeader.biHeight = -height;  // rows top to bottom
  w->info.bmiHeader.biPlanes = 1;
  w->info.bmiHeader.biBitCount = 32;
  w->info.bmiHeader.biCompression = BI_RGB;
  wchar_t caption[256] = L"";
  // At most 255 characters are written, so the last element stays zero and ends the caption.
  MultiByteToWideChar(CP_UTF8, 0, title, -1, caption, 255);
  const DWORD style = WS_OVERLAPPEDWINDOW;
  RECT outer = {0, 0, width, height};
  // Grows the client size by the frame. Left and top turn negative, so the outer size is a
  // difference: edges of -8 and 168 would give 176 for a width of 160.
  AdjustWindowRect(&outer, style, FALSE);
  w->hwnd = CreateWindowExW(0, kClassName, caption, style, 10, 10,
                            outer.right - outer.left, outer.bottom - outer.top,
                            nullptr, nullptr, instance, nullptr);
  if (w->hwnd == nullptr) {
    delete w;
    return nullptr;
  }
  // Must precede showing the window, so that the first WM_PAINT finds the picture.
  SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
  w->icon = MakeIcon();
  if (w->icon != nullptr) {
    SendMessageW(w->hwnd, WM_SETICON, ICON_BIG, (LPARAM)w->icon);
    SendMessageW(w->hwnd, WM_SETICON, ICON_SMALL, (LPARAM)w->icon);
  }
  ShowWindow(w->hwnd, SW_SHOWNORMAL);
  UpdateWindow(w->hwnd);
  return w;
}

uint32_t* ViewerWindowPixels(ViewerWindow* w) { return w->pixels.data(); }

bool PresentViewerWindow(ViewerWindow* w) {
  MSG message;
  // Takes this window's messages only, leaving those of the host's other windows queued. A waiting
  // close is handled here, before visible is tested.
  while (PeekMessageW(&message, w->hwnd, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (!w->visible || !IsWindow(w->hwnd)) return false;
  HDC dc = GetDC(w->hwnd);
  if (dc == nullptr) return false;
  Paint(w, dc);
  ReleaseDC(w->hwnd, dc);
  return true;
}

uint64_t ViewerWindowHandle(const ViewerWindow* w) {
  return reinterpret_cast<uintptr_t>(w->hwnd);
}

void CloseViewerWindow(ViewerWindow* w) {
  // DestroyWindow still sends messages to the procedure, which must not reach the struct by then.
  // The icon goes after the window that uses it.
  SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
  DestroyWindow(w->hwnd);
  if (w->icon != nullptr) DestroyIcon(w->icon);
  delete w;
}
