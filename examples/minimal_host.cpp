// A minimal host in C++: includes the public header and links the module.
// Lifts the four drones to hover at height 10 for the whole game.
#include <cstdio>

#include "velkor_dll.h"

int main() {
  M_BEGIN();
  while (M_GET_HOD() >= 0) {
    for (int32_t slot = 1; slot <= 4; ++slot) {
      float x, y, z, vx, vy, vz;
      M_GET(slot, &x, &y, &z);
      M_GET_SKOR(slot, &vx, &vy, &vz);
      // 0.01 per step of acceleration per control unit; a velocity of -0.1
      // holds off the drift in x and y.
      M_UPR(slot, 128 - 100 * (vx + 0.1f), 128 - 100 * (vy + 0.1f),
            128 + (10 - z) * 2 - 800 * vz);
    }
    M_HOD();
    const int turn = static_cast<int>(M_GET_HOD());
    if (turn % 500 == 0)
      std::printf("turn %4d  score %g\n", turn, M_GET_SCORE());
    M_OTRIS(1);
  }
  std::printf("final score %g\n", M_GET_SCORE());
  return 0;
}
