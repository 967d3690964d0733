/*
 * Turns 0x00RRGGBB colours into the pixel bytes an X image needs, by one of two routes that Init
 * picks from the visual. On TrueColor a pixel is three table lookups joined together, with no word
 * to the server. On other visuals it comes from a hash table of colours already allocated, and
 * Convert gathers the missing ones first so that their requests travel together. Init must have
 * succeeded before the rest is used, as the byte layout, the channel tables and the emptied hash
 * table come from it.
 */
#include "platform/xpixel_format_linux.h"

#include <cstdlib>
#include <cstring>

#include "platform/x_connection_linux.h"

namespace {

// Counts the zeros below the mask's lowest set bit: 0xFF00 gives 8. The test for 0 ends the loop
// on an empty mask, which gives 0.
int LowestBit(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The channel value v (0..255) on a channel of that mask, rounded.
void FillChannel(uint32_t mask, uint32_t* table) {
  const int shift = LowestBit(mask);
  const uint32_t max = mask >> shift;
  for (uint32_t v = 0; v < 256; ++v) {
    // Adding 127, about half of 255, makes the truncating division round. With mask 0xF800 (shift
    // 11, max 31), v = 128 gives 4095 / 255 = 16, stored as 0x8000.
    table[v] = ((v * max + 127) / 255) << shift;
  }
}

// Squared distance, at most 3 * 255 * 255 = 195075, so it fits easily and needs no root for
// comparing.
uint32_t Distance(uint32_t a, uint32_t b) {
  const int dr = int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF);
  const int dg = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF);
  const int db = int(a & 0xFF) - int(b & 0xFF);
  return uint32_t(dr * dr + dg * dg + db * db);
}

// The colour map's 16-bit channels to 0x00RRGGBB.
uint32_t FromChannels(uint16_t r, uint16_t g, uint16_t b) {
  return uint32_t(r >> 8) << 16 | uint32_t(g >> 8) << 8 | uint32_t(b >> 8);
}

}  // namespace

bool XPixelFormat::Init(XConnection* connection, const xcb_visualtype_t& visual,
                        uint8_t depth, xcb_colormap_t colormap) {
  connection_ = connection;
  colormap_ = colormap;
  depth_ = depth;
  const xcb_setup_t* setup = connection->Setup();
  msb_first_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  // Cleared first, so that a depth the server doesn't list fails the check below.
  bits_per_pixel_ = 0;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup);
       f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == depth) {
      bits_per_pixel_ = f.data->bits_per_pixel;
      scanline_pad_ = f.data->scanline_pad;
    }
  }
  if (bits_per_pixel_ != 8 && bits_per_pixel_ != 16 && bits_per_pixel_ != 24 &&
      bits_per_pixel_ != 32) {
    return false;
  }
  if (scanline_pad_ != 8 && scanline_pad_ != 16 && scanline_pad_ != 32) {
    return false;
  }
  true_color_ = visual._class == XCB_VISUAL_CLASS_TRUE_COLOR;
  // Direct needs the masks to match our channel positions and the bytes to go lowest first, as a
  // little-endian machine stores a uint32_t.
  direct_ = true_color_ && bits_per_pixel_ == 32 && !msb_first_ &&
            visual.red_mask == 0xFF0000 && visual.green_mask == 0xFF00 &&
            visual.blue_mask == 0xFF;
  if (true_color_) {
    FillChannel(visual.red_mask, red_);
    FillChannel(visual.green_mask, green_);
    FillChannel(visual.blue_mask, blue_);
  }
  // A zero key marks a free entry; pixels remembered from an earlier colour map would be wrong for
  // this one.
  std::memset(table_, 0, sizeof table_);
  stored_ = 0;
  map_size_ = 0;
  return true;
}

