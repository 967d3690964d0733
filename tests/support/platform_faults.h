// What the tests of the platform's faults (display_faults_test,
// font_faults_test, locale_faults_test) share: each scenario runs in a fresh
// process on the core, as a host that has just loaded the library, and looks
// at the score box of the picture it leaves.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "display/color.h"
#include "display/framebuffer.h"
#include "display/picture.h"

inline bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The score box's pixels, row by row.
inline std::vector<Color> ScoreBoxPixels(const Framebuffer& frame) {
  std::vector<Color> pixels;
  for (int y = kScoreBox.top; y < kScoreBox.bottom; ++y) {
    for (int x = kScoreBox.left; x < kScoreBox.right; ++x) {
      pixels.push_back(frame.At(x, y));
    }
  }
  return pixels;
}

inline bool InkInScoreBox(const Framebuffer& frame) {
  for (Color pixel : ScoreBoxPixels(frame)) {
    if (pixel != kWhite) return true;
  }
  return false;
}
