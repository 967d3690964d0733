// Extended precision as the game's formulas use it, rounded under the
// caller's own x87 precision and rounding settings. Two arithmetics give the
// same bits: the x87 unit's 80-bit long double, where the target has one, and
// SoftExtended in integer code elsewhere (or wherever
// VELKOR_PORTABLE_ARITHMETIC is 1). The simulation is written once over `ext`
// and the helpers below.
#pragma once

#include <cstdint>
#include <cstring>

#if !defined(VELKOR_PORTABLE_ARITHMETIC)
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__)) && \
    __LDBL_MANT_DIG__ == 64
#define VELKOR_PORTABLE_ARITHMETIC 0
#else
#define VELKOR_PORTABLE_ARITHMETIC 1
#endif
#endif

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define VELKOR_HAS_X87_UNIT 1
#else
#define VELKOR_HAS_X87_UNIT 0
#endif

#if VELKOR_PORTABLE_ARITHMETIC

#include "simulation/soft_extended.h"

// The settings the portable arithmetic rounds under. The batch engine always
// computes under the defaults and fixes them at build time, so that its
// operations fold them in; the module takes its caller's at each call.
#if defined(VELKOR_DEFAULT_X87_SETTINGS_ONLY)
constexpr X87Settings ArithmeticSettings() { return kDefaultX87Settings; }
inline void TakeCallersX87Settings() {}
#else
extern X87Settings CallersX87Settings;
inline X87Settings ArithmeticSettings() { return CallersX87Settings; }
// At the library's boundary: the caller's x87 control word, where there is
// an x87 unit to hold one; elsewhere the defaults stand.
inline void TakeCallersX87Settings() {
#if VELKOR_HAS_X87_UNIT
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  CallersX87Settings = X87SettingsOf(word);
#endif
}
#endif

class ext {
 public:
  constexpr ext() = default;
  constexpr ext(SoftExtended value) : value_(value) {}
  constexpr ext(int32_t value) : value_(SoftFromInt32(value)) {}
  ext(float value) : value_(SoftFromFloat(value)) {}
  explicit operator float() const {
    return SoftToFloat(value_, ArithmeticSettings().rounding);
  }
  constexpr SoftExtended Value() const { return value_; }

  friend ext operator+(ext a, ext b) {
    return SoftAdd(a.value_, b.value_, ArithmeticSettings());
  }
  friend ext operator-(ext a, ext b) {
    return SoftSubtract(a.value_, b.value_, ArithmeticSettings());
  }
  friend ext operator*(ext a, ext b) {
    return SoftMultiply(a.value_, b.value_, ArithmeticSettings());
  }
  friend bool operator<(ext a, ext b) { return SoftLess(a.value_, b.value_); }

 private:
  SoftExtended value_;
};

inline ext Extended(float value) { return ext(value); }
inline ext InRegister(ext value) { return value; }
inline ext Abs(ext value) { return SoftAbs(value.Value()); }
// Exact in the game's range, as the x87's division by 2 is.
inline ext Halved(ext value) { return SoftScaled(value.Value(), -1); }
// k * 2^-32, as the x87 forms it: a product, rounded to the precision set
// (a product by a power of two, so only the rounding of k is left to do).
inline ext NoiseFraction(uint32_t k) {
  const SoftExtended x = SoftScaled(SoftFromUint32(k), -32);
  return soft_extended::RoundToPrecision(false, x.exponent, x.significand, 0,
                                         ArithmeticSettings());
}

// The nearest extended values of 0.01 and 0.1, and 0.5.
constexpr ext kHundredth = SoftExtended::FromBits(0x3FF8, 0xA3D70A3D70A3D70A);
constexpr ext kTenth = SoftExtended::FromBits(0x3FFB, 0xCCCCCCCCCCCCCCCD);
constexpr ext kHalf = SoftExtended::FromBits(0x3FFE, 0x8000000000000000);

// Singles compared on their bits, exactly and whatever the processor's
// handling of denormals; the game has no NaNs to compare.
namespace extended_detail {
inline uint32_t OrderOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if ((bits & 0x7FFFFFFFu) == 0) return 0x80000000u;  // -0 is +0
  return (bits >> 31) != 0 ? ~bits : bits | 0x80000000u;
}
}  // namespace extended_detail
inline bool IsBelow(float a, float b) {
  return extended_detail::OrderOf(a) < extended_detail::OrderOf(b);
}
inline float Magnitude(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits &= 0x7FFFFFFFu;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

#else  // the x87 unit

#include <cmath>

using ext = long double;

// Precision and rounding are the x87 unit's own: nothing to take.
inline void TakeCallersX87Settings() {}

// A single widened to extended, out of the optimiser's sight. A sum of two
// singles rounded back to single is, under default settings, the same value
// as the plain single sum, so the compiler would form it with SSE, which
// rounds under its own settings rather than the caller's x87 ones.
inline ext Extended(float value) {
  ext wide = value;
  __asm__("" : "+t"(wide));
  return wide;
}

// The same value, loaded once and kept in an x87 register: an 80-bit
// constant load is microcoded and several times slower than the arithmetic,
// and the compiler would repeat it at every use. Loads are exact under any
// precision setting, so the results do not change.
inline ext InRegister(ext value) {
  __asm__("" : "+t"(value));
  return value;
}

inline ext Abs(ext value) { return std::fabs(value); }
inline ext Halved(ext value) { return value / 2; }
// k * 2^-32: rounded to the precision set, as every product is.
inline ext NoiseFraction(uint32_t k) { return static_cast<ext>(k) * 0x1p-32L; }

constexpr ext kHundredth = 0.01L;
constexpr ext kTenth = 0.1L;
constexpr ext kHalf = 0.5L;

inline bool IsBelow(float a, float b) { return a < b; }
inline float Magnitude(float value) { return std::fabs(value); }

#endif

inline bool IsAbove(float a, float b) { return IsBelow(b, a); }
