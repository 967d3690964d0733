// What tests, benchmarks and fuzzers ask of the module's window; the module
// itself never asks. Each backend (window_linux.cpp, window_win32.cpp)
// answers them.
#pragma once

struct Framebuffer;
struct NativeWindow;

// What the window shows and whether it is visible.
const Framebuffer* NativeWindowFramebuffer(const NativeWindow* window);
bool NativeWindowVisible(const NativeWindow* window);
bool NativeWindowOnScreen(const NativeWindow* window);
// The window system's own handle (an X11 window id), 0 when off-screen.
unsigned long NativeWindowSystemId(const NativeWindow* window);
