// The portable extended arithmetic against the x87 unit, bit for bit, under
// each of the twelve precision and rounding settings. The operands favour
// what the game produces and the edges: singles of every class, small and
// large integers, the noise fractions k * 2^-32, the game's constants, and
// extended values with significands whose low bits sit next to a rounding
// tie at each precision.
//
// VELKOR_ARITHMETIC_CASES sets the cases per operation (10^7 by default) and
// VELKOR_ARITHMETIC_SEED the generator's start, for the soak outside CI:
//   VELKOR_ARITHMETIC_CASES=1000000000 tests/soft_extended_test
#include "simulation/soft_extended.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "simulation/starting_circle.h"
#include "testing/fpu_settings.h"

#if defined(__x86_64__) || defined(__i386__)

namespace {

#ifndef VELKOR_DEFAULT_ARITHMETIC_CASES
#define VELKOR_DEFAULT_ARITHMETIC_CASES 10000000
#endif

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10)
                                          : fallback;
}

const uint64_t kCases =
    EnvNumber("VELKOR_ARITHMETIC_CASES", VELKOR_DEFAULT_ARITHMETIC_CASES);
const uint64_t kSeed = EnvNumber("VELKOR_ARITHMETIC_SEED", 1);

// The twelve settings: precision 24, 53, 64 by four rounding directions.
uint16_t ControlWord(int setting) {
  static const uint16_t kPrecision[3] = {0x0000, 0x0200, 0x0300};
  return static_cast<uint16_t>(0x007F | kPrecision[setting % 3] |
                               ((setting / 3) << 10));
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15u + 1) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t state_;
};

long double FromPattern(uint16_t sign_exponent, uint64_t significand) {
  long double value = 0;
  std::memcpy(&value, &significand, 8);
  std::memcpy(reinterpret_cast<char*>(&value) + 8, &sign_exponent, 2);
  return value;
}
long double ToX87(SoftExtended x) {
  return FromPattern(x.SignExponentBits(), x.significand);
}
SoftExtended FromX87(long double value) {
  uint64_t significand;
  uint16_t sign_exponent;
  std::memcpy(&significand, &value, 8);
  std::memcpy(&sign_exponent, reinterpret_cast<const char*>(&value) + 8, 2);
  return SoftExtended::FromBits(sign_exponent, significand);
}
bool SameBits(long double a, long double b) {
  return std::memcmp(&a, &b, 10) == 0;
}
std::string Show(long double value) {
  const SoftExtended x = FromX87(value);
  char text[64];
  std::snprintf(text, sizeof text, "{0x%04X, 0x%016llX}", x.SignExponentBits(),
                static_cast<unsigned long long>(x.significand));
  return text;
}

// A significand with its integer bit: random, sparse, runs of ones and
// zeros, or with the bits below a precision's last next to a tie.
uint64_t Significand(Random& r) {
  const uint64_t top = uint64_t(1) << 63;
  switch (r.Below(6)) {
    case 0:
      return r.Next() | top;
    case 1: {  // a few bits set
      uint64_t s = top;
      for (uint32_t n = r.Below(4); n > 0; --n) s |= uint64_t(1) << r.Below(63);
      return s;
    }
    case 2: {  // ones from the top down to a random bit, then anything
      const int ones = 1 + static_cast<int>(r.Below(64));
      uint64_t s = ones == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> ones);
      if (r.Below(2)) s ^= uint64_t(1) << r.Below(64);
      return s | top;
    }
    case 3: {  // the dropped bits of 53-, 24- or 64-bit precision at a tie
      static const int kDropped[3] = {11, 40, 1};
      const int dropped = kDropped[r.Below(3)];
      uint64_t s = (r.Next() | top) & ~((uint64_t(1) << dropped) - 1);
      s |= uint64_t(1) << (dropped - 1);
      const uint32_t nudge = r.Below(3);
      if (nudge == 1) s += 1;
      if (nudge == 2) s -= 1;
      return s | top;
    }
    case 4:
      return top | (r.Next() & 0xFFFFFF0000000000u);  // a single's
    default:
      return top | (r.Next() & 0xFFFFFFFFFFFFF800u);  // a double's
  }
}

