#include <fontconfig/fontconfig.h>
#include <ft2build.h>

#include "display/glyph_font.h"
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

namespace {

// Where distributions put a Tahoma-compatible face outside the directories
// fontconfig scans.
constexpr const char* kAppFontFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
};

// Without a font the cell is that of the usual 11 px window font, and every
// glyph is blank but still advances the pen, so laid-out text keeps its
// width.
constexpr int kFallbackAscent = 11;
constexpr int kFallbackCellHeight = 13;
constexpr int kFallbackAdvance = 6;

bool FileExists(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

bool InAppFontSet(FcConfig* config, const char* path) {
  FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
  if (set == nullptr) return false;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
        std::strcmp(reinterpret_cast<const char*>(file), path) == 0) {
      return true;
    }
  }
  return false;
}

// Adds each file once per configuration: repeated Opens would otherwise pile
// duplicates into the application set.
void AddAppFonts(FcConfig* config) {
  for (const char* path : kAppFontFiles) {
    if (!InAppFontSet(config, path) && FileExists(path)) {
      FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path));
    }
  }
}

// The matched font's file and face index, or false.
bool MatchFontIn(FcConfig* config, const char* family, std::string* file,
                 int* index) {
  AddAppFonts(config);

  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  // Added literally rather than parsed, so a family name containing the
  // pattern syntax's punctuation is not misread.
  if (family != nullptr && family[0] != '\0') {
    FcPatternAddString(pattern, FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(family));
  }
  // A language of our own: the default one comes from the environment, and
  // fontconfig complains aloud about a name it cannot read. Our configuration
  // has no rules to substitute with, and substituting would read it too.
  const auto* english = reinterpret_cast<const FcChar8*>("en");
  FcPatternAddString(pattern, FC_LANG, english);
  FcPatternAddString(pattern, FC_NAMELANG, english);
  FcDefaultSubstitute(pattern);

  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;

  bool found = false;
  FcChar8* path = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    *file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) {
      *index = 0;
    }
    found = true;
  }
  FcPatternDestroy(match);
  return found;
}

// Fonts are matched in a configuration of our own, built at the first match
// and destroyed when the module is unloaded: fontconfig's process-wide one,
// which only FcFini frees, would be lost whole each time the module, and
// fontconfig with it, is unloaded; and the host's fonts stay as they were.
FcConfig* own_config = nullptr;

__attribute__((destructor)) void DestroyOwnConfig() {
  if (own_config != nullptr) FcConfigDestroy(own_config);
  own_config = nullptr;
}

// The system's font folders and cache, and nothing else: no configuration
// file is read (neither the system's nor FONTCONFIG_FILE's), so none that is
// broken makes fontconfig print, and the host's settings do not change which
// font the picture gets.
constexpr char kOwnConfiguration[] =
    "<fontconfig>"
    "<dir>/usr/share/fonts</dir>"
    "<dir>/usr/local/share/fonts</dir>"
    "<cachedir>/var/cache/fontconfig</cachedir>"
    "</fontconfig>";

FcConfig* LoadOwnConfiguration() {
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return nullptr;
  if (!FcConfigParseAndLoadFromMemory(
          config, reinterpret_cast<const FcChar8*>(kOwnConfiguration),
          FcFalse) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return nullptr;
  }
  return config;
}

bool MatchFont(const char* family, std::string* file, int* index) {
  if (own_config == nullptr) own_config = LoadOwnConfiguration();
  if (own_config == nullptr) return false;
  return MatchFontIn(own_config, family, file, index);
}

int RoundedScale(int units, int em_pixels, int units_per_em) {
  const long long num = 2LL * units * em_pixels + units_per_em;
  return static_cast<int>(num / (2LL * units_per_em));
}

uint8_t ScaleLevel(unsigned level, unsigned max_level) {
  return static_cast<uint8_t>((level * 255 + max_level / 2) / max_level);
}

// Copies a rendered bitmap into top-down, unpadded 0..255 coverage. A negative
// pitch means the rows are stored bottom-up from the buffer's start.
bool CopyCoverage(const FT_Bitmap& bitmap, GlyphFont::Glyph* glyph) {
  const int width = static_cast<int>(bitmap.width);
  const int height = static_cast<int>(bitmap.rows);
  if (width == 0 || height == 0 || bitmap.buffer == nullptr) return true;

  int bits = 0;  // per pixel, for the packed modes
  switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_MONO:
      bits = 1;
      break;
    case FT_PIXEL_MODE_GRAY2:
      bits = 2;
      break;
    case FT_PIXEL_MODE_GRAY4:
      bits = 4;
      break;
    case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_BGRA:
      break;
    default:
      return false;
  }

  const int pitch = bitmap.pitch;
  const unsigned char* top =
      pitch >= 0 ? bitmap.buffer : bitmap.buffer - pitch * (height - 1);
  glyph->width = width;
  glyph->height = height;
  glyph->coverage.assign(static_cast<size_t>(width) * height, 0);

  for (int y = 0; y < height; ++y) {
    const unsigned char* row = top + static_cast<ptrdiff_t>(y) * pitch;
    uint8_t* out = glyph->coverage.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      if (bits != 0) {
        const int bit = x * bits;
        const unsigned max_level = (1u << bits) - 1;
        const unsigned level =
            (row[bit >> 3] >> (8 - bits - (bit & 7))) & max_level;
        out[x] = ScaleLevel(level, max_level);
      } else if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
        out[x] = row[x * 4 + 3];  // colour glyphs: ink is the alpha
      } else if (bitmap.num_grays == 256 || bitmap.num_grays < 2) {
        out[x] = row[x];
      } else {
        out[x] = ScaleLevel(row[x], bitmap.num_grays - 1);
      }
    }
  }
  return true;
}

}  // namespace

