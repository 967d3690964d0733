// The x87's 80-bit extended arithmetic in integer code, for targets without
// an x87 unit and for builds that choose it on x86: a sign, an exponent and a
// 64-bit significand with its integer bit, rounded as the x87 rounds under
// each precision and rounding setting. Only what the game uses is here, and
// only over the game's range: no extended result comes near the exponent's
// limits, so there are no extended denormals, infinities or NaNs; the floats
// that come in and go out may be of any finite class.
#pragma once

#include <cstdint>
#include <cstring>

// The precision and rounding fields of an x87 control word.
enum class X87Rounding : uint8_t { Nearest = 0, Down = 1, Up = 2, TowardZero = 3 };

struct X87Settings {
  // Bits of the significand that add, subtract and multiply drop: 0 at
  // 64-bit precision, 11 at 53-bit, 40 at 24-bit.
  uint8_t dropped_bits = 0;
  X87Rounding rounding = X87Rounding::Nearest;
};

constexpr X87Settings kDefaultX87Settings{};

// The reserved precision value 1 rounds as 64-bit precision does on the x87s
// the arithmetic was checked against.
constexpr X87Settings X87SettingsOf(uint16_t control_word) {
  const unsigned precision = (control_word >> 8) & 3u;
  X87Settings settings;
  settings.dropped_bits = precision == 0 ? 40 : precision == 2 ? 11 : 0;
  settings.rounding = static_cast<X87Rounding>((control_word >> 10) & 3u);
  return settings;
}

struct SoftExtended {
  uint64_t significand = 0;  // integer bit at bit 63; 0 for a zero
  int32_t exponent = 0;      // unbiased: value = significand * 2^(exponent - 63)
  bool negative = false;

  // The value of the x87's 80-bit pattern: sign and biased exponent, then the
  // significand.
  static constexpr SoftExtended FromBits(uint16_t sign_exponent,
                                         uint64_t significand) {
    SoftExtended x;
    x.negative = (sign_exponent & 0x8000u) != 0;
    x.significand = significand;
    x.exponent = significand == 0 ? 0 : int32_t(sign_exponent & 0x7FFFu) - 16383;
    return x;
  }
  constexpr uint16_t SignExponentBits() const {
    return static_cast<uint16_t>((negative ? 0x8000u : 0u) |
                                 (significand == 0 ? 0u : unsigned(exponent + 16383)));
  }
};

namespace soft_extended {

constexpr int LeadingZeros(uint64_t x) {  // x != 0
#if defined(__GNUC__)
  return __builtin_clzll(x);
#else
  int n = 0;
  while ((x >> 63) == 0) {
    x <<= 1;
    ++n;
  }
  return n;
#endif
}

// The 128-bit product of two 64-bit significands.
inline void Multiply64(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
#if defined(__SIZEOF_INT128__) && !defined(VELKOR_SOFT_EXTENDED_NO_INT128)
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  high = static_cast<uint64_t>(product >> 64);
  low = static_cast<uint64_t>(product);
#else
  const uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32;
  const uint64_t b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
  const uint64_t lo_lo = a_lo * b_lo;
  const uint64_t hi_lo = a_hi * b_lo;
  const uint64_t lo_hi = a_lo * b_hi;
  const uint64_t hi_hi = a_hi * b_hi;
  const uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xFFFFFFFFu) + lo_hi;
  low = (middle << 32) | (lo_lo & 0xFFFFFFFFu);
  high = hi_hi + (hi_lo >> 32) + (middle >> 32);
#endif
}

constexpr SoftExtended Zero(bool negative) {
  SoftExtended x;
  x.negative = negative;
  return x;
}

// The one rounding of add, subtract and multiply: the exact value
// (high + low * 2^-64) * 2^(exponent - 63), high with its top bit set, low
// nonzero whenever anything nonzero lies below high, rounded to the setting's
// precision in its direction.
inline SoftExtended RoundToPrecision(bool negative, int32_t exponent,
                                     uint64_t high, uint64_t low,
                                     X87Settings settings) {
  const int dropped = settings.dropped_bits;
  uint64_t rest, half, last_kept;
  bool sticky;
  if (dropped == 0) {
    rest = low;
    half = uint64_t(1) << 63;
    sticky = false;
    last_kept = high & 1;
  } else {
    const uint64_t mask = (uint64_t(1) << dropped) - 1;
    rest = high & mask;
    half = uint64_t(1) << (dropped - 1);
    sticky = low != 0;
    last_kept = (high >> dropped) & 1;
    high &= ~mask;
  }
  const bool inexact = rest != 0 || sticky;
  bool up = false;
  switch (settings.rounding) {
    case X87Rounding::Nearest:
      up = rest > half || (rest == half && (sticky || last_kept != 0));
      break;
    case X87Rounding::Down:
      up = inexact && negative;
      break;
    case X87Rounding::Up:
      up = inexact && !negative;
      break;
    case X87Rounding::TowardZero:
      break;
  }
  if (up) {
    high += uint64_t(1) << dropped;
    if (high == 0) {  // carried out of the significand: 2^64
      high = uint64_t(1) << 63;
      ++exponent;
    }
  }
  SoftExtended x;
  x.negative = negative;
  x.exponent = exponent;
  x.significand = high;
  return x;
}

}  // namespace soft_extended

