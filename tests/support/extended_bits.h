// The 80-bit pattern of an extended value, whichever arithmetic the build
// uses: sign and biased exponent, then the significand with its integer bit.
#pragma once

#include <cstdint>
#include <cstring>

#include "simulation/extended.h"

struct ExtendedBits {
  uint16_t sign_exponent;
  uint64_t significand;
  bool operator==(const ExtendedBits& o) const {
    return sign_exponent == o.sign_exponent && significand == o.significand;
  }
};

inline ExtendedBits BitsOf(ext value) {
#if VELKOR_PORTABLE_ARITHMETIC
  const SoftExtended x = value.Value();
  return {x.SignExponentBits(), x.significand};
#else
  ExtendedBits bits;
  std::memcpy(&bits.significand, &value, 8);
  std::memcpy(&bits.sign_exponent, reinterpret_cast<const char*>(&value) + 8,
              2);
  return bits;
#endif
}

#include <ostream>
inline std::ostream& operator<<(std::ostream& out, const ExtendedBits& b) {
  const auto flags = out.flags();
  out << std::hex << "{0x" << b.sign_exponent << ", 0x" << b.significand << "}";
  out.flags(flags);
  return out;
}
