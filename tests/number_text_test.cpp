#include "display/number_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/fpu_settings.h"
#include "tests/support/child_process.h"

namespace {

constexpr const char* kArabicSeparator = "\xD9\xAB";  // U+066B

std::string Total(float value, const char* separator = ".") {
  char text[64];
  const size_t length = FormatTotal(value, separator, text, sizeof text);
  EXPECT_EQ(length, std::strlen(text)) << "for " << text;
  return text;
}

std::string Turn(int32_t turn) {
  char text[16];
  const size_t length = FormatTurn(turn, text, sizeof text);
  EXPECT_EQ(length, std::strlen(text)) << "for " << text;
  return text;
}

std::string ReplaceAll(std::string text, const std::string& from,
                       const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct TotalCase {
  float value;
  const char* text;
};

// Expected texts come from the exact binary values, rounded by hand.
const TotalCase kTotalCases[] = {
    {0.0f, "0"},
    {-0.0f, "0"},
    {1.0f, "1"},
    {12.5f, "12.5"},
    {-2.75f, "-2.75"},
    {123456.0f, "123456"},
    {16777216.0f, "16777216"},
    {0.1f, "0.100000001490116"},
    {3.3f, "3.29999995231628"},
    {-0.3f, "-0.300000011920929"},
    // Around the lower switch: 0.0001f lies just below 1e-4.
    {0.0001f, "9.99999974737875E-5"},
    {0.00011f, "0.000110000000859145"},
    {0.00001f, "9.99999974737875E-6"},
    {-1e-10f, "-1.00000001335143E-10"},
    // Around the upper switch: 1e15f lies just below 1e15.
    {1e14f, "100000000376832"},
    {1e15f, "999999986991104"},
    {1e16f, "1.00000002725642E16"},
    {FLT_MAX, "3.40282346638529E38"},
    {-FLT_MAX, "-3.40282346638529E38"},
    {FLT_MIN, "1.17549435082229E-38"},
    {std::numeric_limits<float>::denorm_min(), "1.40129846432482E-45"},
    // Exactly halfway between two 15-digit decimals: ties go to even.
    {1000.000244140625f, "1000.00024414062"},
    {1000.000732421875f, "1000.00073242188"},
    {0.0000002384185791015625f, "2.38418579101562E-7"},
    {std::numeric_limits<float>::infinity(), "INF"},
    {-std::numeric_limits<float>::infinity(), "-INF"},
    {std::numeric_limits<float>::quiet_NaN(), "NAN"},
};

TEST(FormatTotal, KnownValues) {
  for (const TotalCase& c : kTotalCases) {
    EXPECT_EQ(Total(c.value), c.text)
        << "bits of value " << std::hexfloat << c.value;
  }
}

TEST(FormatTotal, SeparatorIsSubstituted) {
  for (const char* separator : {",", kArabicSeparator}) {
    for (const TotalCase& c : kTotalCases) {
      EXPECT_EQ(Total(c.value, separator), ReplaceAll(c.text, ".", separator))
          << std::hexfloat << c.value;
    }
  }
}

// The digits must not follow the caller's floating-point environment.
TEST(FormatTotal, IndependentOfRoundingMode) {
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const TotalCase& c : kTotalCases) {
      EXPECT_EQ(Total(c.value), c.text) << "rounding mode " << mode;
    }
  }
  std::fesetround(saved);
}

