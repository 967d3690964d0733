// The window's form: everything it is comes from its properties; it has no
// handlers of its own. Closing it only hides it.
#pragma once

#include "interface/window.h"

class TCanvas;

class TForm1 {
 public:
  // The form as its stored description gives it: "TELMARO", client area 800
  // by 800 at (10, 10), button-face background, the window's font 11-pixel
  // "Tahoma" in the window-text colour. Null when no window could be made.
  static TForm1* Create();

  void Show();
  TCanvas& Canvas();
  // Serves pending window events (only where the library serves them).
  void ServeMessages();
  // Puts the picture just painted on the screen, if anything was painted.
  void FinishDrawing();
  void Close();

  NativeWindow* Window() const { return window_; }

 private:
  explicit TForm1(NativeWindow* window) : window_(window) {}
  NativeWindow* window_;
};
