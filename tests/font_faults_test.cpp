// Faults of the fonts under a run: without a font the score box keeps its
// cells and shows no glyphs, whether the app's font or every font is hidden,
// fontconfig's configuration is empty, missing or malformed, or the language
// is garbage; a host that uses fontconfig itself keeps its configuration.
// Every scenario runs in a fresh process on the core, as a host that has just
// loaded the library.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/framebuffer.h"
#include "display/glyph_font.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "interface/window_queries.h"
#include "simulation/arena.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/output_capture.h"
#include "tests/support/platform_faults.h"
#include "velkor_batch.h"
#include "velkor_dll.h"

namespace {

constexpr const char* kAppFontDirectory = "/usr/share/wine/fonts";
constexpr const char* kAppFontFile = "/usr/share/wine/fonts/tahoma.ttf";

// Lays an empty directory over dir in a mount namespace of this process's
// own, so that the files in it are gone for this process alone.
bool HideDirectory(const char* dir) {
  if (!Exists(dir)) return true;
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", dir, "tmpfs", 0, nullptr) == 0;
}

enum class FontConfig { Usual, Empty, Missing, Malformed };
enum class Hidden { Nothing, AppFont, AllFonts };

struct FontCase {
  const char* name;
  FontConfig config;  // what FONTCONFIG_FILE names
  Hidden hidden;
  const char* lang;  // LANG and LC_ALL, or null to leave them
};

// Whether the score box holds anything but white, and what was printed.
struct FontRecord {
  int hidden = 0;
  int opened = 0;
  int ink = 0;
  int batch_renders = 0;  // the batch engine's render, which needs the font
  std::string output;
};

void RunFontScenario(const FontCase& c, const std::string& dir,
                     const std::string& report) {
  unsetenv("DISPLAY");
  FontRecord record;
  switch (c.config) {
    case FontConfig::Usual:
      break;
    case FontConfig::Empty:
      std::ofstream(dir + "/empty.conf") << "<fontconfig></fontconfig>\n";
      setenv("FONTCONFIG_FILE", (dir + "/empty.conf").c_str(), 1);
      break;
    case FontConfig::Missing:
      setenv("FONTCONFIG_FILE", (dir + "/missing.conf").c_str(), 1);
      break;
    case FontConfig::Malformed:
      std::ofstream(dir + "/broken.conf") << "<fontconfig><dir>\n";
      setenv("FONTCONFIG_FILE", (dir + "/broken.conf").c_str(), 1);
      break;
  }
  if (c.lang != nullptr) {
    setenv("LANG", c.lang, 1);
    setenv("LC_ALL", c.lang, 1);
  }
  record.hidden = c.hidden == Hidden::Nothing ||
                  (HideDirectory(kAppFontDirectory) &&
                   (c.hidden == Hidden::AppFont ||
                    (HideDirectory("/usr/share/fonts") &&
                     HideDirectory("/usr/local/share/fonts") &&
                     HideDirectory("/var/cache/fontconfig"))));
  {
    OutputCapture capture;
    M_BEGIN();
    Arena->Total = 12.5f;
    M_OTRIS(1);
    M_HOD();
    M_OTRIS(1);
    record.output = capture.Text();
  }
  GlyphFont probe;  // the same lookup the window made
  record.opened = probe.Open("Tahoma", 11);
  const Framebuffer* frame = NativeWindowFramebuffer(MainWindow->Window());
  record.ink = InkInScoreBox(*frame);
  VelkorBatch* batch = velkor_batch_create(1, 1);
  std::vector<uint8_t> rgb(kClientWidth * kClientHeight * 3, 7);
  const int32_t rendered = velkor_batch_render(batch, 0, rgb.data());
  record.batch_renders = rendered == 0;
  if (rendered != 0 && rgb != std::vector<uint8_t>(rgb.size(), 7)) {
    record.batch_renders = -1;  // refused, yet wrote
  }
  velkor_batch_destroy(batch);
  std::ofstream out(report);
  out << record.hidden << ' ' << record.opened << ' ' << record.ink << ' '
      << record.batch_renders << '\n'
      << record.output;
}

FontRecord RunFontCase(const FontCase& c) {
  TempDir dir;
  const std::string report = dir.path() + "/report";
  InFreshProcess([&] { RunFontScenario(c, dir.path(), report); });
  FontRecord record;
  std::ifstream in(report);
  in >> record.hidden >> record.opened >> record.ink >> record.batch_renders;
  in.get();
  std::stringstream rest;
  rest << in.rdbuf();
  record.output = rest.str();
  return record;
}

class FontFaults : public ::testing::TestWithParam<FontCase> {};

// The font is matched in a configuration of the library's own: the host's
// fontconfig settings and locale neither change the font nor make fontconfig
// print.
TEST_P(FontFaults, TheRunGoesOnAndTheScoreBoxShowsWhatTheFontAllows) {
  const FontCase& c = GetParam();
  const FontRecord record = RunFontCase(c);
  if (!record.hidden) GTEST_SKIP() << "cannot hide the font folders";
  const FontRecord usual =
      RunFontCase({"usual", FontConfig::Usual, c.hidden, nullptr});

  // Ink exactly where a font was found; glyphs are never made up.
  EXPECT_EQ(record.ink, record.opened);
  EXPECT_EQ(record.batch_renders, record.opened)
      << "the batch engine renders exactly where the font is found";
  EXPECT_EQ(record.opened, usual.opened) << "the environment chose the font";
  if (c.hidden == Hidden::AllFonts) {
    EXPECT_FALSE(record.opened);
  }
  if (c.hidden == Hidden::Nothing && Exists(kAppFontFile)) {
    EXPECT_TRUE(record.opened);
  }
  EXPECT_EQ(record.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FontFaults,
    ::testing::Values(
        FontCase{"UsualConfiguration", FontConfig::Usual, Hidden::Nothing,
                 nullptr},
        FontCase{"WithoutTheAppFont", FontConfig::Usual, Hidden::AppFont,
                 nullptr},
        FontCase{"NoFontAtAll", FontConfig::Usual, Hidden::AllFonts, nullptr},
        FontCase{"EmptyConfigurationFile", FontConfig::Empty, Hidden::Nothing,
                 nullptr},
        FontCase{"EmptyConfigurationFileAndNoFontAtAll", FontConfig::Empty,
                 Hidden::AllFonts, nullptr},
        FontCase{"ConfigurationFileMissing", FontConfig::Missing,
                 Hidden::AppFont, nullptr},
        FontCase{"ConfigurationFileMalformed", FontConfig::Malformed,
                 Hidden::AppFont, nullptr},
        FontCase{"GarbageLanguage", FontConfig::Usual, Hidden::Nothing,
                 "\x01\xff@@.=;,"},
        FontCase{"UnknownLanguage", FontConfig::Usual, Hidden::AppFont,
                 "xx_NOWHERE.UTF-8"},
        FontCase{"OverlongLanguage", FontConfig::Malformed, Hidden::Nothing,
                 "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh"
                 "ijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ.UTF-8"}),
    [](const ::testing::TestParamInfo<FontCase>& info) {
      return std::string(info.param.name);
    });

// A host that uses fontconfig itself keeps its configuration as it set it:
// the library matches its font in a configuration of its own, which it also
// frees, so that nothing of it is lost when the module is unloaded.
TEST(FontOfTheHost, TheHostsFontconfigConfigurationStaysAsItWas) {
  InFreshProcess([] {
    unsetenv("DISPLAY");
    FcConfig* host = FcConfigCreate();
    ASSERT_TRUE(FcConfigSetCurrent(host));
    M_BEGIN();
    ASSERT_TRUE(Begun);
    EXPECT_EQ(FcConfigGetCurrent(), host);
    FcFontSet* added = FcConfigGetFonts(host, FcSetApplication);
    EXPECT_TRUE(added == nullptr || added->nfont == 0);
    // The library's font is found all the same.
    GlyphFont probe;
    if (probe.Open("Tahoma", 11)) {
      Arena->Total = 12.5f;
      M_OTRIS(1);
      const Framebuffer* frame = NativeWindowFramebuffer(MainWindow->Window());
      EXPECT_TRUE(InkInScoreBox(*frame));
    }
  });
}

}  // namespace