uint32_t FloatBits(Random& r) {
  const uint32_t sign = r.Below(2) << 31;
  switch (r.Below(8)) {
    case 0:
      return sign | (r.Next() & 0x7F7FFFFFu) % 0x7F800000u;  // any finite
    case 1:
      return sign | (static_cast<uint32_t>(r.Next()) & 0x7FFFFFu);  // denormal
    case 2:
      return sign | (0x7F7FFFFFu - r.Below(1 << 20));  // the largest
    case 3:
      return sign | r.Below(3);  // zeros and the smallest denormals
    case 4:
      return sign | (0x00800000u + r.Below(1 << 20) - (1 << 19));  // the edge
    default: {  // the game's range, 2^-34 .. 2^9
      const uint32_t exponent = 127 - 34 + r.Below(43);
      return sign | exponent << 23 |
             (static_cast<uint32_t>(Significand(r) >> 40) & 0x7FFFFFu);
    }
  }
}

float FloatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// An operand of any class the game produces, as both arithmetics hold it.
SoftExtended Operand(Random& r) {
  switch (r.Below(10)) {
    case 0:
    case 1:
    case 2:
      return SoftFromFloatBits(FloatBits(r));
    case 3: {
      const int32_t small = static_cast<int32_t>(r.Below(256)) - 128;
      return SoftFromInt32(r.Below(4) == 0 ? static_cast<int32_t>(r.Next())
                                           : small);
    }
    case 4:  // a noise fraction
      return SoftScaled(SoftFromUint32(static_cast<uint32_t>(r.Next())), -32);
    case 5: {
      static const long double kConstants[] = {0.01L, 0.1L, 0.5L, 1,  5,
                                               10,    20,   96,   100};
      SoftExtended c = FromX87(kConstants[r.Below(9)]);
      c.negative = r.Below(2) != 0;
      return c;
    }
    default: {  // a result: any significand, mostly in the game's range
      SoftExtended x;
      x.negative = r.Below(2) != 0;
      x.significand = Significand(r);
      x.exponent = r.Below(8) == 0 ? static_cast<int32_t>(r.Below(300)) - 170
                                   : static_cast<int32_t>(r.Below(50)) - 40;
      return x;
    }
  }
}

// A second operand near the first, so that sums cancel and ties come up.
SoftExtended Partner(Random& r, const SoftExtended& a) {
  if (r.Below(3) != 0 || a.significand == 0) return Operand(r);
  SoftExtended b = Operand(r);
  b.exponent = a.exponent - static_cast<int32_t>(r.Below(70));
  if (r.Below(4) == 0)
    b.significand = a.significand ^ (uint64_t(1) << r.Below(64));
  b.significand |= uint64_t(1) << 63;
  return b;
}

// Runs `check(random, settings)` kCases times, spread evenly over the
// twelve settings with the x87 switched to each; check returns false on a
// mismatch after describing it. Counts mismatches and shows the first few.
template <class Check>
void AgainstX87(const char* operation, const Check& check) {
  Random random(kSeed ^ std::hash<std::string>()(operation));
  uint64_t mismatches = 0;
  const uint16_t saved = X87ControlWord();
  for (int setting = 0; setting < 12; ++setting) {
    const uint16_t word = ControlWord(setting);
    const X87Settings settings = X87SettingsOf(word);
    const uint64_t cases = kCases / 12 + (uint64_t(setting) < kCases % 12);
    std::string failure;
    SetX87ControlWord(word);
    for (uint64_t i = 0; i < cases; ++i) {
      if (check(random, settings, failure)) continue;
      ++mismatches;
      if (mismatches <= 5) {
        SetX87ControlWord(saved);
        ADD_FAILURE() << operation << " under control word 0x" << std::hex
                      << word << ": " << failure;
        SetX87ControlWord(word);
      }
    }
  }
  SetX87ControlWord(saved);
  EXPECT_EQ(mismatches, 0u) << operation << ", " << kCases << " cases";
  ::testing::Test::RecordProperty("cases", std::to_string(kCases));
  ::testing::Test::RecordProperty("mismatches", std::to_string(mismatches));
}

