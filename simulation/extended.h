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

#if defined(__GNUC__)
#define VELKOR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VELKOR_ALWAYS_INLINE inline
#endif

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define VELKOR_HAS_X87_UNIT 1
#else
#define VELKOR_HAS_X87_UNIT 0
#endif

namespace extended_detail {
inline uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
}  // namespace extended_detail

#if VELKOR_PORTABLE_ARITHMETIC

#include "simulation/soft_extended.h"

// Where the portable arithmetic's settings come from: the caller's, taken at
// each call into the module, or the defaults, fixed at build time so that
// the operations fold them in. Steps run with the fixed defaults whenever
// the caller's settings are the defaults (see WithArithmetic); the batch
// engine, which shares these objects with the module, never takes a
// caller's. A build without the module (WebAssembly) fixes the defaults
// throughout with VELKOR_DEFAULT_X87_SETTINGS_ONLY, which leaves out the
// code for other settings.
#if !defined(VELKOR_DEFAULT_X87_SETTINGS_ONLY)
extern X87Settings CallersX87Settings;
#endif
struct DefaultX87Source {
  static constexpr X87Settings Get() { return kDefaultX87Settings; }
};
struct CallersX87Source {
#if defined(VELKOR_DEFAULT_X87_SETTINGS_ONLY)
  static constexpr X87Settings Get() { return kDefaultX87Settings; }
#else
  static X87Settings Get() { return CallersX87Settings; }
#endif
};

inline X87Settings ArithmeticSettings() { return CallersX87Source::Get(); }

// At the library's boundary: the caller's x87 control word, where there is
// an x87 unit to hold one; elsewhere the defaults stand.
inline void TakeCallersX87Settings() {
#if VELKOR_HAS_X87_UNIT && !defined(VELKOR_DEFAULT_X87_SETTINGS_ONLY)
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  CallersX87Settings = X87SettingsOf(word);
#endif
}

template <class Source>
class BasicExt {
 public:
  using SettingsSource = Source;
  constexpr BasicExt() = default;
  constexpr BasicExt(SoftExtended value) : value_(value) {}
  constexpr BasicExt(int32_t value) : value_(SoftFromInt32(value)) {}
  BasicExt(float value) : value_(SoftFromFloat(value)) {}
  // The same value under the other source's settings.
  template <class Other>
  constexpr explicit BasicExt(BasicExt<Other> value) : value_(value.Value()) {}
  explicit VELKOR_SOFT_INLINE operator float() const {
    return SoftToFloat(value_, Source::Get().rounding);
  }
  constexpr SoftExtended Value() const { return value_; }
  static X87Settings Settings() { return Source::Get(); }

  friend VELKOR_SOFT_INLINE BasicExt operator+(BasicExt a, BasicExt b) {
    return SoftAdd(a.value_, b.value_, Source::Get());
  }
  friend VELKOR_SOFT_INLINE BasicExt operator-(BasicExt a, BasicExt b) {
    return SoftSubtract(a.value_, b.value_, Source::Get());
  }
  friend VELKOR_SOFT_INLINE BasicExt operator*(BasicExt a, BasicExt b) {
    return SoftMultiply(a.value_, b.value_, Source::Get());
  }
  friend bool operator<(BasicExt a, BasicExt b) {
    return SoftLess(a.value_, b.value_);
  }

 private:
  SoftExtended value_;
};

using ext = BasicExt<CallersX87Source>;

// Runs `step(arithmetic)` with a value of the arithmetic to compute in: the
// one with the defaults folded in when the caller's settings are the
// defaults, so that a step checks them once rather than at every operation.
template <class Step>
VELKOR_SOFT_INLINE void WithArithmetic(const Step& step) {
  const X87Settings settings = ArithmeticSettings();
  if (settings.dropped_bits == 0 && settings.rounding == X87Rounding::Nearest) {
    step(BasicExt<DefaultX87Source>());
  } else {
    step(ext());
  }
}

