// The library-wide noise generator that disturbs every velocity change of a
// flying drone. It starts from the same seed at every load, so the same calls
// give the same run.
#pragma once

#include <cstdint>

// 0 when the module is loaded; only NextNoise reads or writes it.
extern uint32_t NoiseSeed;

// Advances NoiseSeed (a 32-bit linear congruential step) and returns it as a
// fraction in [0, 1), exact in extended precision.
long double NextNoise();