int XPixelFormat::Stride(int width) const {
  const int bits = width * bits_per_pixel_;
  // Rounds the row up to whole pad units, then to bytes: 5 pixels of 24 bits with a pad of 32 are
  // 120 bits, 4 units, 16 bytes.
  return (bits + scanline_pad_ - 1) / scanline_pad_ * scanline_pad_ / 8;
}

// Linear probing from the product's top 12 bits. Entries are never removed singly, so the first
// free one proves the colour absent; it is returned as the place to insert, and callers must
// compare the key.
XPixelFormat::Entry* XPixelFormat::Find(uint32_t color) {
  uint32_t at = (color * 2654435761u) >> 20;  // 12 bits
  for (int probe = 0; probe < kTableSize; ++probe) {
    Entry& entry = table_[(at + probe) & (kTableSize - 1)];
    if (entry.key == color + 1 || entry.key == 0) return &entry;
  }
  return nullptr;
}

bool XPixelFormat::LoadColorMap() {
  // A depth of 4 has 16 entries to ask for; from depth 8 up the arrays' 256 is the limit.
  const int size = depth_ >= 8 ? kMapMax : 1 << depth_;
  uint32_t pixels[kMapMax];
  for (int i = 0; i < size; ++i) pixels[i] = uint32_t(i);
  xcb_connection_t* c = connection_->Get();
  const xcb_query_colors_cookie_t cookie =
      xcb_query_colors(c, colormap_, uint32_t(size), pixels);
  void* reply = nullptr;
  if (!connection_->Await(cookie.sequence, &reply, nullptr)) return false;
  auto* colors = static_cast<xcb_query_colors_reply_t*>(reply);
  map_size_ = 0;
  if (colors != nullptr) {
    const xcb_rgb_t* rgb = xcb_query_colors_colors(colors);
    const int count = xcb_query_colors_colors_length(colors);
    for (int i = 0; i < count && i < size; ++i) {
      // Pixels were asked for as 0, 1, 2 and so on, so an index in map_ is itself the pixel value,
      // which Allocate relies on.
      map_[map_size_++] = FromChannels(rgb[i].red, rgb[i].green, rgb[i].blue);
    }
  }
  std::free(reply);
  return true;
}

// Sends a whole batch before awaiting its first reply, so a batch waits for about one round trip
// instead of one per colour: 600 colours go as 256, 256 and 88.
bool XPixelFormat::Allocate(const uint32_t* colors, int count) {
  constexpr int kBatch = 256;
  xcb_connection_t* c = connection_->Get();
  for (int first = 0; first < count; first += kBatch) {
    const int n = count - first < kBatch ? count - first : kBatch;
    unsigned int sequences[kBatch];
    for (int i = 0; i < n; ++i) {
      const uint32_t color = colors[first + i];
      // Multiplying by 257 repeats the byte, spreading 0..255 over the full 16 bits: 0x80 becomes
      // 0x8080 and 0xFF becomes 0xFFFF.
      sequences[i] =
          xcb_alloc_color(c, colormap_, uint16_t((color >> 16 & 0xFF) * 257),
                          uint16_t((color >> 8 & 0xFF) * 257),
                          uint16_t((color & 0xFF) * 257))
              .sequence;
    }
    // The map is read at most once per batch, however many of its colours are refused.
    bool map_loaded = false;
    for (int i = 0; i < n; ++i) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (!connection_->Await(sequences[i], &reply, &error)) return false;
      const uint32_t color = colors[first + i];
      uint32_t pixel = 0;
      if (reply != nullptr) {
        pixel = static_cast<xcb_alloc_color_reply_t*>(reply)->pixel;
      } else {
        // The map is full: the nearest colour it holds.
        if (!map_loaded && !LoadColorMap()) {
          std::free(error);
          return false;
        }
        map_loaded = true;
        uint32_t best = ~0u;
        for (int p = 0; p < map_size_; ++p) {
          const uint32_t d = Distance(map_[p], color);
          // Strictly less, so the lowest pixel wins a tie; an empty map leaves pixel 0.
          if (d < best) {
            best = d;
            pixel = uint32_t(p);
          }
        }
      }
      std::free(reply);
      std::free(error);
      Entry* entry = Find(color);
      // Filling stops at half, 2048 entries, which keeps probes short and guarantees Find a free
      // entry to stop at.
      if (entry != nullptr && entry->key == 0 && stored_ < kTableSize / 2) {
        entry->key = color + 1;
        entry->pixel = pixel;
        ++stored_;
      } else if (entry != nullptr && entry->key == color + 1) {
        entry->pixel = pixel;
      }
    }
  }
  return true;
}

