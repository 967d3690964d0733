// The separator of the user's regional settings, read once when the module
// is loaded. The API hands it out as UTF-16; the score box wants UTF-8.
#include <windows.h>

#include <cstring>

#include "display/number_text.h"

namespace {

// LOCALE_SDECIMAL allows at most three characters; each can take three UTF-8
// bytes.
constexpr int kMaxSeparatorChars = 4;
constexpr int kMaxSeparatorBytes = 3 * 3 + 1;

// Constant-initialised, so a caller running before the constructor below
// still gets a usable separator.
char g_separator[kMaxSeparatorBytes] = ".";

// Runs when the module is loaded; living in the same translation unit as
// DecimalSeparator() keeps it from being dropped by the linker.
__attribute__((constructor)) void ReadDecimalSeparator() {
  wchar_t wide[kMaxSeparatorChars];
  // Both calls count the terminating NUL; 0 means failure.
  const int wide_length = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL,
                                         wide, kMaxSeparatorChars);
  if (wide_length <= 1) return;
  char utf8[kMaxSeparatorBytes];
  const int utf8_length = WideCharToMultiByte(
      CP_UTF8, 0, wide, -1, utf8, kMaxSeparatorBytes, nullptr, nullptr);
  if (utf8_length <= 1) return;
  std::memcpy(g_separator, utf8, static_cast<size_t>(utf8_length));
}

}  // namespace

const char* DecimalSeparator() { return g_separator; }
