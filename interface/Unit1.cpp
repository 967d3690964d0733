/*
 * Wraps one native window in a form: Create makes the window, the drawing and event calls pass its
 * pointer on, and Close destroys it.
 */
#include "interface/Unit1.h"

#include <new>

#include "display/canvas.h"
#include "display/picture.h"

TForm1* TForm1::Create() {
  const WindowProperties properties = {
      "TELMARO",
      10,
      10,
      800,
      800,
      GetSystemColor(SystemColor::ButtonFace),
      kPictureFontFamily,
      kPictureFontPixels,
      GetSystemColor(SystemColor::WindowText),
  };
  NativeWindow* window = CreateNativeWindow(properties);
  if (window == nullptr) return nullptr;
  TForm1* form = new (std::nothrow) TForm1(window);
  // No form exists to own the window, so it is released here.
  if (form == nullptr) DestroyNativeWindow(window);
  return form;
}

void TForm1::Show() { ShowNativeWindow(window_); }

TCanvas& TForm1::Canvas() { return NativeWindowCanvas(window_); }

void TForm1::ServeMessages() { ServeNativeWindow(window_); }

void TForm1::FinishDrawing() { PresentNativeWindow(window_); }

void TForm1::Close() {
  DestroyNativeWindow(window_);
  // Window() then gives null; the form itself stays allocated.
  window_ = nullptr;
}
