// The separator comes from the environment's LC_NUMERIC through a private
// locale object: the host program's own locale (setlocale) is neither read
// nor changed, so loading the module has no side effects on it.
#include <langinfo.h>
#include <locale.h>

#include <cstddef>
#include <cstring>

#include "display/number_text.h"

namespace {

// Room for any single UTF-8 character and a little more; longer texts are
// not a separator the score box can show.
constexpr size_t kMaxSeparatorBytes = 7;

// Constant-initialised, so a caller running before the constructor below
// still gets a usable separator.
char g_separator[kMaxSeparatorBytes + 1] = ".";

bool IsValidUtf8(const unsigned char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = text[i];
    size_t extra;
    unsigned int code;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (length - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char next = text[i + k];
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// Runs when the module is loaded; living in the same translation unit as
// DecimalSeparator() keeps it from being dropped by the linker.
__attribute__((constructor)) void ReadDecimalSeparator() {
  // Fails when the environment names a locale that is not installed; the
  // default "." then stays.
  const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", (locale_t)0);
  if (numeric == (locale_t)0) return;
  const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
  if (radix != nullptr) {
    const size_t length = std::strlen(radix);
    if (length > 0 && length <= kMaxSeparatorBytes &&
        IsValidUtf8(reinterpret_cast<const unsigned char*>(radix), length)) {
      std::memcpy(g_separator, radix, length + 1);
    }
  }
  freelocale(numeric);
}

}  // namespace

const char* DecimalSeparator() { return g_separator; }
