// The window's icon: a drone seen from the side on a light grey tile, 32 by
// 32 pixels in the standard 16-colour palette, no transparent pixels.
#pragma once

#include <cstdint>

constexpr int kIconSize = 32;

// The standard 16-colour palette, 0x00RRGGBB, by index 0..15.
extern const uint32_t kIconPalette[16];

// Row by row from the top: each row 32 lower-case hexadecimal digits, one
// palette index per pixel.
extern const char* const kDroneIconRows[kIconSize];

// The palette index of the pixel in column x of row y, from the top left.
int DroneIconIndex(int x, int y);

// That pixel's colour, 0x00RRGGBB.
uint32_t DroneIconColor(int x, int y);
