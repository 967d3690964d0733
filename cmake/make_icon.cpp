// Build tool, run on the build machine: writes the drone icon of
// platform/drone_icon.cpp as a .ico file for the Windows resource. One
// 32 by 32 image, 4 bits per pixel in the table's palette, and an AND mask of
// zeros, since the icon has no transparent pixels.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/drone_icon.h"

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(value & 0xFF);
  out.push_back((value >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.ico\n", argv[0]);
    return 2;
  }
  constexpr int kRowBytes = kIconSize / 2;      // two pixels a byte
  constexpr int kMaskRowBytes = kIconSize / 8;  // 32 bits, already aligned
  constexpr uint32_t kHeaderBytes = 40;
  constexpr uint32_t kImageBytes =
      kHeaderBytes + 16 * 4 + kRowBytes * kIconSize + kMaskRowBytes * kIconSize;
  constexpr uint32_t kImageOffset = 6 + 16;

  std::vector<uint8_t> ico;
  Put16(ico, 0);  // the file header: an icon with one image
  Put16(ico, 1);
  Put16(ico, 1);
  ico.push_back(kIconSize);  // its directory entry
  ico.push_back(kIconSize);
  ico.push_back(16);  // colours
  ico.push_back(0);
  Put16(ico, 1);  // planes
  Put16(ico, 4);  // bits per pixel
  Put32(ico, kImageBytes);
  Put32(ico, kImageOffset);

  // The image: a bitmap header whose height counts the colour rows and the
  // mask rows together.
  Put32(ico, kHeaderBytes);
  Put32(ico, kIconSize);
  Put32(ico, 2 * kIconSize);
  Put16(ico, 1);
  Put16(ico, 4);
  Put32(ico, 0);  // uncompressed
  Put32(ico, kImageBytes - kHeaderBytes - 16 * 4);
  for (int i = 0; i < 4; ++i) Put32(ico, 0);  // resolution, colours used
  for (uint32_t rgb : kIconPalette) {
    ico.push_back(rgb & 0xFF);  // blue, green, red, reserved
    ico.push_back((rgb >> 8) & 0xFF);
    ico.push_back((rgb >> 16) & 0xFF);
    ico.push_back(0);
  }
  // Rows bottom up; the left pixel of each pair in the high nibble.
  for (int y = kIconSize - 1; y >= 0; --y) {
    for (int x = 0; x < kIconSize; x += 2) {
      ico.push_back(static_cast<uint8_t>(DroneIconIndex(x, y) << 4 |
                                         DroneIconIndex(x + 1, y)));
    }
  }
  ico.insert(ico.end(), kMaskRowBytes * kIconSize, 0);
  if (ico.size() != kImageOffset + kImageBytes) return 1;

  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written =
      std::fwrite(ico.data(), 1, ico.size(), out) == ico.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
