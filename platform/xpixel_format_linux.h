// Our 0x00RRGGBB pixels in the form a window's visual wants them: as they
// stand on the usual 24-bit TrueColor display, each channel scaled to the
// visual's bits on other TrueColor displays (10 bits a channel at depth 30),
// and on displays with a colour map (8-bit ones) the nearest colour that can
// be allocated, each colour asked for once.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

class XConnection;

class XPixelFormat {
 public:
  // For a window of that visual and depth with that colour map. False when
  // the server has no image format this code can write.
  bool Init(XConnection* connection, const xcb_visualtype_t& visual,
            uint8_t depth, xcb_colormap_t colormap);

  // Our pixels are the display's as they stand: no conversion needed.
  bool Direct() const { return direct_; }
  uint8_t Depth() const { return depth_; }
  // Bytes from one row of a converted image to the next.
  int Stride(int width) const;

  // The display's pixel for one colour; false when the server did not
  // answer.
  bool PixelFor(uint32_t color, uint32_t* pixel);
  // Converts width by height pixels into rows of Stride(width) bytes; false
  // when the server did not answer (asked for colours).
  bool Convert(const uint32_t* from, int width, int height, uint8_t* to);

 private:
  static constexpr int kTableSize = 4096;  // colours remembered, a power of 2
  static constexpr int kMapMax = 256;      // colour map entries looked at

  struct Entry {
    uint32_t key;  // colour + 1; 0: free
    uint32_t pixel;
  };

  uint32_t TruePixel(uint32_t color) const {
    return red_[color >> 16 & 0xFF] | green_[color >> 8 & 0xFF] |
           blue_[color & 0xFF];
  }
  Entry* Find(uint32_t color);
  // Allocates the colours listed, or takes the nearest the map holds.
  bool Allocate(const uint32_t* colors, int count);
  bool LoadColorMap();
  void Store(uint8_t* at, uint32_t pixel) const;

  XConnection* connection_ = nullptr;
  xcb_colormap_t colormap_ = 0;
  uint8_t depth_ = 0;
  int bits_per_pixel_ = 0;
  int scanline_pad_ = 32;
  bool msb_first_ = false;
  bool true_color_ = false;
  bool direct_ = false;
  uint32_t red_[256], green_[256], blue_[256];  // TrueColor: shifted channels
  Entry table_[kTableSize];                     // colour map: allocated
  int stored_ = 0;
  uint32_t map_[kMapMax];  // the colour map's entries, when one was full
  int map_size_ = 0;
};
