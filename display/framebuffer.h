// The 800 by 800 picture the software canvas paints into and the window
// presents: rows top to bottom, 32-bit 0x00RRGGBB pixels.
#pragma once

#include <cstdint>

constexpr int kClientWidth = 800;
constexpr int kClientHeight = 800;

// Aligned to a cache line: with a row pitch of 50 lines every row starts on
// one, so fills store whole lines and no store straddles two.
struct alignas(64) Framebuffer {
  uint32_t pixels[kClientWidth * kClientHeight];

  uint32_t* Row(int y) { return pixels + y * kClientWidth; }
  uint32_t At(int x, int y) const { return pixels[y * kClientWidth + x]; }
};
