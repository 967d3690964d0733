// The digest of a game's whole state that replay files end with: FNV-1a
// (64 bits) over every field of the arena, its drones and the noise
// generator, each little-endian in a fixed order, so that every processor
// and every build of the engine gives the same number for the same state.
#pragma once

#include <cstdint>

#include "simulation/arena.h"
#include "simulation/noise.h"

uint64_t StateDigest(const C_TELMARO& arena, const C_NOISE& noise);