// The x87's operations, on operands it cannot see through.
long double X87Add(long double a, long double b) {
  volatile long double x = a, y = b;
  return x + y;
}
long double X87Subtract(long double a, long double b) {
  volatile long double x = a, y = b;
  return x - y;
}
long double X87Multiply(long double a, long double b) {
  volatile long double x = a, y = b;
  return x * y;
}

template <class Soft, class Hard>
bool Binary(Random& r, X87Settings settings, std::string& failure, Soft soft,
            Hard hard) {
  const SoftExtended a = Operand(r);
  const SoftExtended b = Partner(r, a);
  const bool swap = r.Below(2) != 0;
  const SoftExtended& x = swap ? b : a;
  const SoftExtended& y = swap ? a : b;
  const long double want = hard(ToX87(x), ToX87(y));
  const long double got = ToX87(soft(x, y, settings));
  if (SameBits(got, want)) return true;
  failure = Show(ToX87(x)) + ", " + Show(ToX87(y)) + " gave " + Show(got) +
            ", the x87 " + Show(want);
  return false;
}

TEST(SoftExtendedAgainstX87, Add) {
  AgainstX87("add", [](Random& r, X87Settings s, std::string& f) {
    return Binary(r, s, f, SoftAdd, X87Add);
  });
}

TEST(SoftExtendedAgainstX87, Subtract) {
  AgainstX87("subtract", [](Random& r, X87Settings s, std::string& f) {
    return Binary(r, s, f, SoftSubtract, X87Subtract);
  });
}

TEST(SoftExtendedAgainstX87, Multiply) {
  AgainstX87("multiply", [](Random& r, X87Settings s, std::string& f) {
    return Binary(r, s, f, SoftMultiply, X87Multiply);
  });
}

// The store to single, of values from every class: far below the smallest
// denormal, through the denormals, across the largest single, and of
// products and sums as the game stores them.
TEST(SoftExtendedAgainstX87, StoreToFloat) {
  AgainstX87("store to float", [](Random& r, X87Settings s, std::string& f) {
    SoftExtended x = Operand(r);
    if (r.Below(3) == 0) {
      x.significand = Significand(r);
      x.exponent = static_cast<int32_t>(r.Below(60)) - 180 +
                   (r.Below(2) ? 0 : 300);  // -180..-121 or 120..179
    } else if (r.Below(3) == 0) {
      x = SoftMultiply(x, Operand(r), s);
    }
    volatile long double wide = ToX87(x);
    volatile float stored = static_cast<float>(wide);
    const uint32_t want = Bits(stored);
    const uint32_t got = SoftToFloatBits(x, s.rounding);
    if (got == want) return true;
    char text[64];
    std::snprintf(text, sizeof text, " gave 0x%08X, the x87 0x%08X", got, want);
    f = Show(ToX87(x)) + text;
    return false;
  });
}

// Loads of singles and int32 values, exact under any setting, the exact
// absolute value, and the noise fraction k * 2^-32 (a product, which
// precision control rounds).
TEST(SoftExtendedAgainstX87, Conversions) {
  AgainstX87("conversions", [](Random& r, X87Settings s, std::string& f) {
    const uint32_t bits =
        r.Below(2) ? FloatBits(r) : static_cast<uint32_t>(r.Next());
    volatile float single = FloatOf(bits);
    volatile int32_t signed_value = static_cast<int32_t>(bits);
    volatile uint32_t unsigned_value = bits;
    const long double want[] = {
        static_cast<long double>(single),
        static_cast<long double>(signed_value),
        static_cast<long double>(unsigned_value) * 0x1p-32L,
        std::fabs(static_cast<long double>(single)),
    };
    const SoftExtended got[] = {
        SoftFromFloatBits(bits),
        SoftFromInt32(static_cast<int32_t>(bits)),
        SoftMultiply(SoftFromUint32(bits), SoftScaled(SoftFromInt32(1), -32),
                     s),
        SoftAbs(SoftFromFloatBits(bits)),
    };
    for (int i = 0; i < 4; ++i) {
      const bool single_load = i == 0 || i == 3;
      if (single_load && !std::isfinite(want[i])) continue;  // none in the game
      if (SameBits(ToX87(got[i]), want[i])) continue;
      char text[32];
      std::snprintf(text, sizeof text, "0x%08X, conversion %d: ", bits, i);
      f = text + Show(ToX87(got[i])) + ", the x87 " + Show(want[i]);
      return false;
    }
    return true;
  });
}

