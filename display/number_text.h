// The texts of the score box.
#pragma once

#include <cstddef>
#include <cstdint>

// The decimal separator of the user's regional settings (UTF-8), read once
// when the module is loaded; "." when none can be read.
const char* DecimalSeparator();

// The single's exact value in general format with 15 significant digits:
// fixed notation for magnitudes from 0.0001 up to below 1e15 (after rounding),
// scientific ("9.99999974737875E-6") otherwise; trailing zeros dropped, the
// separator only when digits follow it. Writes at most out_size bytes
// including the terminating NUL and returns the length.
size_t FormatTotal(float value, const char* separator, char* out,
                   size_t out_size);

// Plain decimal digits, a "-" for negative values.
size_t FormatTurn(int32_t turn, char* out, size_t out_size);
