// The floor a game-step of four flying drones is measured against: the x87
// arithmetic such a step must do and nothing else. Per drone the three
// velocities ((c - 128) * 0.01 + v) + (2^31 - s) * (0.01 * 2^-32) with three
// noise draws, the moves x + vx + 0.1, y + vy + 0.1 and z + vz, each rounded
// to single as stored; then the collision test of each neighbouring pair as
// far as drones apart in x take it (one difference against 5) and the total
// of the four scores. No branches, no controls taken, no wall, landing or
// scoring tests, no memory but this state: what is left when everything
// but the numbers is gone.
#pragma once

#include <cstdint>

#include "simulation/extended.h"

struct FloorState {
  float x[4], y[4], z[4], vx[4], vy[4], vz[4], prev_z[4], points[4];
  int32_t control_x[4], control_y[4], control_z[4];
  uint32_t seed;
  int32_t close;
  float total;
};

#if !VELKOR_PORTABLE_ARITHMETIC

__attribute__((noinline)) inline void FloorStep(FloorState& s) {
  const ext hundredth = InRegister(kHundredth);
  const ext tenth = InRegister(kTenth);
  const NoiseScaled<false> noise;
  uint32_t seed = s.seed;
  const auto velocity = [&](int32_t control, float v) {
    seed = seed * 134775813u + 1u;
    return static_cast<float>((ControlTimesHundredth(control, hundredth) + v) +
                              noise.Term(seed, hundredth));
  };
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    s.vx[i] = velocity(s.control_x[i], s.vx[i]);
    s.vy[i] = velocity(s.control_y[i], s.vy[i]);
    s.vz[i] = velocity(s.control_z[i], s.vz[i]);
    s.x[i] = static_cast<float>(SumOfSingles(s.x[i], s.vx[i]) + tenth);
    s.y[i] = static_cast<float>(SumOfSingles(s.y[i], s.vy[i]) + tenth);
    s.prev_z[i] = s.z[i];
    s.z[i] = StoredSumOfSingles(s.z[i], s.vz[i]);
  }
  const ext distance = 5;
  int32_t close = 0;
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    close += Abs(DifferenceOfSingles(s.x[i], s.x[i + 1])) < distance;
  }
  s.close = close;
  float total = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) total = StoredSumOfSingles(total, s.points[i]);
  s.total = total;
  s.seed = seed;
}

#endif
