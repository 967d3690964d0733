// A minimal host in C++: includes the public header and links the module.
// Flies each drone in over the window and up through it to hover at height 10.
#include <algorithm>
#include <cstdio>

#include "velkor_dll.h"

// Steers towards `to`: 0.01 a unit from 128; the module takes only 0..255.
static float Towards(float to, float at, float speed) {
  const float c = 128 + 100 * (0.05f * (to - at) - 0.5f * speed);
  return std::clamp(c, 0.0f, 255.0f);
}

int main() {
  const float to_x[] = {0, 10, 0, -10}, to_y[] = {10, 0, -10, 0};
  M_BEGIN();
  while (M_GET_HOD() >= 0) {
    for (int32_t s = 1; s <= 4; ++s) {
      float x, y, z, vx, vy, vz;  // a step moves x by vx + 0.1 (the drift)
      M_GET(s, &x, &y, &z);
      M_GET_SKOR(s, &vx, &vy, &vz);
      M_UPR(s, Towards(to_x[s - 1], x, vx + 0.1f),
            Towards(to_y[s - 1], y, vy + 0.1f), Towards(10, z, vz));
    }
    M_HOD();
    const int turn = static_cast<int>(M_GET_HOD());
    if (turn % 500 == 0) std::printf("turn %d score %g\n", turn, M_GET_SCORE());
    M_OTRIS(1);
  }
  std::printf("final score %g\n", M_GET_SCORE());
}
