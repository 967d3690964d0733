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

// The operations are a few dozen instructions each: inlined, the settings
// fold away where they are constant and the values stay in registers.
#if defined(__GNUC__)
#define VELKOR_SOFT_INLINE inline __attribute__((always_inline))
#else
#define VELKOR_SOFT_INLINE inline
#endif

// The precision and rounding fields of an x87 control word.
enum class X87Rounding : uint8_t {
  Nearest = 0,
  Down = 1,
  Up = 2,
  TowardZero = 3
};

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

// The exponent every zero carries: below any other, so that ordering by
// exponent puts zeros first and an addend of zero shifts out entirely.
constexpr int32_t kZeroExponent = -(1 << 24);

struct SoftExtended {
  uint64_t significand = 0;          // integer bit at bit 63; 0 for a zero
  int32_t exponent = kZeroExponent;  // value = significand * 2^(exponent - 63)
  bool negative = false;

  // The value of the x87's 80-bit pattern: sign and biased exponent, then the
  // significand.
  static constexpr SoftExtended FromBits(uint16_t sign_exponent,
                                         uint64_t significand) {
    SoftExtended x;
    x.negative = (sign_exponent & 0x8000u) != 0;
    x.significand = significand;
    x.exponent = significand == 0 ? kZeroExponent
                                  : int32_t(sign_exponent & 0x7FFFu) - 16383;
    return x;
  }
  constexpr uint16_t SignExponentBits() const {
    return static_cast<uint16_t>(
        (negative ? 0x8000u : 0u) |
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

// 128-bit words: the compiler's own type where it has one, two halves
// elsewhere.
#if defined(__SIZEOF_INT128__) && !defined(VELKOR_SOFT_EXTENDED_NO_INT128)
__extension__ typedef unsigned __int128 U128;
constexpr U128 Make(uint64_t high, uint64_t low) {
  return static_cast<U128>(high) << 64 | low;
}
constexpr uint64_t High(U128 x) { return static_cast<uint64_t>(x >> 64); }
constexpr uint64_t Low(U128 x) { return static_cast<uint64_t>(x); }
VELKOR_SOFT_INLINE U128 Product(uint64_t a, uint64_t b) {
  return static_cast<U128>(a) * b;
}
#else
struct U128 {
  uint64_t high = 0, low = 0;
  constexpr U128() = default;
  constexpr U128(uint64_t value) : low(value) {}
  constexpr U128(uint64_t h, uint64_t l) : high(h), low(l) {}
  friend constexpr U128 operator+(U128 a, U128 b) {
    const uint64_t low = a.low + b.low;
    return U128(a.high + b.high + (low < a.low ? 1 : 0), low);
  }
  friend constexpr U128 operator-(U128 a, U128 b) {
    return U128(a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low);
  }
  friend constexpr U128 operator&(U128 a, U128 b) {
    return U128(a.high & b.high, a.low & b.low);
  }
  friend constexpr U128 operator|(U128 a, U128 b) {
    return U128(a.high | b.high, a.low | b.low);
  }
  friend constexpr U128 operator~(U128 a) { return U128(~a.high, ~a.low); }
  friend constexpr U128 operator^(U128 a, U128 b) {
    return U128(a.high ^ b.high, a.low ^ b.low);
  }
  friend constexpr bool operator==(U128 a, U128 b) {
    return a.high == b.high && a.low == b.low;
  }
  friend constexpr bool operator!=(U128 a, U128 b) { return !(a == b); }
  friend constexpr bool operator<(U128 a, U128 b) {
    return a.high < b.high || (a.high == b.high && a.low < b.low);
  }
  friend constexpr bool operator>(U128 a, U128 b) { return b < a; }
};
constexpr U128 Make(uint64_t high, uint64_t low) { return U128(high, low); }
constexpr uint64_t High(U128 x) { return x.high; }
constexpr uint64_t Low(U128 x) { return x.low; }
VELKOR_SOFT_INLINE U128 Product(uint64_t a, uint64_t b) {
  const uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32;
  const uint64_t b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
  const uint64_t lo_lo = a_lo * b_lo;
  const uint64_t hi_lo = a_hi * b_lo;
  const uint64_t lo_hi = a_lo * b_hi;
  const uint64_t hi_hi = a_hi * b_hi;
  const uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xFFFFFFFFu) + lo_hi;
  return U128(hi_hi + (hi_lo >> 32) + (middle >> 32),
              (middle << 32) | (lo_lo & 0xFFFFFFFFu));
}
#endif

// The one rounding of add, subtract and multiply: the exact value
// (high * 2^64 + low) * 2^(exponent - 127), high's top bit set (or both
// words 0, a zero), rounded to the setting's precision in its direction.
// Written without branches on the value (the game's values would make them
// unpredictable): selections are masks, decisions are 0 or 1.
VELKOR_SOFT_INLINE SoftExtended RoundToPrecision(bool negative,
                                                 int32_t exponent,
                                                 uint64_t high, uint64_t low,
                                                 X87Settings settings) {
  const uint64_t unit = uint64_t(1) << settings.dropped_bits;  // in high
  const U128 word = Make(high, low);
  const U128 below = Make(unit - 1, ~uint64_t(0));
  const U128 rest = word & below;
  const U128 half = Make(unit >> 1, (unit & 1) << 63);
  uint64_t up;
  switch (settings.rounding) {
    case X87Rounding::Nearest:
      up = uint64_t(rest > half) |
           (uint64_t(rest == half) & ((high & unit) != 0 ? 1u : 0u));
      break;
    case X87Rounding::Down:
      up = uint64_t(rest != U128(0)) & uint64_t(negative);
      break;
    case X87Rounding::Up:
      up = uint64_t(rest != U128(0)) & uint64_t(!negative);
      break;
    default:
      up = 0;
      break;
  }
  const uint64_t rounded = (high & ~(unit - 1)) + (unit & (0 - up));
  const uint64_t carried = up & uint64_t(rounded == 0);  // to 2^64: a bit more
  SoftExtended x;
  x.negative = negative;
  x.significand = rounded | (carried << 63);
  const int32_t e = exponent + static_cast<int32_t>(carried);
  x.exponent = x.significand != 0 ? e : kZeroExponent;
  return x;
}

// Leading zeros of a 128-bit word, 127 for 0; no branch.
VELKOR_SOFT_INLINE int LeadingZeros128(uint64_t high, uint64_t low) {
  const uint64_t high_zero = high == 0 ? 1u : 0u;
  return LeadingZeros(high | high_zero) +
         static_cast<int>(high_zero) * (1 + LeadingZeros(low | 1));
}

}  // namespace soft_extended

// Exact conversions: every float, int32 and uint32 is an extended value.
constexpr SoftExtended SoftFromUint32(uint32_t value, bool negative = false) {
  SoftExtended x;
  x.negative = negative;
  if (value == 0) return x;
  const int zeros = soft_extended::LeadingZeros(value);
  x.significand = uint64_t(value) << zeros;
  x.exponent = 63 - zeros;
  return x;
}

constexpr SoftExtended SoftFromInt32(int32_t value) {
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                       : static_cast<uint32_t>(value);
  return SoftFromUint32(magnitude, value < 0);
}

VELKOR_SOFT_INLINE SoftExtended SoftFromFloatBits(uint32_t bits) {
  SoftExtended x;
  x.negative = (bits >> 31) != 0;
  const int32_t biased = static_cast<int32_t>((bits >> 23) & 0xFFu);
  const uint32_t fraction = bits & 0x7FFFFFu;
  if (biased == 0) {  // a zero or a denormal, normalised here
    if (fraction == 0) return x;
    const int zeros = soft_extended::LeadingZeros(fraction);
    x.significand = uint64_t(fraction) << zeros;
    x.exponent = -126 - 23 + (63 - zeros);
    return x;
  }
  x.significand = uint64_t(fraction | 0x800000u) << 40;
  x.exponent = biased - 127;
  return x;
}

VELKOR_SOFT_INLINE SoftExtended SoftFromFloat(float value) {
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

namespace soft_extended {

// Any addends under any settings.
VELKOR_SOFT_INLINE SoftExtended AddInGeneral(SoftExtended a, SoftExtended b,
                                             X87Settings settings) {
  // The larger magnitude at bits 126..63 of a 128-bit word (bit 127 free for
  // a carry), the smaller shifted right to its exponent, whatever falls off
  // kept as a sticky bit at the bottom, far below any rounding position.
  const bool b_larger =
      (b.exponent > a.exponent) |
      ((b.exponent == a.exponent) & (b.significand > a.significand));
  const uint64_t pick_b = 0 - uint64_t(b_larger);
  const uint64_t large =
      a.significand ^ ((a.significand ^ b.significand) & pick_b);
  const uint64_t small = a.significand ^ b.significand ^ large;
  const int32_t large_exponent = b_larger ? b.exponent : a.exponent;
  const int32_t small_exponent = b_larger ? a.exponent : b.exponent;
  const bool negative_large = b_larger ? b.negative : a.negative;
  const uint32_t distance =
      static_cast<uint32_t>(large_exponent - small_exponent);
  const unsigned shift = distance > 127 ? 127 : distance;
  const unsigned within = shift & 63;
  const uint64_t past_64 = 0 - uint64_t(shift >> 6);  // all ones from 64 on
  const uint64_t small_high = small >> 1, small_low = small << 63;
  const uint64_t moved_high = small_high >> within;
  const uint64_t moved_low =
      (small_low >> within) | ((small_high << 1) << (63 - within));
  const uint64_t shifted_high = moved_high & ~past_64;
  const uint64_t shifted_low = (moved_low & ~past_64) | (moved_high & past_64);
  // Below 64 nothing falls off: the low word holds the significand's last bit.
  const uint64_t lost =
      past_64 &
      uint64_t((small_low | ((small_high << 1) << (63 - within))) != 0);
  // Subtraction adds the two's complement of the smaller.
  const uint64_t subtract = uint64_t(a.negative != b.negative);
  const uint64_t flip = 0 - subtract;
  const U128 addend =
      Make(shifted_high ^ flip, (shifted_low | lost) ^ flip) + U128(subtract);
  const U128 sum = Make(large >> 1, large << 63) + addend;
  uint64_t high = High(sum), low = Low(sum);
  // Normalised: the top bit to bit 127.
  const int zeros = LeadingZeros128(high, low);
  const unsigned left = static_cast<unsigned>(zeros) & 63;
  const uint64_t by_64 = 0 - uint64_t(zeros >> 6);
  const uint64_t up_high = (high << left) | ((low >> 1) >> (63 - left));
  const uint64_t up_low = low << left;
  high = (up_high & ~by_64) | (up_low & by_64);
  low = up_low & ~by_64;
  // An exact zero is +0, or -0 rounding down, unless both addends were zeros
  // of the same sign.
  const bool zero = (high | low) == 0;
  const bool negative =
      zero ? (subtract != 0 ? settings.rounding == X87Rounding::Down
                            : a.negative)
           : negative_large;
  return RoundToPrecision(negative, large_exponent + 1 - zeros, high, low,
                          settings);
}

}  // namespace soft_extended

// The game's sums are mostly of addends less than 64 binades apart, or of a
// zero and another, under the default settings: there nothing falls off the
// smaller addend's
// shift into two words, and sum and difference are formed side by side and
// one taken, with no branch on the values' signs. Everything else goes the
// general way.
VELKOR_SOFT_INLINE SoftExtended SoftAdd(SoftExtended a, SoftExtended b,
                                        X87Settings settings) {
  using namespace soft_extended;
  const bool b_larger =
      (b.exponent > a.exponent) |
      ((b.exponent == a.exponent) & (b.significand > a.significand));
  const uint64_t pick_b = 0 - uint64_t(b_larger);
  const uint64_t large =
      a.significand ^ ((a.significand ^ b.significand) & pick_b);
  const uint64_t small = a.significand ^ b.significand ^ large;
  const int32_t large_exponent = b_larger ? b.exponent : a.exponent;
  const int32_t small_exponent = b_larger ? a.exponent : b.exponent;
  const bool negative = b_larger ? b.negative : a.negative;
  const uint32_t distance =
      static_cast<uint32_t>(large_exponent - small_exponent);
  const uint64_t subtract = uint64_t(a.negative != b.negative);
  const uint64_t shifted_high = small >> (distance & 63);
  const uint64_t shifted_low = (small << (63 - (distance & 63))) << 1;
  const uint64_t difference_high =
      large - shifted_high - uint64_t(shifted_low != 0);
  const bool defaults =
      settings.dropped_bits == 0 && settings.rounding == X87Rounding::Nearest;
  // A zero addend shifts to nothing at any distance.
  if (!defaults || large == 0 || (distance > 63 && small != 0) ||
      (subtract & uint64_t(difference_high == 0)) != 0) {
    return AddInGeneral(a, b, settings);
  }
  // The sum, one bit to the right if it carried.
  const uint64_t sum_high = large + shifted_high;
  const uint64_t carry = uint64_t(sum_high < large);
  const uint64_t add_high = (sum_high >> carry) | (carry << 63);
  const uint64_t add_low = (shifted_low >> carry) | (shifted_low & carry) |
                           ((sum_high << 63) & (0 - carry));
  // The difference, normalised.
  const int zeros = LeadingZeros(difference_high | 1);  // 0 only when unused
  const uint64_t difference_low_bits = 0 - shifted_low;
  const uint64_t sub_high =
      (difference_high << zeros) | ((difference_low_bits >> 1) >> (63 - zeros));
  const uint64_t sub_low = difference_low_bits << zeros;
  const uint64_t take_sub = 0 - subtract;
  uint64_t high = (sub_high & take_sub) | (add_high & ~take_sub);
  const uint64_t low = (sub_low & take_sub) | (add_low & ~take_sub);
  int32_t exponent = subtract != 0
                         ? large_exponent - zeros
                         : large_exponent + static_cast<int32_t>(carry);
  // To nearest, ties to even, at 64 bits.
  const uint64_t half = uint64_t(1) << 63;
  const uint64_t up =
      uint64_t(low > half) | (uint64_t(low == half) & (high & 1));
  high += up;
  const uint64_t carried = uint64_t(high == 0);
  high |= carried << 63;
  exponent += static_cast<int32_t>(carried);
  SoftExtended x;
  x.negative = negative;
  x.significand = high;
  x.exponent = exponent;
  return x;
}

VELKOR_SOFT_INLINE SoftExtended SoftSubtract(SoftExtended a, SoftExtended b,
                                             X87Settings settings) {
  return SoftAdd(a, SoftNegated(b), settings);
}

VELKOR_SOFT_INLINE SoftExtended SoftMultiply(SoftExtended a, SoftExtended b,
                                             X87Settings settings) {
  using namespace soft_extended;
  const U128 product = Product(a.significand, b.significand);
  const uint64_t high = High(product), low = Low(product);
  const uint64_t top = high >> 63;  // the product 2^127 or above
  const uint64_t left = 1 - top;
  return RoundToPrecision(a.negative != b.negative,
                          a.exponent + b.exponent + static_cast<int32_t>(top),
                          (high << left) | ((low >> 63) & left), low << left,
                          settings);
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

namespace soft_extended {

// Whether a single's rounding of a magnitude goes up: `rest` the dropped bits
// against `half`, `sticky` anything below them.
VELKOR_SOFT_INLINE uint64_t RoundsUp(X87Rounding rounding, bool negative,
                                     uint64_t kept, uint64_t rest,
                                     uint64_t half, bool sticky) {
  const uint64_t inexact = uint64_t((rest != 0) | sticky);
  switch (rounding) {
    case X87Rounding::Nearest:
      return uint64_t(rest > half) |
             (uint64_t(rest == half) & (uint64_t(sticky) | (kept & 1)));
    case X87Rounding::Down:
      return inexact & uint64_t(negative);
    case X87Rounding::Up:
      return inexact & uint64_t(!negative);
    default:
      return 0;
  }
}

// The store of a value outside the singles' normal range, or of a zero.
inline uint32_t SoftToFloatBitsOutsideNormal(SoftExtended x,
                                             X87Rounding rounding) {
  const uint32_t sign = x.negative ? 0x80000000u : 0u;
  if (x.significand == 0) return sign;
  const bool to_infinity = rounding == X87Rounding::Nearest ||
                           (rounding == X87Rounding::Up && !x.negative) ||
                           (rounding == X87Rounding::Down && x.negative);
  if (x.exponent > 127) return sign | (to_infinity ? 0x7F800000u : 0x7F7FFFFFu);
  // A denormal, or zero: fewer bits kept the further below.
  const int32_t dropped = 40 + (-126 - x.exponent);
  uint64_t kept = 0, rest = 0, half = 1;
  bool sticky = false;
  if (dropped < 64) {
    kept = x.significand >> dropped;
    rest = x.significand & ((uint64_t(1) << dropped) - 1);
    half = uint64_t(1) << (dropped - 1);
  } else if (dropped == 64) {
    rest = x.significand;
    half = uint64_t(1) << 63;
  } else {  // less than half of the smallest denormal
    sticky = true;
  }
  kept += RoundsUp(rounding, x.negative, kept, rest, half, sticky);
  return sign | static_cast<uint32_t>(kept);  // may reach the smallest normal
}

}  // namespace soft_extended

// The store to single: rounded once, straight from the extended value, in
// the setting's direction; precision control plays no part. Results below
// the normal range round to a denormal (or zero) at their own position, and
// those beyond the largest single go to infinity or stop at the largest, as
// the direction says.
VELKOR_SOFT_INLINE uint32_t SoftToFloatBits(SoftExtended x,
                                            X87Rounding rounding) {
  using namespace soft_extended;
  if (x.significand == 0 || x.exponent < -126 || x.exponent > 127) {
    return SoftToFloatBitsOutsideNormal(x, rounding);
  }
  const uint64_t kept = x.significand >> 40;
  const uint64_t rest = x.significand & ((uint64_t(1) << 40) - 1);
  const uint64_t rounded = kept + RoundsUp(rounding, x.negative, kept, rest,
                                           uint64_t(1) << 39, false);
  const uint64_t carried = rounded >> 24;  // to 2^24: the next binade
  const int32_t exponent = x.exponent + static_cast<int32_t>(carried);
  if (exponent > 127) {
    SoftExtended beyond = x;
    beyond.exponent = exponent;
    return SoftToFloatBitsOutsideNormal(beyond, rounding);
  }
  return (x.negative ? 0x80000000u : 0u) |
         (static_cast<uint32_t>(exponent + 127) << 23) |
         (static_cast<uint32_t>(rounded >> carried) & 0x7FFFFFu);
}

VELKOR_SOFT_INLINE float SoftToFloat(SoftExtended x, X87Rounding rounding) {
  const uint32_t bits = SoftToFloatBits(x, rounding);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
