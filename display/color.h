// Colours as 0x00RRGGBB, the layout of the 32-bit framebuffer's pixels.
#pragma once

#include <cstdint>

using Color = uint32_t;

constexpr Color Rgb(uint32_t r, uint32_t g, uint32_t b) {
  return (r << 16) | (g << 8) | b;
}

constexpr Color kWhite = Rgb(255, 255, 255);
constexpr Color kRed = Rgb(255, 0, 0);
constexpr Color kYellow = Rgb(255, 255, 0);
constexpr Color kSilver = Rgb(192, 192, 192);
constexpr Color kBlack = Rgb(0, 0, 0);
constexpr Color kBlue = Rgb(0, 0, 255);

// The system colours the window and the picture use, from the platform's
// colour scheme where it has one.
enum class SystemColor { ButtonFace, WindowText, GradientInactiveCaption };
Color GetSystemColor(SystemColor which);
