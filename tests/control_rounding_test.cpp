// Taking controls, one at a time and in every vector form this processor
// has, against the plain form with a branch for each case.
// scripts/soak-controls.sh checks all 2^32 values.
#include "simulation/control_rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/fpu_settings.h"
#include "tests/support/control_reference.h"

namespace {

const char* Name(ControlVectors form) {
  switch (form) {
    case ControlVectors::kNone:
      return "none";
    case ControlVectors::kSse2:
      return "sse2";
    case ControlVectors::kAvx2:
      return "avx2";
    case ControlVectors::kAvx512:
      return "avx512";
  }
  return "?";
}

std::vector<ControlVectors> Forms() {
  std::vector<ControlVectors> forms;
  for (ControlVectors form : {ControlVectors::kNone, ControlVectors::kSse2,
                              ControlVectors::kAvx2, ControlVectors::kAvx512}) {
    if (HasControlVectors(form)) forms.push_back(form);
  }
  return forms;
}

// Every pattern where a step of the rounding or the test could go wrong:
// signs, zeros, denormals, the ends of the range and the ulps beside them,
// every integer and every tie in it, infinities, NaNs quiet and signalling,
// and values far out, whose exponents make shift counts out of range.
std::vector<uint32_t> EdgePatterns() {
  std::vector<uint32_t> bits = {
      0x00000000, 0x80000000, 0x00000001, 0x007FFFFF, 0x00800000, 0x80000001,
      0x807FFFFF, 0x80800000, 0x3EFFFFFF, 0x3F000000, 0x3F000001, 0x3F7FFFFF,
      0x437EFFFF, 0x437F0000, 0x437F0001, 0x437F8000, 0x437FFFFF, 0x43800000,
      0x43800001, 0x47000000, 0x477FFF80, 0x4B000000, 0x4B7FFFFF, 0x4F000000,
      0x4F800000, 0x5F000000, 0x7F7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
      0xFFC00000, 0x7F800001, 0x7FBFFFFF, 0xFF800001, 0xFFBFFFFF, 0x7FFFFFFF,
      0xFFFFFFFF, 0xBF000000, 0xBF800000, 0xC37F0000, 0xC37F0001, 0x3C000000,
      0x33800000};
  for (int n = 0; n <= 256; ++n) {
    for (float centre : {float(n), n + 0.5f}) {
      bits.push_back(Bits(centre));
      bits.push_back(Bits(centre) + 1);
      if (centre != 0) bits.push_back(Bits(centre) - 1);
      bits.push_back(Bits(-centre));
    }
  }
  return bits;
}

// Kept values that show whether a value was taken.
constexpr int32_t kKeptCases[] = {0, 1, 128, 255};

void ExpectAgreesWithReference(ControlVectors form,
                               const std::vector<uint32_t>& patterns) {
  std::vector<float> values;
  for (uint32_t b : patterns) values.push_back(FromBits(b));
  for (int32_t kept_before : kKeptCases) {
    std::vector<int32_t> kept(values.size(), kept_before);
    TakeControlsWith(form, values.data(), kept.data(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const int32_t want =
          control_reference::TakeControl(values[i], kept_before);
      ASSERT_EQ(kept[i], want)
          << Name(form) << ": bits " << std::hex << patterns[i] << ", kept "
          << std::dec << kept_before;
      ASSERT_EQ(TakeControl(values[i], kept_before), want)
          << "one at a time: bits " << std::hex << patterns[i];
    }
  }
}

TEST(TakeControls, EveryFormAgreesWithThePlainFormAtTheEdges) {
  const std::vector<uint32_t> patterns = EdgePatterns();
  for (ControlVectors form : Forms()) ExpectAgreesWithReference(form, patterns);
}

// The C library's rounding to nearest, ties to even, as a second reference:
// every value within a few steps of each integer and each half, and a spread
// of others across the whole range.
TEST(TakeControls, RoundsAsTheCLibraryDoesEverywhereInRange) {
  std::vector<float> values;
  for (int n = 0; n <= 255; ++n) {
    for (float centre : {float(n), n + 0.5f}) {
      float below = centre, above = centre;
      for (int step = 0; step < 4; ++step) {
        values.push_back(below);
        values.push_back(above);
        below = std::nextafter(below, -1.0f);
        above = std::nextafter(above, 256.0f);
      }
    }
  }
  for (uint32_t bits = 0; bits <= Bits(255.0f); bits += 9973) {
    values.push_back(FromBits(bits));
  }
  for (ControlVectors form : Forms()) {
    std::vector<int32_t> kept(values.size(), -1);
    TakeControlsWith(form, values.data(), kept.data(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (!control_reference::IsControl(values[i])) continue;
      ASSERT_EQ(kept[i], static_cast<int32_t>(std::nearbyint(values[i])))
          << Name(form) << ": " << values[i] << " (bits " << std::hex
          << Bits(values[i]) << ")";
    }
  }
  EXPECT_FALSE(control_reference::IsControl(std::nextafter(255.0f, 256.0f)));
  EXPECT_FALSE(control_reference::IsControl(FromBits(0x80000001)));
  EXPECT_TRUE(control_reference::IsControl(FromBits(0x00000001)));
}

// The vector forms' heads and tails: every count up to a few vectors, at
// every offset of a 64-byte line, touch exactly their own elements.
TEST(TakeControls, EveryCountAndOffsetTouchesOnlyItsOwnControls) {
  constexpr size_t kGuard = 20, kMaxCount = 70;
  std::vector<float> values(kGuard * 2 + kMaxCount + 16);
  uint32_t seed = 12345;
  for (float& v : values) {
    seed = seed * 134775813u + 1u;
    // Half of them in range, the others any bits at all.
    v = seed & 1 ? FromBits(seed % 0x437F0001) : FromBits(seed);
  }
  for (ControlVectors form : Forms()) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t count = 0; count <= kMaxCount; ++count) {
        std::vector<int32_t> kept(values.size(), -5);
        const size_t first = kGuard + offset;
        TakeControlsWith(form, values.data() + first, kept.data() + first,
                         count);
        for (size_t i = 0; i < values.size(); ++i) {
          const bool own = i >= first && i < first + count;
          const int32_t want =
              own ? control_reference::TakeControl(values[i], -5) : -5;
          ASSERT_EQ(kept[i], want) << Name(form) << ", offset " << offset
                                   << ", count " << count << ", index " << i;
        }
      }
    }
  }
}

