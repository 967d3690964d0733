// One drone: a point with a flight state, position, velocity, three control
// values and the points it has scored. The arena and the exports read and
// write the fields directly.
#pragma once

#include <cstdint>

#include "simulation/noise.h"

enum : uint8_t { Flying = 0, Falling = 1, Landed = 2 };

class C_VELKOR {
 public:
  uint8_t State = Landed;
  float X = 0;
  float Y = 0;
  float Z = -100;
  float VX = 0;  // arena units per step
  float VY = 0;
  float VZ = 0;
  float PrevZ = -100;   // the stored height before the latest vertical move
  int32_t CtrlX = 128;  // 0..255, 128 neutral; acts on VX
  int32_t CtrlY = 128;  // acts on VY
  int32_t CtrlZ = 0;    // acts on VZ; >= 128 takes off
  float Points = 0;

  // Each value is taken only if it lies in 0..255 (NaN is not), rounded to an
  // integer with ties to even; otherwise that one control keeps its value
  // (see simulation/control_rounding.h).
  void SetControls(float ctrl_x, float ctrl_y, float ctrl_z);

  // One simulation step by the flight state. A flying drone draws exactly
  // three values from `noise` (for VX, VY, VZ); falling and landed ones draw
  // none.
  void Step(C_NOISE& noise);
};