// Random bit patterns cover every binade, both signs and the subnormals;
// glibc's printf, which rounds the exact value, is the reference.
TEST(FormatTotal, RandomValuesRoundTripAt15Digits) {
  std::mt19937 random(20240611u);
  for (int i = 0; i < 200000; ++i) {
    // Every eighth pattern is forced subnormal, which plain uniform bits
    // would hit less than once per hundred.
    uint32_t bits = static_cast<uint32_t>(random());
    if (i % 8 == 0) bits &= 0x807FFFFFu;
    const float value = FromBits(bits);
    if (!std::isfinite(value)) continue;

    char reference[40];
    std::snprintf(reference, sizeof reference, "%.14e",
                  static_cast<double>(value));
    const double rounded = std::strtod(reference, nullptr);
    const int exponent = std::atoi(std::strchr(reference, 'e') + 1);

    const std::string text = Total(value);
    SCOPED_TRACE(text + " for " + reference);

    const size_t e = text.find('E');
    const bool scientific = e != std::string::npos;
    const bool fixed_expected = exponent >= -4 && exponent < 15;
    ASSERT_EQ(!scientific, fixed_expected);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), rounded);
    ASSERT_EQ(text[0] == '-', value < 0.0f);

    const std::string mantissa = scientific ? text.substr(0, e) : text;
    const size_t point = mantissa.find('.');
    if (point != std::string::npos) {
      ASSERT_LT(point + 1, mantissa.size());
      ASSERT_NE(mantissa.back(), '0');
    }
    const std::string unsigned_mantissa =
        mantissa[0] == '-' ? mantissa.substr(1) : mantissa;
    if (scientific) {
      ASSERT_TRUE(unsigned_mantissa[0] >= '1' && unsigned_mantissa[0] <= '9');
      ASSERT_TRUE(unsigned_mantissa.size() == 1 || unsigned_mantissa[1] == '.');
      const std::string exponent_text = text.substr(e + 1);
      const std::string digits =
          exponent_text[0] == '-' ? exponent_text.substr(1) : exponent_text;
      ASSERT_FALSE(digits.empty());
      ASSERT_NE(digits[0], '0');
      ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    } else if (std::fabs(rounded) < 1.0 && value != 0.0f) {
      ASSERT_EQ(unsigned_mantissa.rfind("0.", 0), 0u);
    }

    if (i % 16 == 0) {
      ASSERT_EQ(Total(value, kArabicSeparator),
                ReplaceAll(text, ".", kArabicSeparator));
    }
  }
}

// Every short buffer gets a NUL-terminated prefix of the full text, no byte
// past out_size, and never part of a multi-byte separator.
TEST(FormatTotal, ShortBuffersAreCutSafely) {
  const float values[] = {-1000.000244140625f, 0.00011f, -1e-10f, 12.5f};
  for (const char* separator : {".", kArabicSeparator}) {
    for (float value : values) {
      const std::string full = Total(value, separator);
      const size_t separator_at = full.find(separator);
      for (size_t out_size = 0; out_size <= full.size() + 1; ++out_size) {
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        const size_t length = FormatTotal(value, separator, buffer, out_size);
        SCOPED_TRACE(full + " into " + std::to_string(out_size));
        for (size_t i = out_size; i < sizeof buffer; ++i) {
          ASSERT_EQ(buffer[i], '#') << "written past out_size at " << i;
        }
        if (out_size == 0) {
          EXPECT_EQ(length, 0u);
          continue;
        }
        ASSERT_LT(length, out_size);
        ASSERT_EQ(buffer[length], '\0');
        EXPECT_EQ(full.compare(0, length, buffer), 0);
        // As much as fits, backing off to just before a separator that
        // would be split.
        size_t expected = std::min(full.size(), out_size - 1);
        if (separator_at != std::string::npos && expected > separator_at &&
            expected < separator_at + std::strlen(separator)) {
          expected = separator_at;
        }
        EXPECT_EQ(length, expected);
      }
    }
  }
  EXPECT_EQ(FormatTotal(1.5f, ".", nullptr, 0), 0u);
}

