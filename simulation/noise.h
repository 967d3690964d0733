// The noise generator that disturbs every velocity change of a flying drone,
// a small value handed to each step. The module keeps one for the whole
// library, starting from the same seed at every load, so the same calls give
// the same run; each game of a batch holds one of its own.
#pragma once

#include <cstdint>

#include "simulation/extended.h"

class C_NOISE {
 public:
  // 0 as the module is loaded; only NextNoise changes it.
  uint32_t NoiseSeed = 0;

  // Advances NoiseSeed (a 32-bit linear congruential step) and returns it as
  // a fraction in [0, 1), exact in extended precision. Inline, so that a
  // flight step keeps its constants in x87 registers rather than spilling
  // them around a call.
  ext NextNoise() { return NoiseFraction(NextSeed()); }

  // Advances NoiseSeed alone, for a formula that takes the fraction's value
  // straight from the seed.
  uint32_t NextSeed() {
    NoiseSeed = NoiseSeed * 134775813u + 1u;  // modulo 2^32 by unsigned wrap
    return NoiseSeed;
  }
};