TEST(SoftExtendedAgainstX87, Compare) {
  AgainstX87("compare", [](Random& r, X87Settings, std::string& f) {
    const SoftExtended a = Operand(r);
    SoftExtended b = r.Below(4) == 0 ? a : Partner(r, a);
    if (r.Below(8) == 0) b.negative = !b.negative;  // -0 against +0 too
    volatile long double x = ToX87(a), y = ToX87(b);
    const bool want_less = x < y, want_greater = y < x;
    if (SoftLess(a, b) == want_less && SoftLess(b, a) == want_greater)
      return true;
    f = Show(x) + " against " + Show(y);
    return false;
  });
}

// The sums the default settings take without the general way, there alone:
// addends 0 to 70 binades apart (the fast way ends at 62), cancelling to a
// few bits or to zero, and zeros of either sign.
TEST(SoftExtendedAgainstX87, AddUnderTheDefaults) {
  Random random(kSeed ^ 0xADD);
  const uint16_t saved = X87ControlWord();
  uint64_t mismatches = 0;
  SetX87ControlWord(kDefaultX87);
  for (uint64_t i = 0; i < kCases; ++i) {
    SoftExtended a = Operand(random);
    SoftExtended b = Operand(random);
    switch (random.Below(4)) {
      case 0:  // a chosen distance
        a.significand |= uint64_t(1) << 63;
        b.significand |= uint64_t(1) << 63;
        a.exponent = static_cast<int32_t>(random.Below(40)) - 20;
        b.exponent = a.exponent - static_cast<int32_t>(random.Below(71));
        break;
      case 1:  // nearly equal magnitudes
        b = a;
        b.negative = random.Below(2) != 0;
        if (b.significand != 0)
          b.significand ^= random.Next() >> random.Below(64);
        b.significand |= a.significand != 0 ? uint64_t(1) << 63 : 0;
        break;
      case 2:  // a zero
        b = SoftExtended();
        b.negative = random.Below(2) != 0;
        break;
      default:
        break;
    }
    if (random.Below(2) != 0) std::swap(a, b);
    const long double want = X87Add(ToX87(a), ToX87(b));
    const long double got = ToX87(SoftAdd(a, b, kDefaultX87Settings));
    if (SameBits(got, want)) continue;
    if (++mismatches <= 5) {
      SetX87ControlWord(saved);
      ADD_FAILURE() << Show(ToX87(a)) << " + " << Show(ToX87(b)) << " gave "
                    << Show(got) << ", the x87 " << Show(want);
      SetX87ControlWord(kDefaultX87);
    }
  }
  SetX87ControlWord(saved);
  EXPECT_EQ(mismatches, 0u) << kCases << " cases";
  ::testing::Test::RecordProperty("mismatches", std::to_string(mismatches));
}

// Sums and differences of two singles, as the positions, the collision
// distances and the total form them: singles of every class, and pairs 0 to
// 45 binades apart (the exact way ends at 39) that cancel or carry.
TEST(SoftExtendedAgainstX87, SumOfSingles) {
  AgainstX87("sum of singles", [](Random& r, X87Settings s, std::string& f) {
    uint32_t a = FloatBits(r), b = FloatBits(r);
    if (r.Below(2) != 0) {
      const uint32_t exponent = 100 + r.Below(60);
      a = (a & 0x807FFFFFu) | exponent << 23;
      b = (r.Below(4) == 0 ? a ^ r.Below(1 << 20) : b & 0x807FFFFFu) |
          (exponent - std::min(exponent - 1, r.Below(46))) << 23;
      if (r.Below(2) != 0) std::swap(a, b);
    }
    volatile float x = FloatOf(a), y = FloatOf(b);
    const long double want_sum = static_cast<long double>(x) + y;
    const long double want_difference = static_cast<long double>(x) - y;
    const long double got_sum = ToX87(SoftSumOfSingles(a, b, s));
    const long double got_difference =
        ToX87(SoftSumOfSingles(a, b ^ 0x80000000u, s));
    if (!std::isfinite(want_sum) || !std::isfinite(want_difference))
      return true;  // none in the game
    if (SameBits(got_sum, want_sum) &&
        SameBits(got_difference, want_difference))
      return true;
    char text[48];
    std::snprintf(text, sizeof text, "0x%08X and 0x%08X: ", a, b);
    f = text + Show(got_sum) + " and " + Show(got_difference) + ", the x87 " +
        Show(want_sum) + " and " + Show(want_difference);
    return false;
  });
}