struct GlyphFont::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int ascent = kFallbackAscent;
  int cell_height = kFallbackCellHeight;
  std::array<Glyph, 128> ascii;
  std::array<bool, 128> ascii_loaded{};
  std::unordered_map<char32_t, Glyph> others;  // node-based: references stay
  uint64_t without_memory = 0;
  uint64_t made = 0;
  ~Impl() { Close(); }

  void Close() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
    face = nullptr;
    library = nullptr;
    ascent = kFallbackAscent;
    cell_height = kFallbackCellHeight;
    ascii_loaded.fill(false);
    others.clear();
    without_memory = 0;
    made = 0;
  }

  // The classic screen cell comes from the Windows ascent and descent, which
  // for many fonts differ from the typographic ascender FreeType reports.
  void ComputeMetrics(int em_pixels) {
    const auto* os2 =
        static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version != 0xFFFF && face->units_per_EM > 0) {
      ascent = RoundedScale(os2->usWinAscent, em_pixels, face->units_per_EM);
      const int descent =
          RoundedScale(os2->usWinDescent, em_pixels, face->units_per_EM);
      cell_height = ascent + descent;
    } else {
      const FT_Size_Metrics& m = face->size->metrics;
      ascent = static_cast<int>((m.ascender + 32) >> 6);
      cell_height = ascent + static_cast<int>((-m.descender + 32) >> 6);
    }
  }

  // False where FreeType ran out of memory: that glyph is not kept.
  bool Render(char32_t codepoint, Glyph* out) const {
    Glyph& glyph = *out;
    glyph.advance = kFallbackAdvance;
    // A glyph that fails to load is drawn like one from no font at all.
    const FT_Error error = FT_Load_Char(face, codepoint, FT_LOAD_RENDER);
    if (error == FT_Err_Out_Of_Memory) return false;
    if (error != 0) return true;
    const FT_GlyphSlot slot = face->glyph;
    glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    if (!CopyCoverage(slot->bitmap, &glyph)) {
      glyph.width = glyph.height = 0;
      glyph.coverage.clear();
    }
    return true;
  }
};

namespace {

// Where memory runs out the text goes without glyphs: every failed
// allocation lands here, none leaves the library as an exception.
const GlyphFont::Glyph& Blank() {
  static const GlyphFont::Glyph blank = [] {
    GlyphFont::Glyph glyph;
    glyph.advance = kFallbackAdvance;
    return glyph;
  }();
  return blank;
}

}  // namespace

GlyphFont::GlyphFont() : impl_(new (std::nothrow) Impl) {}

GlyphFont::~GlyphFont() = default;

bool MatchFontFile(const char* family, std::string* file, int* index) {
  try {
    return MatchFont(family, file, index);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool GlyphFont::Open(const char* family, int em_pixels) {
  if (impl_ == nullptr) return false;
  impl_->Close();
  if (em_pixels <= 0) return false;
  try {
    std::string file;
    int index = 0;
    return MatchFont(family, &file, &index) &&
           OpenFace(file.c_str(), index, em_pixels);
  } catch (const std::bad_alloc&) {
    impl_->Close();
    return false;
  }
}

bool GlyphFont::OpenFile(const char* file, int index, int em_pixels) {
  if (impl_ == nullptr) return false;
  impl_->Close();
  if (em_pixels <= 0 || file == nullptr) return false;
  return OpenFace(file, index, em_pixels);
}

bool GlyphFont::OpenFace(const char* file, int index, int em_pixels) {
  if (FT_Init_FreeType(&impl_->library) != 0) {
    impl_->library = nullptr;
    return false;
  }
  if (FT_New_Face(impl_->library, file, index, &impl_->face) != 0) {
    impl_->face = nullptr;
    impl_->Close();
    return false;
  }
  if (FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(em_pixels)) !=
      0) {
    impl_->Close();
    return false;
  }
  impl_->ComputeMetrics(em_pixels);
  return true;
}

bool GlyphFont::IsOpen() const {
  return impl_ != nullptr && impl_->face != nullptr;
}

int GlyphFont::Ascent() const {
  return impl_ != nullptr ? impl_->ascent : kFallbackAscent;
}

int GlyphFont::CellHeight() const {
  return impl_ != nullptr ? impl_->cell_height : kFallbackCellHeight;
}

const GlyphFont::Glyph& GlyphFont::GlyphFor(char32_t codepoint) {
  if (impl_ == nullptr || impl_->face == nullptr) return Blank();
  Impl& impl = *impl_;
  const bool ascii = codepoint < impl.ascii.size();
  try {
    if (ascii && impl.ascii_loaded[codepoint]) return impl.ascii[codepoint];
    if (!ascii) {
      const auto it = impl.others.find(codepoint);
      if (it != impl.others.end()) return it->second;
    }
    Glyph glyph;
    if (impl.Render(codepoint, &glyph)) {
      ++impl.made;
      if (!ascii) {
        return impl.others.emplace(codepoint, std::move(glyph)).first->second;
      }
      impl.ascii[codepoint] = std::move(glyph);
      impl.ascii_loaded[codepoint] = true;
      return impl.ascii[codepoint];
    }
  } catch (const std::bad_alloc&) {
  }
  ++impl.without_memory;
  return Blank();  // asked for again next time
}

uint64_t GlyphFont::GlyphsWithoutMemory() const {
  return impl_ != nullptr ? impl_->without_memory : 0;
}

uint64_t GlyphFont::GlyphsMade() const {
  return impl_ != nullptr ? impl_->made : 0;
}
