// The viewer's C API: checks its arguments and turns R, G, B bytes into the
// window's pixels; the window itself is the platform's (viewer_window.h).
#include "velkor_viewer.h"

#include <new>

#include "viewer/viewer_window.h"

struct VelkorViewer {
  ViewerWindow* window;
  int pixels;  // width x height
};

namespace {

constexpr int kLargest = 4096;

}  // namespace

extern "C" {

VelkorViewer* velkor_viewer_open(const char* title, int32_t width,
                                 int32_t height) {
  if (width < 1 || height < 1 || width > kLargest || height > kLargest) {
    return nullptr;
  }
  auto* viewer = new (std::nothrow) VelkorViewer{nullptr, width * height};
  if (viewer == nullptr) return nullptr;
  viewer->window =
      OpenViewerWindow(title != nullptr ? title : "velkor", width, height);
  if (viewer->window == nullptr) {
    delete viewer;
    return nullptr;
  }
  return viewer;
}

int32_t velkor_viewer_show(VelkorViewer* viewer, const uint8_t* rgb) {
  if (viewer == nullptr || rgb == nullptr) return -1;
  uint32_t* pixel = ViewerWindowPixels(viewer->window);
  for (int i = 0; i < viewer->pixels; ++i, rgb += 3) {
    pixel[i] = (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
  }
  return PresentViewerWindow(viewer->window) ? 1 : 0;
}

uint64_t velkor_viewer_window(const VelkorViewer* viewer) {
  return viewer != nullptr ? ViewerWindowHandle(viewer->window) : 0;
}

void velkor_viewer_close(VelkorViewer* viewer) {
  if (viewer == nullptr) return;
  CloseViewerWindow(viewer->window);
  delete viewer;
}

}  // extern "C"