TEST(FormatTurn, Values) {
  const struct {
    int32_t turn;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {3000, "3000"},
      {-1, "-1"},
      {std::numeric_limits<int32_t>::min(), "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(Turn(c.turn), c.text);
}

TEST(FormatTurn, ShortBuffer) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(FormatTurn(3000, buffer, 3), 2u);
  EXPECT_STREQ(buffer, "30");
  EXPECT_EQ(buffer[3], '#');
  EXPECT_EQ(FormatTurn(3000, nullptr, 0), 0u);
}

// DecimalSeparator reads the environment when the module is loaded, so the
// interesting cases run in a fresh copy of this binary.

constexpr const char* kReportVariable = "NUMBER_TEXT_TEST_REPORT";

// The child side: the host switches its own locale to the environment's and
// then changes the environment; neither may matter any more.
TEST(DecimalSeparatorChild, DISABLED_Report) {
  const char* report = std::getenv(kReportVariable);
  if (report == nullptr) GTEST_SKIP() << "only run by the tests below";
  std::setlocale(LC_ALL, "");
  setenv("LC_ALL", "C", 1);
  std::ofstream out(report);
  out << DecimalSeparator() << '\n' << Total(12.5f) << '\n';
}

struct ChildReport {
  std::string separator;
  std::string total;
};

// Runs DecimalSeparatorChild in a copy of this binary under the given locale
// settings.
ChildReport RunChild(const std::vector<std::string>& locale_settings) {
  TempDir dir;
  EXPECT_FALSE(dir.path().empty());
  const std::string report = dir.path() + "/report";
  std::vector<std::string> env = EnvironmentWithoutLocale(kReportVariable);
  env.insert(env.end(), locale_settings.begin(), locale_settings.end());
  // glibc's newlocale never frees its copy of LOCPATH; under a sanitizer
  // build that would fail the child at exit.
  std::string asan_options = "ASAN_OPTIONS=detect_leaks=0";
  for (auto entry = env.begin(); entry != env.end(); ++entry) {
    if (entry->rfind("ASAN_OPTIONS=", 0) == 0) {
      asan_options = *entry + ":detect_leaks=0";
      env.erase(entry);
      break;
    }
  }
  env.push_back(asan_options);
  env.push_back(std::string(kReportVariable) + "=" + report);
  EXPECT_EQ(RunThisBinary("DecimalSeparatorChild.*", env), 0);
  ChildReport result;
  std::ifstream in(report);
  std::getline(in, result.separator);
  std::getline(in, result.total);
  return result;
}

TEST(DecimalSeparator, InThisEnvironment) {
  const std::string separator = DecimalSeparator();
  EXPECT_FALSE(separator.empty());
  EXPECT_LE(separator.size(), 7u);
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
    name = nullptr;
  }
  if (name == nullptr || std::strcmp(name, "C") == 0 ||
      std::strcmp(name, "POSIX") == 0) {
    EXPECT_EQ(separator, ".");
  }
}

// A locale that cannot be read leaves the point; the host's comma locale
// never leaks into the digits.
struct LocaleCase {
  const char* name;
  const char* locale;  // LC_ALL
  bool compiled_here;  // the comma locale, compiled for the test
  const char* separator;
};

class DecimalSeparatorLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(DecimalSeparatorLocale, IsReadWhenTheModuleIsLoaded) {
  const LocaleCase& c = GetParam();
  TempDir locales;
  ASSERT_FALSE(locales.path().empty());
  std::vector<std::string> settings = {std::string("LC_ALL=") + c.locale};
  if (c.compiled_here) {
    if (CompileCommaLocale(locales.path(),
                           EnvironmentWithoutLocale(kReportVariable))
            .empty()) {
      GTEST_SKIP() << "de_DE.UTF-8 cannot be compiled here";
    }
    settings.push_back("LOCPATH=" + locales.path());
  }
  const ChildReport report = RunChild(settings);
  EXPECT_EQ(report.separator, c.separator);
  EXPECT_EQ(report.total, "12.5");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalSeparatorLocale,
    ::testing::Values(LocaleCase{"CLocaleGivesPoint", "C", false, "."},
                      LocaleCase{"MissingLocaleGivesPoint", "xx_NOWHERE.UTF-8",
                                 false, "."},
                      LocaleCase{"CommaLocale", "de_DE.UTF-8", true, ","}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
