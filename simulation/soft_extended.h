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
constexpr VELKOR_SOFT_INLINE U128 Product(uint64_t a, uint64_t b) {
  return static_cast<U128>(a) * b;
}
// Shifted left by 0..63.
VELKOR_SOFT_INLINE U128 ShiftedLeft(U128 x, int bits) {
  return x << (bits & 63);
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
VELKOR_SOFT_INLINE U128 ShiftedLeft(U128 x, int bits) {
  const unsigned n = static_cast<unsigned>(bits) & 63;
  return U128((x.high << n) | ((x.low >> 1) >> (63 - n)), x.low << n);
}
constexpr VELKOR_SOFT_INLINE U128 Product(uint64_t a, uint64_t b) {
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
constexpr VELKOR_SOFT_INLINE SoftExtended
RoundToPrecision(bool negative, int32_t exponent, uint64_t high, uint64_t low,
                 X87Settings settings) {
  const uint64_t unit = uint64_t(1) << settings.dropped_bits;  // in high
  const U128 word = Make(high, low);
  const U128 below = Make(unit - 1, ~uint64_t(0));
  const U128 rest = word & below;
  const U128 half = Make(unit >> 1, (unit & 1) << 63);
  uint64_t up = 0;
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

// The same, out of line: the rare sums a fast path hands on.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
inline SoftExtended
AddOutOfLine(SoftExtended a, SoftExtended b, X87Settings settings) {
  return AddInGeneral(a, b, settings);
}

}  // namespace soft_extended

// The game's sums are mostly of addends less than 63 binades apart, or of a
// zero and another, under the default settings. There the larger magnitude
// goes to bits 126..63 of a 128-bit word and the smaller lower by the
// distance, so that nothing falls off, and the two are added or subtracted
// with one sum, chosen by masks: no branch on the values' signs or order.
// Everything else goes the general way.
VELKOR_SOFT_INLINE SoftExtended SoftAdd(SoftExtended a, SoftExtended b,
                                        X87Settings settings) {
  using namespace soft_extended;
  const bool defaults =
      settings.dropped_bits == 0 && settings.rounding == X87Rounding::Nearest;
  if (!defaults) return AddInGeneral(a, b, settings);
  const bool b_larger =
      (b.exponent > a.exponent) |
      ((b.exponent == a.exponent) & (b.significand > a.significand));
  const uint64_t pick_b = 0 - uint64_t(b_larger);
  const uint64_t large =
      a.significand ^ ((a.significand ^ b.significand) & pick_b);
  const uint64_t small = a.significand ^ b.significand ^ large;
  const int32_t large_exponent =
      a.exponent ^ ((a.exponent ^ b.exponent) & static_cast<int32_t>(pick_b));
  const uint32_t distance = static_cast<uint32_t>(
      large_exponent - (a.exponent ^ b.exponent ^ large_exponent));
  const bool negative = a.negative ^ ((a.negative ^ b.negative) & b_larger);
  if (large == 0) {  // both zeros: -0 only from two of them
    SoftExtended zero;
    zero.negative = a.negative & b.negative;
    return zero;
  }
  // A zero smaller addend shifts to nothing at any distance.
  if (distance > 62 && small != 0) return AddOutOfLine(a, b, settings);
  // Past 62 only a zero, which shifts to nothing by any count.
  const unsigned shift = distance & 63;
  const uint64_t subtract = 0 - uint64_t(a.negative != b.negative);
  // small * 2^(63 - shift), negated to subtract: its lowest bit stays at bit
  // 1 or above.
  const U128 addend = Make((small >> ((shift + 1) & 63)) ^ subtract,
                           (small << (63 - shift)) ^ subtract) +
                      U128(subtract & 1);
  const U128 sum = Make(large >> 1, large << 63) + addend;
  const uint64_t high = High(sum);
  // Cancelled below the high word, or to an exact zero.
  if (high == 0) return AddOutOfLine(a, b, settings);
  const int zeros = LeadingZeros(high);
  const U128 normal = ShiftedLeft(sum, zeros);
  uint64_t significand = High(normal);
  const uint64_t rest = Low(normal);
  // To nearest, ties to even, at 64 bits: up when the rest reaches past the
  // half, or to it with an odd significand.
  const uint64_t bias = (uint64_t(1) << 63) - 1 + (significand & 1);
  significand += uint64_t(rest + bias < rest);
  const uint64_t carried = uint64_t(significand == 0);
  SoftExtended x;
  x.negative = negative;
  x.significand = significand | (carried << 63);
  x.exponent = large_exponent + 1 - zeros + static_cast<int32_t>(carried);
  return x;
}

VELKOR_SOFT_INLINE SoftExtended SoftSubtract(SoftExtended a, SoftExtended b,
                                             X87Settings settings) {
  return SoftAdd(a, SoftNegated(b), settings);
}

constexpr VELKOR_SOFT_INLINE SoftExtended SoftMultiply(SoftExtended a,
                                                       SoftExtended b,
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
  // One test for a zero (its exponent is far below) and both ends.
  if (static_cast<uint32_t>(x.exponent + 126) > 253u) {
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

// ---- Kernels for what the game feeds its formulas
// ----------------------------

// The sum of two singles, given as their bits. At 64-bit precision it is
// exact whenever their exponents are at most 39 apart: both significands fit
// one 64-bit word at the larger's scale, and the singles' order by magnitude
// is that of their bits. Otherwise, and for zeros, denormals and the largest
// singles' sums, the general way.
VELKOR_SOFT_INLINE SoftExtended SoftSumOfSingles(uint32_t a, uint32_t b,
                                                 X87Settings settings) {
  using namespace soft_extended;
  const uint32_t a_magnitude = a & 0x7FFFFFFFu, b_magnitude = b & 0x7FFFFFFFu;
  const uint32_t large = b_magnitude > a_magnitude ? b : a;
  const uint32_t small = a ^ b ^ large;
  const uint32_t large_biased = (large >> 23) & 0xFFu;
  const uint32_t small_biased = (small >> 23) & 0xFFu;
  const uint32_t distance = large_biased - small_biased;
  const bool defaults =
      settings.dropped_bits == 0 && settings.rounding == X87Rounding::Nearest;
  if (!defaults || small_biased == 0 || large_biased == 0xFFu ||
      distance > 39) {
    return SoftAdd(SoftFromFloatBits(a), SoftFromFloatBits(b), settings);
  }
  const uint64_t large_word = uint64_t((large & 0x7FFFFFu) | 0x800000u) << 39;
  const uint64_t small_word =
      (uint64_t((small & 0x7FFFFFu) | 0x800000u) << 39) >> distance;
  const uint64_t subtract = 0 - uint64_t((a ^ b) >> 31);
  const uint64_t sum = large_word + ((small_word ^ subtract) - subtract);
  SoftExtended x;  // +0 for an exact cancellation
  if (sum == 0) return x;
  const int zeros = LeadingZeros(sum);
  x.negative = (large >> 31) != 0;
  x.significand = sum << zeros;
  x.exponent = static_cast<int32_t>(large_biased) - 127 + 1 - zeros;
  return x;
}

// ---- The velocity formula's two products, for what the game feeds them ----

// The nearest extended values of 0.01 and 0.5.
constexpr SoftExtended kSoftHundredth =
    SoftExtended::FromBits(0x3FF8, 0xA3D70A3D70A3D70A);
constexpr SoftExtended kSoftHalf =
    SoftExtended::FromBits(0x3FFE, 0x8000000000000000);

namespace soft_extended {

// (c - 128) * 0.01 for each control c in 0..255, rounded under the defaults.
struct ControlProducts {
  SoftExtended value[256];
};
constexpr ControlProducts MakeControlProducts() {
  ControlProducts products{};
  for (int32_t c = 0; c < 256; ++c) {
    products.value[c] = SoftMultiply(SoftFromInt32(c - 128), kSoftHundredth,
                                     kDefaultX87Settings);
  }
  return products;
}
constexpr ControlProducts kDefaultControlProducts = MakeControlProducts();

}  // namespace soft_extended

// (control - 128) * 0.01, control in 0..255: a table under the defaults.
VELKOR_SOFT_INLINE SoftExtended
SoftControlTimesHundredth(int32_t control, X87Settings settings) {
  if (settings.dropped_bits == 0 && settings.rounding == X87Rounding::Nearest)
    return soft_extended::kDefaultControlProducts.value[control & 255];
  return SoftMultiply(SoftFromInt32(control - 128), kSoftHundredth, settings);
}

// (0.5 - seed * 2^-32) * 0.01 as the x87 rounds each step. At 64- and 53-bit
// precision seed * 2^-32 and its difference from 0.5 are exact, a signed
// integer (2^31 - seed) * 2^-32, so only the product rounds: an exact zero
// is -0 rounding down, +0 otherwise. At 24-bit precision every step rounds.
VELKOR_SOFT_INLINE SoftExtended SoftNoiseTerm(uint32_t seed,
                                              X87Settings settings) {
  using namespace soft_extended;
  if (settings.dropped_bits > 11) {
    const SoftExtended r = SoftScaled(SoftFromUint32(seed), -32);
    const SoftExtended rounded =
        RoundToPrecision(false, r.exponent, r.significand, 0, settings);
    return SoftMultiply(SoftSubtract(kSoftHalf, rounded, settings),
                        kSoftHundredth, settings);
  }
  const int64_t difference = (int64_t(1) << 31) - int64_t(seed);
  const uint64_t magnitude =
      static_cast<uint64_t>(difference < 0 ? -difference : difference);
  const int zeros = LeadingZeros(magnitude | 1);
  SoftExtended x;
  x.negative = difference < 0 ||
               (magnitude == 0 && settings.rounding == X87Rounding::Down);
  x.significand = magnitude << zeros;
  x.exponent = 63 - 32 - zeros;  // a zero's is set by the product
  return SoftMultiply(x, kSoftHundredth, settings);
}
