/* velkor_viewer: a small library that shows pictures (for example those of
 * velkor_batch_render) in a window of its own, for hosts that have no window
 * toolkit. On Linux the window lives on an X connection of the library's
 * own, never the host's; on Windows it is a plain Win32 window whose
 * messages the library serves itself in each call. The game is not in here.
 *
 * Calls on one viewer come from one thread at a time. */
#ifndef VELKOR_VIEWER_H
#define VELKOR_VIEWER_H

#include <stdint.h>

/* velkor_viewer_EXPORTS: CMake's mark of the library's own sources. */
#if defined(_WIN32) && defined(velkor_viewer_EXPORTS)
#define VELKOR_VIEWER_API __declspec(dllexport)
#elif defined(_WIN32)
#define VELKOR_VIEWER_API __declspec(dllimport)
#elif defined(velkor_viewer_EXPORTS)
#define VELKOR_VIEWER_API __attribute__((visibility("default")))
#else
#define VELKOR_VIEWER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelkorViewer VelkorViewer;

/* Opens a window titled `title` (UTF-8; NULL: "velkor") with a client area
 * of width x height pixels (1..4096 each), shown and showing white. NULL
 * when no window can be had: no display (DISPLAY unset on Linux), one that
 * does not answer in time, bad sizes, no memory. Prints nothing. */
VELKOR_VIEWER_API VelkorViewer* velkor_viewer_open(const char* title,
                                                   int32_t width,
                                                   int32_t height);

/* Shows `rgb` (height rows top to bottom of width pixels R, G, B: the
 * layout of velkor_batch_render) and serves the window's pending events.
 * Returns 1 when shown; 0 when the window is no longer on the screen (its
 * user closed it, which only hides it, or the display went away); -1 for a
 * NULL viewer or picture. */
VELKOR_VIEWER_API int32_t velkor_viewer_show(VelkorViewer* viewer,
                                             const uint8_t* rgb);

/* The window system's handle of the window (an X window id, an HWND), 0
 * when there is none; for a host that wants to place or capture it. */
VELKOR_VIEWER_API uint64_t velkor_viewer_window(const VelkorViewer* viewer);

/* Closes the window and frees the viewer; NULL is fine. */
VELKOR_VIEWER_API void velkor_viewer_close(VelkorViewer* viewer);

#ifdef __cplusplus
}
#endif

#endif
