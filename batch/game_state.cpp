/*
 * Turns a game into a checked block of bytes and back. Saving lays down magic, version and length,
 * lets PutGameFields write the fields, and ends with a digest of all the bytes before it. Loading
 * tests the header and digest first, then reads the fields in PutGameFields' order into copies,
 * which replace the game at the very end. A field added to PutGameFields must therefore be read
 * here at the same place, and kGameStateBytes must grow with it.
 */
#include "batch/game_state.h"

#include <cstring>

#include "batch/little_endian.h"

namespace {

constexpr uint8_t kMagic[4] = {'V', 'K', 'G', 'S'};
constexpr uint32_t kVersion = 1;
constexpr int32_t kDigestAt = kGameStateBytes - 8;

uint64_t Fnv1a(const uint8_t* bytes, int32_t size) {
  uint64_t hash = 14695981039346656037u;
  for (int32_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
  return hash;
}

using Writer = LittleEndianWriter;

// Has no bounds check: the caller must pass a buffer of kGameStateBytes, whose fields end just
// where the digest starts.
class Reader {
 public:
  explicit Reader(const uint8_t* bytes) : at_(bytes) {}
  uint8_t U8() { return *at_++; }
  uint32_t U32() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
      value |= static_cast<uint32_t>(*at_++) << shift;
    return value;
  }
  uint64_t U64() {
    // The low half is read in a statement of its own because C++ does not fix which operand of |
    // is evaluated first.
    const uint64_t low = U32();
    return low | static_cast<uint64_t>(U32()) << 32;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() {
    const uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const uint8_t* at_;
};

bool IsControlValue(int32_t value) { return value >= 0 && value <= 255; }

}  // namespace

void SaveGameState(const C_TELMARO& arena, const C_NOISE& noise,
                   uint8_t* bytes) {
  Writer out(bytes);
  for (const uint8_t m : kMagic) out.U8(m);
  out.U32(kVersion);
  out.U32(kGameStateBytes);
  PutGameFields(out, arena, noise);
  out.U64(Fnv1a(bytes, kDigestAt));
}

bool LoadGameState(const uint8_t* bytes, C_TELMARO& arena, C_NOISE& noise) {
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
  Reader in(bytes + sizeof kMagic);
  if (in.U32() != kVersion || in.U32() != kGameStateBytes) return false;
  if (Reader(bytes + kDigestAt).U64() != Fnv1a(bytes, kDigestAt)) return false;
  // Read into copies: a refused buffer leaves the game as it was.
  C_TELMARO loaded = arena;
  C_NOISE seed;
  loaded.Turn = in.I32();
  loaded.DrawMode = in.U8();
  loaded.Total = in.F32();
  // The floats, unlike the fields tested here and below, are taken with whatever bits they have,
  // NaN included.
  if (loaded.Turn < -1 || loaded.Turn > kLastTurn) return false;
  if (loaded.DrawMode != kDrawPicture && loaded.DrawMode != kCountOnly)
    return false;
  for (C_VELKOR& craft : loaded.Craft) {
    craft.State = in.U8();
    craft.X = in.F32(), craft.Y = in.F32(), craft.Z = in.F32();
    craft.VX = in.F32(), craft.VY = in.F32(), craft.VZ = in.F32();
    craft.PrevZ = in.F32();
    craft.CtrlX = in.I32(), craft.CtrlY = in.I32(), craft.CtrlZ = in.I32();
    craft.Points = in.F32();
    if (craft.State > Landed || !IsControlValue(craft.CtrlX) ||
        !IsControlValue(craft.CtrlY) || !IsControlValue(craft.CtrlZ))
      return false;
  }
  seed.NoiseSeed = in.U32();
  arena = loaded;
  noise = seed;
  return true;
}
