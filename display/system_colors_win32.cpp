// The system colours from the user's current colour scheme.
#include <windows.h>

#include "display/color.h"

// Turns the requested colour into a Windows index and queries it afresh on each call, keeping no
// copy that a scheme change could outdate.
Color GetSystemColor(SystemColor which) {
  // Stands for a value that matches no case.
  int index = COLOR_WINDOWTEXT;
  switch (which) {
    case SystemColor::ButtonFace:
      index = COLOR_BTNFACE;
      break;
    case SystemColor::WindowText:
      index = COLOR_WINDOWTEXT;
      break;
    case SystemColor::GradientInactiveCaption:
      index = COLOR_GRADIENTINACTIVECAPTION;
      break;
  }
  const COLORREF color = GetSysColor(index);
  // COLORREF keeps red in its lowest byte (0x00BBGGRR), so the channels are passed separately.
  return Rgb(GetRValue(color), GetGValue(color), GetBValue(color));
}