// The velocity formula's products, (c - 128) * 0.01 for every control and
// (0.5 - s * 2^-32) * 0.01 for seeds at the edges (0, ties of 2^31, the
// largest, those that round at 24 bits) and at random, then the whole
// formula ((c - 128) * 0.01 + v) + (0.5 - s * 2^-32) * 0.01 stored to float,
// as the step forms it.
long double X87NoiseTerm(uint32_t seed) {
  volatile uint32_t k = seed;
  volatile long double half = 0.5L, hundredth = 0.01L, scale = 0x1p-32L;
  return (half - static_cast<long double>(k) * scale) * hundredth;
}

uint32_t Seed(Random& r) {
  switch (r.Below(4)) {
    case 0: {
      static const uint32_t kEdges[] = {0,          1,          0x7FFFFFFF,
                                        0x80000000, 0x80000001, 0xFFFFFFFF,
                                        0xFFFFFF80, 0xFFFFFF7F, 0x7FFFFF80};
      return kEdges[r.Below(9)];
    }
    case 1:  // next to a 24-bit rounding point of s or of 2^31 - s
      return (static_cast<uint32_t>(r.Next()) & ~0xFFu) |
             (0x80u + r.Below(3) - 1);
    default:
      return static_cast<uint32_t>(r.Next());
  }
}

TEST(SoftExtendedAgainstX87, ControlTimesHundredth) {
  const uint16_t saved = X87ControlWord();
  for (int setting = 0; setting < 12; ++setting) {
    const uint16_t word = ControlWord(setting);
    for (int32_t control = 0; control < 256; ++control) {
      SetX87ControlWord(word);
      volatile int32_t c = control - 128;
      volatile long double hundredth = 0.01L;
      const long double want = static_cast<long double>(c) * hundredth;
      SetX87ControlWord(saved);
      const long double got =
          ToX87(SoftControlTimesHundredth(control, X87SettingsOf(word)));
      EXPECT_TRUE(SameBits(got, want))
          << std::hex << word << ": control " << std::dec << control << " gave "
          << Show(got) << ", the x87 " << Show(want);
    }
  }
}

TEST(SoftExtendedAgainstX87, NoiseTerm) {
  AgainstX87("noise term", [](Random& r, X87Settings s, std::string& f) {
    const uint32_t seed = Seed(r);
    const long double want = X87NoiseTerm(seed);
    const long double got = ToX87(SoftNoiseTerm(seed, s));
    if (SameBits(got, want)) return true;
    f = "seed " + std::to_string(seed) + " gave " + Show(got) + ", the x87 " +
        Show(want);
    return false;
  });
}

TEST(SoftExtendedAgainstX87, VelocityFormula) {
  AgainstX87("velocity formula", [](Random& r, X87Settings s, std::string& f) {
    const int32_t control = static_cast<int32_t>(r.Below(256));
    const uint32_t velocity_bits = FloatBits(r);
    const uint32_t seed = Seed(r);
    volatile int32_t c = control - 128;
    volatile float v = FloatOf(velocity_bits);
    volatile long double hundredth = 0.01L;
    const long double product = static_cast<long double>(c) * hundredth;
    volatile float want_value =
        static_cast<float>((product + v) + X87NoiseTerm(seed));
    const uint32_t want = Bits(want_value);
    const SoftExtended sum =
        SoftAdd(SoftAdd(SoftControlTimesHundredth(control, s),
                        SoftFromFloatBits(velocity_bits), s),
                SoftNoiseTerm(seed, s), s);
    const uint32_t got = SoftToFloatBits(sum, s.rounding);
    if (got == want) return true;
    char text[96];
    std::snprintf(text, sizeof text,
                  "control %d, v 0x%08X, seed %u gave 0x%08X, the x87 0x%08X",
                  control, velocity_bits, seed, got, want);
    f = text;
    return false;
  });
}

