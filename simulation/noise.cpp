#include "simulation/noise.h"

uint32_t NoiseSeed = 0;

long double NextNoise() {
  NoiseSeed = NoiseSeed * 134775813u + 1u;  // modulo 2^32 by unsigned wrap
  return static_cast<long double>(NoiseSeed) * 0x1p-32L;
}
