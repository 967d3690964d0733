// Platforms without a system colour scheme get the classic scheme's values.
#include "display/color.h"

Color GetSystemColor(SystemColor which) {
  switch (which) {
    case SystemColor::ButtonFace:
      return Rgb(240, 240, 240);
    case SystemColor::WindowText:
      return Rgb(0, 0, 0);
    case SystemColor::GradientInactiveCaption:
      return Rgb(215, 228, 242);
  }
  return Rgb(0, 0, 0);
}