// Exact conversions: every float, int32 and uint32 is an extended value.
constexpr SoftExtended SoftFromUint32(uint32_t value, bool negative = false) {
  if (value == 0) return soft_extended::Zero(negative);
  const int zeros = soft_extended::LeadingZeros(value);
  SoftExtended x;
  x.negative = negative;
  x.significand = uint64_t(value) << zeros;
  x.exponent = 63 - zeros;
  return x;
}

constexpr SoftExtended SoftFromInt32(int32_t value) {
  const uint32_t magnitude =
      value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  return value == 0 ? soft_extended::Zero(false)
                    : SoftFromUint32(magnitude, value < 0);
}

inline SoftExtended SoftFromFloatBits(uint32_t bits) {
  const bool negative = (bits >> 31) != 0;
  const int32_t biased = static_cast<int32_t>((bits >> 23) & 0xFFu);
  const uint32_t fraction = bits & 0x7FFFFFu;
  if (biased == 0) {  // a zero or a denormal, normalised here
    if (fraction == 0) return soft_extended::Zero(negative);
    const int zeros = soft_extended::LeadingZeros(fraction);
    SoftExtended x;
    x.negative = negative;
    x.significand = uint64_t(fraction) << zeros;
    x.exponent = -126 - 23 + (63 - zeros);
    return x;
  }
  SoftExtended x;
  x.negative = negative;
  x.significand = uint64_t(fraction | 0x800000u) << 40;
  x.exponent = biased - 127;
  return x;
}

inline SoftExtended SoftFromFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return SoftFromFloatBits(bits);
}

// Exact scaling by a power of two, inside the game's range.
constexpr SoftExtended SoftScaled(SoftExtended x, int32_t power) {
  if (x.significand != 0) x.exponent += power;
  return x;
}

constexpr SoftExtended SoftAbs(SoftExtended x) {
  x.negative = false;
  return x;
}

constexpr SoftExtended SoftNegated(SoftExtended x) {
  x.negative = !x.negative;
  return x;
}

inline SoftExtended SoftAdd(SoftExtended a, SoftExtended b,
                            X87Settings settings) {
  using namespace soft_extended;
  if (a.significand == 0 || b.significand == 0) {
    if (a.significand == 0 && b.significand == 0) {
      // Zeros of opposite signs sum to +0, or to -0 rounding down.
      const bool negative = a.negative == b.negative
                                ? a.negative
                                : settings.rounding == X87Rounding::Down;
      return Zero(negative);
    }
    const SoftExtended& x = a.significand == 0 ? b : a;
    return RoundToPrecision(x.negative, x.exponent, x.significand, 0, settings);
  }
  // a the larger magnitude, b shifted right to a's exponent into
  // (b_high, b_low), whatever falls off kept as a sticky bit.
  if (a.exponent < b.exponent ||
      (a.exponent == b.exponent && a.significand < b.significand)) {
    const SoftExtended t = a;
    a = b;
    b = t;
  }
  const int32_t distance = a.exponent - b.exponent;
  uint64_t b_high, b_low;
  if (distance == 0) {
    b_high = b.significand;
    b_low = 0;
  } else if (distance < 64) {
    b_high = b.significand >> distance;
    b_low = b.significand << (64 - distance);
  } else if (distance == 64) {
    b_high = 0;
    b_low = b.significand;
  } else if (distance < 128) {
    b_high = 0;
    b_low = (b.significand >> (distance - 64)) |
            ((b.significand << (128 - distance)) != 0 ? 1u : 0u);
  } else {
    b_high = 0;
    b_low = 1;
  }
  int32_t exponent = a.exponent;
  if (a.negative == b.negative) {
    uint64_t high = a.significand + b_high;
    uint64_t low = b_low;
    if (high < a.significand) {  // carry: one bit more
      low = (low >> 1) | (high << 63) | (low & 1);
      high = (high >> 1) | (uint64_t(1) << 63);
      ++exponent;
    }
    return RoundToPrecision(a.negative, exponent, high, low, settings);
  }
  const uint64_t low = 0 - b_low;
  uint64_t high = a.significand - b_high - (b_low != 0 ? 1 : 0);
  uint64_t low_bits = low;
  if (high == 0 && low_bits == 0) {
    return Zero(settings.rounding == X87Rounding::Down);
  }
  // Cancellation leaves bits below only where nothing was lost in the shift.
  if (high == 0) {
    high = low_bits;
    low_bits = 0;
    exponent -= 64;
  }
  const int zeros = LeadingZeros(high);
  if (zeros != 0) {
    high = (high << zeros) | (low_bits >> (64 - zeros));
    low_bits <<= zeros;
    exponent -= zeros;
  }
  return RoundToPrecision(a.negative, exponent, high, low_bits, settings);
}

