// The window's font lookup where the glyphs are baked into the library (the
// headless cross builds): there is no font system to ask, so the lookup
// names the baked face at once and starts no process.
#include <cstring>

#include "interface/font_lookup_linux.h"

struct FontLookup {};

FontLookup* StartFontLookup(const char* /*family*/) { return nullptr; }

bool FinishFontLookup(FontLookup* /*lookup*/, long long /*deadline*/,
                      char* file, size_t file_size, int* index) {
  static const char kBaked[] = "baked";
  if (file == nullptr || index == nullptr || file_size < sizeof kBaked) {
    return false;
  }
  std::memcpy(file, kBaked, sizeof kBaked);
  *index = 0;
  return true;
}