bool XPixelFormat::PixelFor(uint32_t color, uint32_t* pixel) {
  // Without the top byte, colour + 1 cannot wrap to 0, the key of a free entry.
  color &= 0xFFFFFF;
  if (true_color_) {
    *pixel = TruePixel(color);
    return true;
  }
  Entry* entry = Find(color);
  if (entry == nullptr || entry->key != color + 1) {
    if (!Allocate(&color, 1)) return false;
    entry = Find(color);
  }
  *pixel = entry != nullptr && entry->key == color + 1 ? entry->pixel : 0;
  return true;
}

// Writes byte by byte, so neither the host's byte order nor alignment matters. At 24 bits,
// 0x123456 is stored as 12 34 56 when the high byte goes first, otherwise as 56 34 12.
void XPixelFormat::Store(uint8_t* at, uint32_t pixel) const {
  switch (bits_per_pixel_) {
    case 8:
      at[0] = uint8_t(pixel);
      break;
    case 16:
      if (msb_first_) {
        at[0] = uint8_t(pixel >> 8);
        at[1] = uint8_t(pixel);
      } else {
        at[0] = uint8_t(pixel);
        at[1] = uint8_t(pixel >> 8);
      }
      break;
    case 24:
      for (int i = 0; i < 3; ++i) {
        at[msb_first_ ? 2 - i : i] = uint8_t(pixel >> (8 * i));
      }
      break;
    default:
      for (int i = 0; i < 4; ++i) {
        at[msb_first_ ? 3 - i : i] = uint8_t(pixel >> (8 * i));
      }
      break;
  }
}

bool XPixelFormat::Convert(const uint32_t* from, int width, int height,
                           uint8_t* to) {
  const int stride = Stride(width);
  const int bytes = bits_per_pixel_ / 8;
  const long count = long(width) * height;
  if (!true_color_) {
    // First every colour not asked for yet, all in one round trip.
    constexpr int kPending = 1024;
    uint32_t pending[kPending];
    int n = 0;
    // No masked colour equals ~0u, so the first pixel is always looked up; after it, runs of one
    // colour cost a single comparison.
    uint32_t last = ~0u;
    for (long i = 0; i < count; ++i) {
      const uint32_t color = from[i] & 0xFFFFFF;
      if (color == last) continue;
      last = color;
      const Entry* entry = Find(color);
      if (entry != nullptr && entry->key == color + 1) continue;
      bool listed = false;
      for (int k = 0; k < n && !listed; ++k) listed = pending[k] == color;
      if (!listed && n < kPending) pending[n++] = color;
    }
    if (n > 0 && !Allocate(pending, n)) return false;
  }
  uint32_t last_color = ~0u, last_pixel = 0;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = from + long(y) * width;
    // Each row starts a full stride after the last, so the buffer needs height * stride bytes;
    // padding bytes are left as they were.
    uint8_t* out = to + long(y) * stride;
    for (int x = 0; x < width; ++x, out += bytes) {
      const uint32_t color = row[x] & 0xFFFFFF;
      if (color != last_color) {
        last_color = color;
        if (true_color_) {
          last_pixel = TruePixel(color);
        } else {
          const Entry* entry = Find(color);
          last_pixel =
              entry != nullptr && entry->key == color + 1 ? entry->pixel : 0;
        }
      }
      Store(out, last_pixel);
    }
  }
  return true;
}