template <class Arithmetic = ext>
VELKOR_SOFT_INLINE Arithmetic Extended(float value) {
  return Arithmetic(value);
}
template <class Source>
VELKOR_SOFT_INLINE BasicExt<Source> InRegister(BasicExt<Source> value) {
  return value;
}
template <class Source>
VELKOR_SOFT_INLINE BasicExt<Source> Abs(BasicExt<Source> value) {
  return SoftAbs(value.Value());
}
// Exact in the game's range, as the x87's division by 2 is.
template <class Source>
VELKOR_SOFT_INLINE BasicExt<Source> Halved(BasicExt<Source> value) {
  return SoftScaled(value.Value(), -1);
}
// k * 2^-32, as the x87 forms it: a product, rounded to the precision set
// (a product by a power of two, so only the rounding of k is left to do).
template <class Arithmetic = ext>
VELKOR_SOFT_INLINE Arithmetic NoiseFraction(uint32_t k) {
  const SoftExtended x = SoftScaled(SoftFromUint32(k), -32);
  return soft_extended::RoundToPrecision(false, x.exponent, x.significand, 0,
                                         Arithmetic::Settings());
}
// a + b and a - b of two singles, rounded to the precision set.
template <class Arithmetic = ext>
VELKOR_SOFT_INLINE Arithmetic SumOfSingles(float a, float b) {
  return SoftSumOfSingles(extended_detail::BitsOf(a),
                          extended_detail::BitsOf(b), Arithmetic::Settings());
}
template <class Arithmetic = ext>
VELKOR_SOFT_INLINE float StoredSumOfSingles(float a, float b) {
  return static_cast<float>(SumOfSingles<Arithmetic>(a, b));
}
template <class Arithmetic = ext>
VELKOR_SOFT_INLINE Arithmetic DifferenceOfSingles(float a, float b) {
  return SoftSumOfSingles(extended_detail::BitsOf(a),
                          extended_detail::BitsOf(b) ^ 0x80000000u,
                          Arithmetic::Settings());
}
// (control - 128) * 0.01 and (0.5 - seed * 2^-32) * 0.01, the velocity
// formula's products, each rounded as the x87 rounds it. The noise term as a
// step forms it (see the x87's WithNoiseTerm below): SoftNoiseTerm takes the
// cheaper form wherever the precision allows it.
template <class Source>
VELKOR_SOFT_INLINE BasicExt<Source> ControlTimesHundredth(int32_t control,
                                                          BasicExt<Source>) {
  return SoftControlTimesHundredth(control, Source::Get());
}
template <class Source>
class SoftNoise {
 public:
  VELKOR_SOFT_INLINE BasicExt<Source> Term(uint32_t seed,
                                           BasicExt<Source>) const {
    return SoftNoiseTerm(seed, Source::Get());
  }
};
template <class Arithmetic, class Step>
VELKOR_SOFT_INLINE void WithNoiseTerm(const Step& step) {
  step(SoftNoise<typename Arithmetic::SettingsSource>());
}

// The nearest extended values of 0.01 and 0.1, and 0.5.
constexpr ext kHundredth = kSoftHundredth;
constexpr ext kTenth = SoftExtended::FromBits(0x3FFB, 0xCCCCCCCCCCCCCCCD);
constexpr ext kHalf = kSoftHalf;

#else  // the x87 unit

#include <cmath>

using ext = long double;

// Precision and rounding are the x87 unit's own: nothing to take, and one
// arithmetic for every setting.
inline void TakeCallersX87Settings() {}
template <class Step>
inline void WithArithmetic(const Step& step) {
  step(ext());
}

