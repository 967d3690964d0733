#include "simulation/craft.h"

#include <cstring>

#include "simulation/craft_step.h"
#include "simulation/extended.h"
#include "simulation/noise.h"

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
    using Arithmetic = decltype(arithmetic);
    WithNoiseTerm<Arithmetic>([this, &noise](auto noise_term) {
      craft_step::Step(
          *this, noise,
          craft_step::Constants<Arithmetic, decltype(noise_term)>());
    });
  });
}
