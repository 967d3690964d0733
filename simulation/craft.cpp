#include "simulation/craft.h"

#include "simulation/control_rounding.h"
#include "simulation/extended.h"
#include "simulation/noise.h"

// Every formula runs in extended precision in the grouping written and is
// rounded to single when stored; kHundredth and kTenth are the nearest
// extended values of 0.01 and 0.1, the other constants are exact.

namespace {

constexpr float kWall = 100;
constexpr float kWallBounceTo = 96;
constexpr float kBounceSpeed = 0.5f;
constexpr int32_t kNeutral = 128;

// ((ctrl - 128) * 0.01 + v) + (0.5 - r) * 0.01, r the next noise fraction.
// Inlined, so that the three velocities' chains overlap.
template <class Arithmetic>
VELKOR_ALWAYS_INLINE float Accelerate(int32_t ctrl, float velocity,
                                      Arithmetic hundredth, Arithmetic half,
                                      C_NOISE& noise) {
  const uint32_t seed = noise.NextSeed();
  return static_cast<float>(
      (ControlTimesHundredth(ctrl, hundredth) + velocity) +
      NoiseTerm(seed, half, hundredth));
}

// A move past the side wall on one axis (beyond 100 either way; exactly 100
// is not past) puts the drone back at 96 on that side, moving 0.5 back into
// the arena. The caller makes it fall and stops its other velocities.
bool PutBackFromSideWall(float& position, float& velocity) {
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

}  // namespace

void C_VELKOR::SetControls(float ctrl_x, float ctrl_y, float ctrl_z) {
  CtrlX = TakeControl(ctrl_x, CtrlX);
  CtrlY = TakeControl(ctrl_y, CtrlY);
  CtrlZ = TakeControl(ctrl_z, CtrlZ);
}

void C_VELKOR::Step(C_NOISE& noise) {
  WithArithmetic([this, &noise](auto arithmetic) {
    switch (State) {
      case Flying:
        StepFlying(noise, arithmetic);
        break;
      case Falling:
        StepFalling(arithmetic);
        break;
      default:
        StepLanded();
        break;
    }
  });
}

template <class Arithmetic>
void C_VELKOR::StepFlying(C_NOISE& noise, Arithmetic) {
  const Arithmetic hundredth = InRegister(Arithmetic(kHundredth));
  const Arithmetic half = InRegister(Arithmetic(kHalf));
  const Arithmetic tenth = InRegister(Arithmetic(kTenth));
  VX = Accelerate(CtrlX, VX, hundredth, half, noise);
  VY = Accelerate(CtrlY, VY, hundredth, half, noise);
  VZ = Accelerate(CtrlZ, VZ, hundredth, half, noise);

  // The 0.1 drift moves the position but is not part of the velocity. The
  // later moves run with the velocities a wall hit left.
  X = static_cast<float>(SumOfSingles<Arithmetic>(X, VX) + tenth);
  if (PutBackFromSideWall(X, VX)) {
    State = Falling;
    VY = 0;
    VZ = 0;
  }
  Y = static_cast<float>(SumOfSingles<Arithmetic>(Y, VY) + tenth);
  if (PutBackFromSideWall(Y, VY)) {
    State = Falling;
    VX = 0;
    VZ = 0;
  }

  PrevZ = Z;
  Z = StoredSumOfSingles<Arithmetic>(Z, VZ);
  if (IsAbove(Z, kWall)) {  // the ceiling holds the drone at 100, not 96
    State = Falling;
    Z = kWall;
    VX = 0;
    VY = 0;
    VZ = 0;
  }
  if (IsBelow(Z, -kWall)) {
    State = Landed;
    Z = -kWall;
    VX = 0;
    VY = 0;
    VZ = 0;
  }
}

template <class Arithmetic>
void C_VELKOR::StepFalling(Arithmetic) {
  VY = 0;  // VX is kept through the fall and the take-off after it
  VZ = static_cast<float>(Extended<Arithmetic>(VZ) - 1);
  PrevZ = Z;
  Z = StoredSumOfSingles<Arithmetic>(Z, VZ);
  if (IsAbove(Z, kWall)) Z = kWall;  // VZ runs on down
  if (!IsAbove(Z, -kWall)) {         // unlike in flight, exactly -100 lands
    Z = -kWall;
    VZ = 0;
    State = Landed;
  }
}

void C_VELKOR::StepLanded() {
  // Take-off moves nothing; the first flying move comes with the next step.
  if (CtrlZ >= kNeutral) {
    State = Flying;
    VZ = 0;
  }
}
