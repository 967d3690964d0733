#include "simulation/craft.h"

#include <cstring>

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

// Controls are tested and rounded on their bits alone: no floating-point
// operation touches them, so none can raise a trap that the caller unmasked
// (a quiet NaN compared, a denormal loaded), and the results are those of
// the exact comparisons and rounding.
namespace {

constexpr uint32_t kBitsOf255 = 0x437F0000;
constexpr uint32_t kBitsOfMinusZero = 0x80000000;

uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

bool IsControl(float value) {
  const uint32_t bits = BitsOf(value);
  return bits <= kBitsOf255 || bits == kBitsOfMinusZero;
}

int32_t RoundControl(float value) {
  const uint32_t bits = BitsOf(value) & 0x7FFFFFFF;
  const int exponent = static_cast<int>(bits >> 23) - 127;
  if (exponent < -1) return 0;  // below one half, zeros and denormals too
  const uint32_t mantissa = (bits & 0x7FFFFF) | 0x800000;
  const int shift = 23 - exponent;  // 16..24 for 0.5..255
  const int32_t whole = static_cast<int32_t>(mantissa >> shift);
  const uint32_t rest = mantissa & ((1u << shift) - 1);
  const uint32_t half = 1u << (shift - 1);
  return rest > half || (rest == half && (whole & 1) != 0) ? whole + 1 : whole;
}

void C_VELKOR::SetControls(float ctrl_x, float ctrl_y, float ctrl_z) {
  if (IsControl(ctrl_x)) CtrlX = RoundControl(ctrl_x);
  if (IsControl(ctrl_y)) CtrlY = RoundControl(ctrl_y);
  if (IsControl(ctrl_z)) CtrlZ = RoundControl(ctrl_z);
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
