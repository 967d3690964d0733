// A picture as a binary PPM, to look at or to compare with another
// platform's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "display/framebuffer.h"

// False when the file cannot be written.
inline bool WritePpm(const Framebuffer& frame, const char* path) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  std::fprintf(out, "P6\n%d %d\n255\n", kClientWidth, kClientHeight);
  for (uint32_t pixel : frame.pixels) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                  static_cast<unsigned char>(pixel >> 8),
                                  static_cast<unsigned char>(pixel)};
    std::fwrite(rgb, 1, 3, out);
  }
  return std::fclose(out) == 0;
}
