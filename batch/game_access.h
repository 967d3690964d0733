// A game of a batch for the engine's own parts beside its C API.
#pragma once

#include <cstdint>

#include "simulation/arena.h"
#include "simulation/noise.h"
#include "velkor_batch.h"

// Game `game`'s arena and noise generator; false (and nothing set) for a
// NULL batch or an index out of range.
bool FindBatchGame(const VelkorBatch* batch, int32_t game, C_TELMARO*& arena,
                   C_NOISE*& noise);
