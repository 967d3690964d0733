/*
 * Defines a namespace-scope seed, distinct from the member that C_NOISE advances.
 */
#include "simulation/noise.h"

uint32_t NoiseSeed = 0;