// The caller's floating-point settings: with every exception unmasked and
// rounding toward zero (denormals as zeros for SSE) nothing traps and the
// results stay; with them masked, no exception flag is raised.
TEST(TakeControls, NeitherRaisesAnExceptionNorDependsOnTheRoundingMode) {
  if (!kHasX87) GTEST_SKIP() << "no x87 or SSE settings here";
  const std::vector<uint32_t> patterns = EdgePatterns();
  const uint16_t x87 = X87ControlWord();
  const uint32_t mxcsr = Mxcsr();
  const struct {
    uint16_t x87;
    uint32_t mxcsr;
  } settings[] = {
      {0x0C40, 0x6000},           // unmasked, toward zero, single precision
      {0x0840, 0x4000 | 0x8040},  // unmasked, upward, FTZ and DAZ
      {0x077F, 0x3F80},           // masked, downward
  };
  for (const auto& s : settings) {
    ClearX87Flags();
    SetMxcsr(s.mxcsr);
    SetX87ControlWord(s.x87);
    for (ControlVectors form : Forms()) {
      ExpectAgreesWithReference(form, patterns);
    }
    const uint32_t mxcsr_flags = Mxcsr() & 0x3F;
    const uint16_t x87_flags = X87StatusWord() & 0x3F;
    SetX87ControlWord(x87);
    SetMxcsr(mxcsr);
    EXPECT_EQ(mxcsr_flags, 0u) << std::hex << s.mxcsr;
    EXPECT_EQ(x87_flags, 0u) << std::hex << s.x87;
  }
}

}  // namespace
