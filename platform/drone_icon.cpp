#include "platform/drone_icon.h"

// The palette of the 16-colour display modes, in their index order.
const uint32_t kIconPalette[16] = {
    0x000000,  // black
    0x800000,  // maroon
    0x008000,  // green
    0x808000,  // olive
    0x000080,  // navy
    0x800080,  // purple
    0x008080,  // teal
    0xC0C0C0,  // silver
    0x808080,  // grey
    0xFF0000,  // red
    0x00FF00,  // lime
    0xFFFF00,  // yellow
    0x0000FF,  // blue
    0xFF00FF,  // fuchsia
    0x00FFFF,  // aqua
    0xFFFFFF,  // white
};

// Lower-case digits. The tile is raised: white on the outer top and left
// edges, grey then black on the bottom and right; the light comes from the
// top left, so the body is shaded maroon on its bottom and right.
// One row per line, so the picture stays readable.
// clang-format off
constexpr const char* kDroneIconRows[kIconSize] = {
    "fffffffffffffffffffffffffffffff0",
    "f7777777777777777777777777777780",
    "f7777777777777777777777777777780",
    "f7777777777777788777777777777780",
    "f7777777777777700777777777777780",
    "f7777700007777700777770000777780",
    "f7788800008887700778880000888780",
    "f7777770077777700777777007777780",
    "f7777770077777700777777007777780",
    "f7770000000000000000000000007780",
    "f7700000000000000000000000000780",
    "f7777777779999900999997777777780",
    "f777777779ff99900999991777777780",
    "f7777777799999900999991777777780",
    "f7777777799999900999991777777780",
    "f7777777799999900999991777777780",
    "f7777777799999900999991777777780",
    "f7777777799999900999991777777780",
    "f7777777799999900999991777777780",
    "f7777777799999900999991777777780",
    "f7777777771111100111117777777780",
    "f7777777776666666666667777777780",
    "f7777777777666666666677777777780",
    "f7777777777cc777777cc77777777780",
    "f777777777cc77777777cc7777777780",
    "f77777777cc7777777777cc777777780",
    "f7777777cc777777777777cc77777780",
    "f7777cccccc7777777777cccccc77780",
    "f7777777777777777777777777777780",
    "f7777777777777777777777777777780",
    "f8888888888888888888888888888880",
    "00000000000000000000000000000000",
};
// clang-format on

namespace {

constexpr bool IsDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

constexpr bool EveryRowIsDigits() {
  for (const char* row : kDroneIconRows) {
    for (int x = 0; x < kIconSize; ++x) {
      if (!IsDigit(row[x])) return false;
    }
    if (row[kIconSize] != '\0') return false;
  }
  return true;
}
static_assert(EveryRowIsDigits(),
              "each icon row is 32 lower-case hexadecimal digits");

}  // namespace

int DroneIconIndex(int x, int y) {
  const char digit = kDroneIconRows[y][x];
  return digit <= '9' ? digit - '0' : digit - 'a' + 10;
}

uint32_t DroneIconColor(int x, int y) {
  return kIconPalette[DroneIconIndex(x, y)];
}
