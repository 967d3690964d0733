// Faults of the locale: the score box shows the separator of a locale that
// can be read, and a point when its file is garbage, truncated, a directory
// or not there at all. Each case runs in a fresh copy of this binary, since
// the separator is read when the library is loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/canvas.h"
#include "display/color.h"
#include "display/framebuffer.h"
#include "display/glyph_font.h"
#include "display/picture.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "interface/window_queries.h"
#include "simulation/arena.h"
#include "tests/support/child_process.h"
#include "tests/support/output_capture.h"
#include "tests/support/platform_faults.h"
#include "velkor_dll.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLocaleReport = "LOCALE_FAULTS_REPORT";

// Paints the score box as the picture would for the given total text.
std::vector<Color> ScoreBoxWith(GlyphFont& font, const char* total) {
  auto frame = std::make_unique<Framebuffer>();
  TCanvas canvas(*frame, &font, GetSystemColor(SystemColor::WindowText));
  canvas.BrushColor = kWhite;
  const ScoreBoxLayout& box = kScoreBox;
  canvas.FillRect(box.left, box.top, box.right, box.bottom);
  canvas.TextOut(box.total_x, box.total_y, total);
  // The turn must read "0" here because the child draws before any turn is counted; another digit
  // would make both references differ from the real box.
  canvas.TextOut(box.turn_x, box.turn_y, "0");
  return ScoreBoxPixels(*frame);
}

// The child: which rendering of 12.5 its score box shows.
TEST(LocaleChild, DISABLED_Report) {
  // The DISABLED_ prefix keeps this out of ordinary runs, and the variable guards against a run
  // that includes disabled tests.
  const char* report = std::getenv(kLocaleReport);
  if (report == nullptr) GTEST_SKIP() << "only run by the tests below";
  unsetenv("DISPLAY");
  std::string output;
  {
    OutputCapture capture;
    M_BEGIN();
    // 12.5 is exact in a float, so the two renderings can differ only in the separator.
    Arena->Total = 12.5f;
    M_OTRIS(1);
    output = capture.Text();
  }
  const std::vector<Color> shown =
      ScoreBoxPixels(*NativeWindowFramebuffer(MainWindow->Window()));
  GlyphFont font;
  font.Open("Tahoma", 11);
  const std::vector<Color> comma = ScoreBoxWith(font, "12,5");
  const std::vector<Color> point = ScoreBoxWith(font, "12.5");
  // Equal references mean the font drew nothing that tells them apart. This is tested first, since
  // a matching box would otherwise be reported as "comma".
  const char* seen = comma == point   ? "blank"
                     : shown == comma ? "comma"
                     : shown == point ? "point"
                                      : "neither";
  std::ofstream(report) << seen << '\n' << output;
}

// Compiles de_DE.UTF-8 into dir once per test run; empty when it cannot.
const std::string& CompiledCommaLocale() {
  // Static like path, and built before it, so the compiled files outlast the call and serve the
  // later cases.
  static TempDir dir;
  static const std::string path =
      CompileCommaLocale(dir.path(), EnvironmentWithoutLocale(kLocaleReport));
  return path;
}

enum class Locale {
  Comma,
  GarbageFile,
  TruncatedFile,
  DirectoryNotFile,
  Unknown
};

struct LocaleCase {
  const char* name;
  Locale locale;
  const char* shows;
};

class LocaleFaults : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleFaults, TheScoreBoxShowsTheSeparatorThatCouldBeRead) {
  const LocaleCase& c = GetParam();
  TempDir locales;
  // The directory bears the name given in LC_ALL, because the C library looks for the locale under
  // LOCPATH by that name.
  const std::string own = locales.path() + "/de_DE.UTF-8";
  fs::create_directory(own);
  const std::string& compiled = CompiledCommaLocale();
  std::vector<std::string> settings = {"LOCPATH=" + locales.path(),
                                       "LC_ALL=de_DE.UTF-8"};
  switch (c.locale) {
    case Locale::Comma:
    case Locale::TruncatedFile:
      if (compiled.empty()) GTEST_SKIP() << "cannot compile de_DE.UTF-8";
      for (const auto& file : fs::directory_iterator(compiled)) {
        fs::copy(file.path(), own / file.path().filename(),
                 fs::copy_options::recursive);
      }
      if (c.locale == Locale::TruncatedFile) {
        // Only this case's copy is cut, so the shared compiled locale stays whole for the comma
        // case.
        fs::resize_file(own + "/LC_NUMERIC", 40);
      }
      break;
    case Locale::GarbageFile:
      std::ofstream(own + "/LC_NUMERIC") << std::string(200, '\x5a');
      break;
    case Locale::DirectoryNotFile:
      fs::create_directory(own + "/LC_NUMERIC");
      break;
    case Locale::Unknown:
      // Replaces both settings: without LOCPATH the name is looked up in the system's own locales.
      settings = {"LC_ALL=xx_NOWHERE.UTF-8"};
      break;
  }
  const std::string report = locales.path() + "/report";
  std::vector<std::string> env = EnvironmentWithoutLocale(kLocaleReport);
  env.insert(env.end(), settings.begin(), settings.end());
  // Without this variable the child would skip itself and still exit with 0; the empty word read
  // below would then fail the comparison.
  env.push_back(std::string(kLocaleReport) + "=" + report);
  EXPECT_EQ(RunThisBinary("LocaleChild.*", env), 0);
  std::ifstream in(report);
  std::string shows;
  std::getline(in, shows);
  std::stringstream rest;
  // If nothing follows the first line, this sets failbit on rest, but its string is still empty,
  // as expected below.
  rest << in.rdbuf();
  if (shows == "blank") GTEST_SKIP() << "no font to tell a comma from a point";
  EXPECT_EQ(shows, c.shows);
  EXPECT_EQ(rest.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleFaults,
    ::testing::Values(
        LocaleCase{"CommaLocale", Locale::Comma, "comma"},
        LocaleCase{"NumericFileOfGarbage", Locale::GarbageFile, "point"},
        LocaleCase{"NumericFileTruncated", Locale::TruncatedFile, "point"},
        LocaleCase{"DirectoryInPlaceOfTheFile", Locale::DirectoryNotFile,
                   "point"},
        LocaleCase{"UnknownLocaleName", Locale::Unknown, "point"}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) {
      // The names become part of the test names, so they must be unique and hold no spaces.
      return std::string(info.param.name);
    });

}  // namespace
