// A digest of what a host can read of the game: every drone's position and
// velocity, the turn and the score, bit for bit (FNV-1a), to tell whether two
// runs went the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velkor_dll.h"

constexpr uint64_t kFnvStart = 14695981039346656037u;

inline uint64_t Fnv(uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211u;
  }
  return hash;
}

// `trace` with the game's state as the exports give it added.
inline uint64_t AddGameState(uint64_t trace) {
  for (int32_t slot = 1; slot <= 4; ++slot) {
    float values[6];
    M_GET(slot, &values[0], &values[1], &values[2]);
    M_GET_SKOR(slot, &values[3], &values[4], &values[5]);
    trace = Fnv(trace, values, sizeof values);
  }
  const float numbers[] = {M_GET_HOD(), M_GET_SCORE()};
  return Fnv(trace, numbers, sizeof numbers);
}
