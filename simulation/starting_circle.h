// The sine and cosine of the four starting angles, as the x87 build's sinl
// and cosl give them under each precision and rounding setting (they round
// inside, so every setting has its own). The portable arithmetic has no
// sine; these are those results, taken once from the x87 and checked against
// it by tests/soft_extended_test.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "simulation/extended.h"
#include "simulation/soft_extended.h"

namespace starting_circle {

// The angles after 0 as their singles: a quarter turn added once, twice and
// three times; the third sum depends on the rounding direction.
constexpr uint32_t kAngleBits[4] = {0x3FC90FDB, 0x40490FDB, 0x4096CBE4,
                                    0x4096CBE5};

struct Pattern {
  uint16_t sign_exponent;
  uint64_t significand;
};

// [64-, 53-, 24-bit precision][to nearest, down, up, toward zero][angle]
// {sine, cosine}.
constexpr Pattern kTable[3][4][4][2] = {
    {
        {{{0x3FFE, 0xFFFFFFFFFFFFBB29}, {0xBFE6, 0xBBBD2E7B96766267}},
         {{0xBFE7, 0xBBBD2E7B96762FEB}, {0xBFFE, 0xFFFFFFFFFFFEECA4}},
         {{0xBFFE, 0xFFFFFFFFFFFFFAE0}, {0x3FE4, 0xCCDE2DCB0D8D6565}},
         {{0xBFFE, 0xFFFFFFFFFFDE6124}, {0x3FEA, 0x833378B72C307741}}},
        {{{0x3FFE, 0xFFFFFFFFFFFFBB29}, {0xBFE6, 0xBBBD2E7B96766266}},
         {{0xBFE7, 0xBBBD2E7B96762FEA}, {0xBFFE, 0xFFFFFFFFFFFEECA4}},
         {{0xBFFE, 0xFFFFFFFFFFFFFAE0}, {0x3FE4, 0xCCDE2DCB0D8D6564}},
         {{0xBFFE, 0xFFFFFFFFFFDE6124}, {0x3FEA, 0x833378B72C307741}}},
        {{{0x3FFE, 0xFFFFFFFFFFFFBB2A}, {0xBFE6, 0xBBBD2E7B96766268}},
         {{0xBFE7, 0xBBBD2E7B96762FEC}, {0xBFFE, 0xFFFFFFFFFFFEECA5}},
         {{0xBFFE, 0xFFFFFFFFFFFFFAE1}, {0x3FE4, 0xCCDE2DCB0D8D6566}},
         {{0xBFFE, 0xFFFFFFFFFFDE6125}, {0x3FEA, 0x833378B72C307743}}},
        {{{0x3FFE, 0xFFFFFFFFFFFFBB29}, {0xBFE6, 0xBBBD2E7B96766266}},
         {{0xBFE7, 0xBBBD2E7B96762FEA}, {0xBFFE, 0xFFFFFFFFFFFEECA4}},
         {{0xBFFE, 0xFFFFFFFFFFFFFAE0}, {0x3FE4, 0xCCDE2DCB0D8D6564}},
         {{0xBFFE, 0xFFFFFFFFFFDE6124}, {0x3FEA, 0x833378B72C307741}}},
    },
    {
        {{{0x3FFE, 0xFFFFFFFFFFFFB800}, {0xBFE6, 0xBBBD2E7B96766000}},
         {{0xBFE7, 0xBBBD2E7B96763000}, {0xBFFE, 0xFFFFFFFFFFFEF000}},
         {{0xBFFE, 0xFFFFFFFFFFFFF800}, {0x3FE4, 0xCCDE2DCB0D8D6800}},
         {{0xBFFE, 0xFFFFFFFFFFDE6000}, {0x3FEA, 0x833378B72C307800}}},
        {{{0x3FFE, 0xFFFFFFFFFFFFB800}, {0xBFE6, 0xBBBD2E7B96765800}},
         {{0xBFE7, 0xBBBD2E7B96762800}, {0xBFFE, 0xFFFFFFFFFFFEE800}},
         {{0xBFFE, 0xFFFFFFFFFFFFF800}, {0x3FE4, 0xCCDE2DCB0D8D5800}},
         {{0xBFFE, 0xFFFFFFFFFFDE6000}, {0x3FEA, 0x833378B72C307000}}},
        {{{0x3FFE, 0xFFFFFFFFFFFFC000}, {0xBFE6, 0xBBBD2E7B96766800}},
         {{0xBFE7, 0xBBBD2E7B96763800}, {0xBFFE, 0xFFFFFFFFFFFEF000}},
         {{0xBFFF, 0x8000000000000000}, {0x3FE4, 0xCCDE2DCB0D8D6800}},
         {{0xBFFE, 0xFFFFFFFFFFDE6800}, {0x3FEA, 0x833378B72C308000}}},
        {{{0x3FFE, 0xFFFFFFFFFFFFB800}, {0xBFE6, 0xBBBD2E7B96765800}},
         {{0xBFE7, 0xBBBD2E7B96762800}, {0xBFFE, 0xFFFFFFFFFFFEE800}},
         {{0xBFFE, 0xFFFFFFFFFFFFF800}, {0x3FE4, 0xCCDE2DCB0D8D5800}},
         {{0xBFFE, 0xFFFFFFFFFFDE6000}, {0x3FEA, 0x833378B72C307000}}},
    },
    {
        {{{0x3FFF, 0x8000000000000000}, {0xBFE6, 0xBBBD2E0000000000}},
         {{0xBFE7, 0xBBBD2E0000000000}, {0xBFFF, 0x8000000000000000}},
         {{0xBFFF, 0x8000000000000000}, {0x3FE4, 0xCCDE2E0000000000}},
         {{0xBFFF, 0x8000000000000000}, {0x3FEA, 0x8333790000000000}}},
        {{{0x3FFE, 0xFFFFFF0000000000}, {0xBFE6, 0xBBBD2D0000000000}},
         {{0xBFE7, 0xBBBD2D0000000000}, {0xBFFE, 0xFFFFFF0000000000}},
         {{0xBFFE, 0xFFFFFF0000000000}, {0x3FE4, 0xCCDE2C0000000000}},
         {{0xBFFE, 0xFFFFFF0000000000}, {0x3FEA, 0x8333770000000000}}},
        {{{0x3FFF, 0x8000000000000000}, {0xBFE6, 0xBBBD2F0000000000}},
         {{0xBFE7, 0xBBBD2F0000000000}, {0xBFFF, 0x8000000000000000}},
         {{0xBFFF, 0x8000000000000000}, {0x3FE4, 0xCCDE2E0000000000}},
         {{0xBFFF, 0x8000000000000000}, {0x3FEA, 0x8333790000000000}}},
        {{{0x3FFE, 0xFFFFFF0000000000}, {0xBFE6, 0xBBBD2D0000000000}},
         {{0xBFE7, 0xBBBD2D0000000000}, {0xBFFE, 0xFFFFFF0000000000}},
         {{0xBFFE, 0xFFFFFF0000000000}, {0x3FE4, 0xCCDE2C0000000000}},
         {{0xBFFE, 0xFFFFFF0000000000}, {0x3FEA, 0x8333770000000000}}},
    },
};

// The table's sine (which 0) or cosine (which 1) of angle under settings;
// false for an angle that is not one of the four.
inline bool Lookup(float angle, X87Settings settings, int which,
                   SoftExtended& value) {
  uint32_t bits;
  std::memcpy(&bits, &angle, sizeof bits);
  if (bits == 0) {
    value = which == 0 ? SoftFromInt32(0) : SoftFromInt32(1);
    return true;
  }
  const int precision = settings.dropped_bits == 0    ? 0
                        : settings.dropped_bits == 11 ? 1
                                                      : 2;
  const int rounding = static_cast<int>(settings.rounding);
  for (int i = 0; i < 4; ++i) {
    if (bits != kAngleBits[i]) continue;
    const Pattern& p = kTable[precision][rounding][i][which];
    value = SoftExtended::FromBits(p.sign_exponent, p.significand);
    return true;
  }
  return false;
}

}  // namespace starting_circle

struct SineAndCosine {
  ext sine, cosine;
};

#if VELKOR_PORTABLE_ARITHMETIC

inline SineAndCosine SineAndCosineOf(float angle) {
  SoftExtended sine, cosine;
  if (!starting_circle::Lookup(angle, ArithmeticSettings(), 0, sine) ||
      !starting_circle::Lookup(angle, ArithmeticSettings(), 1, cosine)) {
    return {0, 1};  // no other angle occurs
  }
  return {sine, cosine};
}

#else

#include <cmath>

inline SineAndCosine SineAndCosineOf(float angle) {
  const ext wide = angle;
  return {std::sin(wide), std::cos(wide)};
}

#endif