inline SoftExtended SoftSubtract(SoftExtended a, SoftExtended b,
                                 X87Settings settings) {
  return SoftAdd(a, SoftNegated(b), settings);
}

inline SoftExtended SoftMultiply(SoftExtended a, SoftExtended b,
                                 X87Settings settings) {
  using namespace soft_extended;
  const bool negative = a.negative != b.negative;
  if (a.significand == 0 || b.significand == 0) return Zero(negative);
  uint64_t high, low;
  Multiply64(a.significand, b.significand, high, low);
  int32_t exponent = a.exponent + b.exponent;
  if ((high >> 63) != 0) {
    ++exponent;
  } else {
    high = (high << 1) | (low >> 63);
    low <<= 1;
  }
  return RoundToPrecision(negative, exponent, high, low, settings);
}

// a < b, exactly; -0 equals +0.
constexpr bool SoftLess(SoftExtended a, SoftExtended b) {
  if (a.significand == 0 && b.significand == 0) return false;
  const bool a_negative = a.significand != 0 && a.negative;
  const bool b_negative = b.significand != 0 && b.negative;
  if (a_negative != b_negative) return a_negative;
  const auto magnitude_less = [](const SoftExtended& x, const SoftExtended& y) {
    if (x.significand == 0) return y.significand != 0;
    if (y.significand == 0) return false;
    return x.exponent < y.exponent ||
           (x.exponent == y.exponent && x.significand < y.significand);
  };
  return a_negative ? magnitude_less(b, a) : magnitude_less(a, b);
}

// The store to single: rounded once, straight from the extended value, in
// the setting's direction; precision control plays no part. Results below
// the normal range round to a denormal (or zero) at their own position, and
// those beyond the largest single go to infinity or stop at the largest, as
// the direction says.
inline uint32_t SoftToFloatBits(SoftExtended x, X87Rounding rounding) {
  const uint32_t sign = x.negative ? 0x80000000u : 0u;
  if (x.significand == 0) return sign;
  // 24 bits kept in the normal range, fewer below it.
  const int32_t below_normal = -126 - x.exponent;
  const int32_t dropped = 40 + (below_normal > 0 ? below_normal : 0);
  uint64_t kept, rest, half;
  bool sticky = false;
  if (dropped < 64) {
    kept = x.significand >> dropped;
    rest = x.significand & ((uint64_t(1) << dropped) - 1);
    half = uint64_t(1) << (dropped - 1);
  } else if (dropped == 64) {
    kept = 0;
    rest = x.significand;
    half = uint64_t(1) << 63;
  } else {  // less than half of the smallest denormal
    kept = 0;
    rest = 0;
    half = 1;
    sticky = true;
  }
  const bool inexact = rest != 0 || sticky;
  bool up = false;
  switch (rounding) {
    case X87Rounding::Nearest:
      up = rest > half || (rest == half && (sticky || (kept & 1) != 0));
      break;
    case X87Rounding::Down:
      up = inexact && x.negative;
      break;
    case X87Rounding::Up:
      up = inexact && !x.negative;
      break;
    case X87Rounding::TowardZero:
      break;
  }
  if (up) ++kept;
  if (below_normal > 0) return sign | static_cast<uint32_t>(kept);  // may reach the smallest normal
  int32_t exponent = x.exponent;
  if (kept == (uint64_t(1) << 24)) {
    kept >>= 1;
    ++exponent;
  }
  if (exponent > 127) {
    const bool to_infinity =
        rounding == X87Rounding::Nearest ||
        (rounding == X87Rounding::Up && !x.negative) ||
        (rounding == X87Rounding::Down && x.negative);
    return sign | (to_infinity ? 0x7F800000u : 0x7F7FFFFFu);
  }
  return sign | (static_cast<uint32_t>(exponent + 127) << 23) |
         (static_cast<uint32_t>(kept) & 0x7FFFFFu);
}

inline float SoftToFloat(SoftExtended x, X87Rounding rounding) {
  const uint32_t bits = SoftToFloatBits(x, rounding);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
