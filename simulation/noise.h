// The library-wide noise generator that disturbs every velocity change of a
// flying drone. It starts from the same seed at every load, so the same calls
// give the same run.
#pragma once

#include <cstdint>

// 0 when the module is loaded; only NextNoise reads or writes it.
inline uint32_t NoiseSeed = 0;

// Advances NoiseSeed (a 32-bit linear congruential step) and returns it as a
// fraction in [0, 1), exact in extended precision. Inline, so that a flight
// step keeps its constants in x87 registers rather than spilling them around
// a call.
inline long double NextNoise() {
  NoiseSeed = NoiseSeed * 134775813u + 1u;  // modulo 2^32 by unsigned wrap
  return static_cast<long double>(NoiseSeed) * 0x1p-32L;
}
