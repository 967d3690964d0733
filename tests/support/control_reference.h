// The plain form of taking a control, with a branch for each case: the
// reference the branch-free forms are checked against.
#pragma once

#include <cstdint>
#include <cstring>

namespace control_reference {

inline uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A value counts if it lies in 0..255 (-0 does, NaN does not).
inline bool IsControl(float value) {
  const uint32_t bits = BitsOf(value);
  return bits <= 0x437F0000 || bits == 0x80000000;
}

// A value of 0..255 rounded to the nearest integer, ties to even.
inline int32_t RoundControl(float value) {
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

inline int32_t TakeControl(float value, int32_t kept) {
  return IsControl(value) ? RoundControl(value) : kept;
}

}  // namespace control_reference
