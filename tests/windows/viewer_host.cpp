// Checks velkor_viewer.dll under Wine: the window shows exactly the picture
// it was given, a close request takes it off the screen, bad arguments do
// nothing. Usage: viewer_host.exe velkor_viewer.dll; exit status 0 when all
// checks pass.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Loads the viewer library at run time, looks up its four entry points by name and drives one
// window through open, show, a close request and close. What the window displays is read back from
// the screen and compared with the bytes handed in. A failed check is counted and the run goes on,
// while a missing library or export ends it at once. The order matters: the picture is shown
// before it is read back, and WM_CLOSE comes before the show that must return 0.
typedef struct VelkorViewer VelkorViewer;
using Open = VelkorViewer* (*)(const char*, int32_t, int32_t);
using Show = int32_t (*)(VelkorViewer*, const uint8_t*);
using Handle = uint64_t (*)(const VelkorViewer*);
using Close = void (*)(VelkorViewer*);

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "viewer host: %s\n", what);
    ++failures;
  }
}

// The client area as R, G, B bytes, rows top down.
std::vector<uint8_t> ReadClient(HWND hwnd, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows top down, the order of the picture compared against.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC from = GetDC(hwnd);
  HDC memory = CreateCompatibleDC(from);
  void* bits = nullptr;
  HBITMAP dib =
      CreateDIBSection(from, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Stays empty when the bitmap cannot be made, which then compares unequal to the picture.
  std::vector<uint8_t> rgb;
  if (memory != nullptr && dib != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, width, height, from, 0, 0, SRCCOPY);
    // GDI may batch the copy, so it is flushed before the bits are read through the pointer.
    GdiFlush();
    const uint32_t* pixel = static_cast<const uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i) {
      rgb.push_back(uint8_t(pixel[i] >> 16));
      rgb.push_back(uint8_t(pixel[i] >> 8));
      rgb.push_back(uint8_t(pixel[i]));
    }
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(memory, old);
  }
  if (dib != nullptr) DeleteObject(dib);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(hwnd, from);
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  HMODULE library = LoadLibraryA(argc > 1 ? argv[1] : "velkor_viewer.dll");
  if (library == nullptr) {
    std::fprintf(stderr, "viewer host: cannot load the viewer\n");
    return 1;
  }
  auto open = reinterpret_cast<Open>(
      reinterpret_cast<void*>(GetProcAddress(library, "velkor_viewer_open")));
  auto show = reinterpret_cast<Show>(
      reinterpret_cast<void*>(GetProcAddress(library, "velkor_viewer_show")));
  auto handle = reinterpret_cast<Handle>(
      reinterpret_cast<void*>(GetProcAddress(library, "velkor_viewer_window")));
  auto close = reinterpret_cast<Close>(
      reinterpret_cast<void*>(GetProcAddress(library, "velkor_viewer_close")));
  if (!open || !show || !handle || !close) {
    std::fprintf(stderr, "viewer host: an export is missing\n");
    return 1;
  }

  const int width = 160, height = 120;
  std::vector<uint8_t> rgb(width * height * 3);
  // A row is 160 * 3 = 480 bytes, so i / 480 adds the row number: row 0 starts with 0, row 1 with
  // 3361 mod 256 = 33. Swapped channels or rows out of place therefore change the bytes.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 480);
  VelkorViewer* viewer = open("viewer host", width, height);
  Check(viewer != nullptr, "no window");
  if (viewer != nullptr) {
    HWND hwnd = reinterpret_cast<HWND>(uintptr_t(handle(viewer)));
    Check(IsWindow(hwnd), "no window handle");
    Check(show(viewer, rgb.data()) == 1, "the picture was not shown");
    Check(ReadClient(hwnd, width, height) == rgb,
          "the window does not show the picture");
    // Sent rather than posted, so the request has been handled before the next show.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    Check(show(viewer, rgb.data()) == 0, "a closed window still shows");
    Check(show(viewer, nullptr) == -1, "a null picture was taken");
    close(viewer);
  }
  Check(open("bad", 0, 10) == nullptr, "a window of width 0");
  Check(show(nullptr, rgb.data()) == -1, "a null viewer was taken");
  close(nullptr);
  if (failures == 0) std::printf("viewer host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
