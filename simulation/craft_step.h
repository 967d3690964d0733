// A drone's step as the arena takes four of them in one go: inlined, over
// constants loaded once for the whole step (an 80-bit constant load is
// microcoded and several times dearer than the arithmetic). For craft.cpp
// and arena.cpp only.
//
// Every formula runs in extended precision in the grouping written and is
// rounded to single when stored; kHundredth and kTenth are the nearest
// extended values of 0.01 and 0.1, the other constants are exact.
#pragma once

#include <cstdint>
#include <cstring>

#include "simulation/craft.h"
#include "simulation/extended.h"
#include "simulation/noise.h"

namespace craft_step {

constexpr float kWall = 100;
constexpr float kWallBounceTo = 96;
constexpr float kBounceSpeed = 0.5f;
constexpr int32_t kNeutral = 128;

// What every drone's step computes with, in the arithmetic given (see
// WithArithmetic) and the noise term's form (see WithNoiseTerm).
template <class Arithmetic, class Noise>
struct Constants {
  Arithmetic hundredth = InRegister(Arithmetic(kHundredth));
  Arithmetic tenth = InRegister(Arithmetic(kTenth));
  Noise noise;
};

// ((ctrl - 128) * 0.01 + v) + (0.5 - r) * 0.01, r the next noise fraction.
template <class Arithmetic, class Noise>
VELKOR_ALWAYS_INLINE float Accelerate(int32_t ctrl, float velocity,
                                      const Constants<Arithmetic, Noise>& k,
                                      C_NOISE& noise) {
  const uint32_t seed = noise.NextSeed();
  return static_cast<float>(
      (ControlTimesHundredth(ctrl, k.hundredth) + velocity) +
      k.noise.Term(seed, k.hundredth));
}

// A move past the side wall on one axis (beyond 100 either way; exactly 100
// is not past) puts the drone back at 96 on that side, moving 0.5 back into
// the arena. The caller makes it fall and stops its other velocities.
VELKOR_ALWAYS_INLINE bool PutBackFromSideWall(float& position,
                                              float& velocity) {
  if (!IsAbove(Magnitude(position), kWall)) return false;  // one test in flight
  if (IsAbove(position, kWall)) {
    position = kWallBounceTo;
    velocity = -kBounceSpeed;
    return true;
  }
  if (IsBelow(position, -kWall)) {
    position = -kWallBounceTo;
    velocity = kBounceSpeed;
    return true;
  }
  return false;
}

template <class Arithmetic, class Noise>
VELKOR_ALWAYS_INLINE void StepFlying(C_VELKOR& c, C_NOISE& noise,
                                     const Constants<Arithmetic, Noise>& k) {
  c.VX = Accelerate(c.CtrlX, c.VX, k, noise);
  c.VY = Accelerate(c.CtrlY, c.VY, k, noise);
  c.VZ = Accelerate(c.CtrlZ, c.VZ, k, noise);

  // The 0.1 drift moves the position but is not part of the velocity. The
  // later moves run with the velocities a wall hit left.
  c.X = static_cast<float>(SumOfSingles<Arithmetic>(c.X, c.VX) + k.tenth);
  if (PutBackFromSideWall(c.X, c.VX)) {
    c.State = Falling;
    c.VY = 0;
    c.VZ = 0;
  }
  c.Y = static_cast<float>(SumOfSingles<Arithmetic>(c.Y, c.VY) + k.tenth);
  if (PutBackFromSideWall(c.Y, c.VY)) {
    c.State = Falling;
    c.VX = 0;
    c.VZ = 0;
  }

  c.PrevZ = c.Z;
  c.Z = StoredSumOfSingles<Arithmetic>(c.Z, c.VZ);
  if (!IsAbove(Magnitude(c.Z), kWall)) return;
  if (IsAbove(c.Z, kWall)) {  // the ceiling holds the drone at 100, not 96
    c.State = Falling;
    c.Z = kWall;
    c.VX = 0;
    c.VY = 0;
    c.VZ = 0;
  }
  if (IsBelow(c.Z, -kWall)) {
    c.State = Landed;
    c.Z = -kWall;
    c.VX = 0;
    c.VY = 0;
    c.VZ = 0;
  }
}

// cond ? a : b on the bits, so that the compiler cannot make it a branch.
VELKOR_ALWAYS_INLINE uint32_t Chosen(bool cond, uint32_t a, uint32_t b) {
  const uint32_t mask = 0u - static_cast<uint32_t>(cond);
  return (a & mask) | (b & ~mask);
}
VELKOR_ALWAYS_INLINE float Chosen(bool cond, float a, float b) {
  const uint32_t bits =
      Chosen(cond, extended_detail::BitsOf(a), extended_detail::BitsOf(b));
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A falling or a landed drone, without a branch on which: a learner's
// controls make both the state and a take-off coin tosses. The fall's sums
// are formed either way and go unused for a landed drone.
//
// Falling: VY stops, VZ drops by 1 (VX is kept through the fall and the
// take-off after it), the ceiling holds the drone at 100 while VZ runs on
// down, and unlike in flight exactly -100 lands. Landed: a take-off moves
// nothing; the first flying move comes with the next step.
template <class Arithmetic>
VELKOR_ALWAYS_INLINE void StepFallingOrLanded(C_VELKOR& c) {
  const bool falling = c.State == Falling;
  const float vz = static_cast<float>(Extended<Arithmetic>(c.VZ) - 1);
  const float moved = StoredSumOfSingles<Arithmetic>(c.Z, vz);
  const float z = Chosen(IsAbove(moved, kWall), kWall, moved);
  const bool lands = falling && !IsAbove(z, -kWall);
  const bool takes_off = !falling && c.CtrlZ >= kNeutral;
  c.VY = Chosen(falling, 0.0f, c.VY);
  c.VZ = Chosen(lands || takes_off, 0.0f, Chosen(falling, vz, c.VZ));
  c.PrevZ = Chosen(falling, c.Z, c.PrevZ);
  c.Z = Chosen(falling, Chosen(lands, -kWall, z), c.Z);
  c.State = static_cast<uint8_t>(
      Chosen(falling, lands ? uint32_t(Landed) : uint32_t(Falling),
             takes_off ? uint32_t(Flying) : uint32_t(c.State)));
}

template <class Arithmetic, class Noise>
VELKOR_ALWAYS_INLINE void Step(C_VELKOR& c, C_NOISE& noise,
                               const Constants<Arithmetic, Noise>& k) {
  // Laid out for flight, the one state with much to do.
  if (__builtin_expect(c.State == Flying, 1)) {
    StepFlying(c, noise, k);
  } else {
    StepFallingOrLanded<Arithmetic>(c);
  }
}

}  // namespace craft_step