// A single widened to extended, out of the optimiser's sight. A sum of two
// singles rounded back to single is, under default settings, the same value
// as the plain single sum, so the compiler would form it with SSE, which
// rounds under its own settings rather than the caller's x87 ones.
template <class Arithmetic = ext>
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
template <class Arithmetic = ext>
inline ext NoiseFraction(uint32_t k) {
  return static_cast<ext>(k) * 0x1p-32L;
}
// Sums and differences of two singles, as written; a sum stored straight
// to single is formed from a widened single the optimiser cannot see
// through, so that it stays on the x87.
template <class Arithmetic = ext>
VELKOR_ALWAYS_INLINE ext SumOfSingles(float a, float b) {
  return static_cast<ext>(a) + b;
}
template <class Arithmetic = ext>
VELKOR_ALWAYS_INLINE float StoredSumOfSingles(float a, float b) {
  return static_cast<float>(Extended(a) + b);
}
template <class Arithmetic = ext>
VELKOR_ALWAYS_INLINE ext DifferenceOfSingles(float a, float b) {
  return static_cast<ext>(a) - b;
}
// The velocity formula's control product, as written.
inline ext ControlTimesHundredth(int32_t control, ext hundredth) {
  return static_cast<ext>(control - 128) * hundredth;
}

constexpr ext kHundredth = 0.01L;
constexpr ext kTenth = 0.1L;
constexpr ext kHalf = 0.5L;
// 0.01 * 2^-32, exactly: a power of two scales without rounding.
constexpr ext kHundredthOfNoiseUnit = kHundredth * 0x1p-32L;

// The noise term (0.5 - seed * 2^-32) * 0.01 in the two forms a step picks
// from. At 53- and 64-bit precision seed * 2^-32 and its difference from 0.5
// are exact, so the term is the one rounding of (2^31 - seed) * 0.01, scaled
// by 2^-32: an integer load and one product instead of a load and three
// operations, the same bits for every seed (tests/noise_term_sweep.cpp
// checks all 2^32 under every setting). At 24-bit precision the fraction and
// the difference round too, and the term is formed as written.
class NoiseAsWritten {
 public:
  NoiseAsWritten() : half_(InRegister(kHalf)) {}
  VELKOR_ALWAYS_INLINE ext Term(uint32_t seed, ext hundredth) const {
    return (half_ - NoiseFraction(seed)) * hundredth;
  }

 private:
  ext half_;
};

// Rounding down, 0.5 - 0.5 is -0: there the form takes seed - 2^31 and the
// constant's negation, whose product keeps the sign of the written form's
// zero (and is no dearer: the difference fits 32 bits).
template <bool kRoundingDown>
class NoiseScaled {
 public:
  NoiseScaled()
      : scale_(InRegister(kRoundingDown ? -kHundredthOfNoiseUnit
                                        : kHundredthOfNoiseUnit)) {}
  VELKOR_ALWAYS_INLINE ext Term(uint32_t seed, ext) const {
    if (kRoundingDown) {
      return static_cast<ext>(static_cast<int32_t>(seed ^ 0x80000000u)) *
             scale_;
    }
    return static_cast<ext>((int64_t(1) << 31) - int64_t(seed)) * scale_;
  }

 private:
  ext scale_;
};

// Runs `step(noise)` with the form the caller's precision and rounding
// allow, chosen once for the whole step.
template <class Arithmetic, class Step>
VELKOR_ALWAYS_INLINE void WithNoiseTerm(const Step& step) {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  if ((word & 0x0300u) == 0) {  // 24-bit precision
    step(NoiseAsWritten());
  } else if ((word & 0x0C00u) == 0x0400u) {
    step(NoiseScaled<true>());
  } else {
    step(NoiseScaled<false>());
  }
}

#endif

#if VELKOR_PORTABLE_ARITHMETIC || defined(__i386__)
// Singles compared on their bits, exactly and whatever the processor's
// handling of denormals; the game has no NaNs to compare. 32-bit x86 code
// compares singles on the x87 (-mfpmath=387), a load and an operation each
// beside the game's arithmetic, which the integer units spare.
namespace extended_detail {
inline uint32_t OrderOf(float value) {
  const uint32_t bits = BitsOf(value);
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
#else
inline bool IsBelow(float a, float b) { return a < b; }
inline float Magnitude(float value) { return std::fabs(value); }
#endif

inline bool IsAbove(float a, float b) { return IsBelow(b, a); }
