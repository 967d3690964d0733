// Extended precision as the game's formulas use it: the x87 80-bit long
// double, rounded under the caller's own precision and rounding settings.
#pragma once

using ext = long double;

// A single widened to extended, out of the optimiser's sight. A sum of two
// singles rounded back to single is, under default settings, the same value
// as the plain single sum, so the compiler would form it with SSE, which
// rounds under its own settings rather than the caller's x87 ones.
inline ext Extended(float value) {
  ext wide = value;
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
  __asm__("" : "+t"(wide));
#endif
  return wide;
}

// The same value, loaded once and kept in an x87 register: an 80-bit
// constant load is microcoded and several times slower than the arithmetic,
// and the compiler would repeat it at every use. Loads are exact under any
// precision setting, so the results do not change.
inline ext InRegister(ext value) {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
  __asm__("" : "+t"(value));
#endif
  return value;
}