// The edges by name, under every setting: zeros of both signs and exact
// cancellation, the largest singles overflowing, the smallest denormals.
TEST(SoftExtendedAgainstX87, NamedEdges) {
  const long double values[] = {0.0L,
                                -0.0L,
                                1,
                                -1,
                                0.5L,
                                0.01L,
                                0.1L,
                                0x1p-149L,
                                -0x1p-149L,
                                0x1p-150L,
                                0x1.8p-150L,
                                0x1p-126L,
                                0x1.fffffcp-127L,
                                0x1.fffffep127L,
                                -0x1.fffffep127L,
                                0x1.ffffffp127L,
                                0x1p128L,
                                0x1.000001p0L,
                                0x1.0000000000000801p0L,
                                0x1.00000000000008p0L,
                                0x1.fffffffffffffffep0L};
  const uint16_t saved = X87ControlWord();
  for (int setting = 0; setting < 12; ++setting) {
    const uint16_t word = ControlWord(setting);
    const X87Settings s = X87SettingsOf(word);
    for (long double a : values) {
      for (long double b : values) {
        SetX87ControlWord(word);
        const long double sum = X87Add(a, b), difference = X87Subtract(a, b),
                          product = X87Multiply(a, b);
        volatile long double wide = a;
        volatile float stored = static_cast<float>(wide);
        SetX87ControlWord(saved);
        const SoftExtended x = FromX87(a), y = FromX87(b);
        EXPECT_TRUE(SameBits(ToX87(SoftAdd(x, y, s)), sum))
            << std::hex << word << ": " << Show(a) << " + " << Show(b);
        EXPECT_TRUE(SameBits(ToX87(SoftSubtract(x, y, s)), difference))
            << std::hex << word << ": " << Show(a) << " - " << Show(b);
        EXPECT_TRUE(SameBits(ToX87(SoftMultiply(x, y, s)), product))
            << std::hex << word << ": " << Show(a) << " * " << Show(b);
        EXPECT_EQ(SoftToFloatBits(x, s.rounding), Bits(stored))
            << std::hex << word << ": " << Show(a);
      }
    }
  }
}

// The starting circle's table against the x87 build's own sinl and cosl
// under each setting.
TEST(SoftExtendedAgainstX87, StartingSinesAndCosines) {
  const float quarter_turn = 1.5707963705062866f;
  const float angles[] = {0, quarter_turn, FloatOf(0x40490FDB),
                          FloatOf(0x4096CBE4), FloatOf(0x4096CBE5)};
  const uint16_t saved = X87ControlWord();
  for (int setting = 0; setting < 12; ++setting) {
    const uint16_t word = ControlWord(setting);
    for (float angle : angles) {
      SetX87ControlWord(word);
      volatile long double wide = angle;
      const long double sine = std::sin(wide), cosine = std::cos(wide);
      SetX87ControlWord(saved);
      SoftExtended table_sine, table_cosine;
      ASSERT_TRUE(
          starting_circle::Lookup(angle, X87SettingsOf(word), 0, table_sine));
      ASSERT_TRUE(
          starting_circle::Lookup(angle, X87SettingsOf(word), 1, table_cosine));
      EXPECT_TRUE(SameBits(ToX87(table_sine), sine))
          << std::hex << word << ": sine of " << Bits(angle);
      EXPECT_TRUE(SameBits(ToX87(table_cosine), cosine))
          << std::hex << word << ": cosine of " << Bits(angle);
    }
  }
}

}  // namespace

#endif
