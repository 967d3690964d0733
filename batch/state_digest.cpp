/*
 * Hashes a game's fields as they come, without a buffer: the hasher offers the writer functions
 * PutGameFields calls, so it takes the same bytes in the same order as a saved state's fields,
 * without header.
 */
#include "batch/state_digest.h"

#include <cstring>

#include "batch/game_state.h"

namespace {

class Fnv1a {
 public:
  void U8(uint8_t byte) { hash_ = (hash_ ^ byte) * 1099511628211u; }
  void U32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      U8(static_cast<uint8_t>(value >> shift));
  }
  void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
  void F32(float value) {  // the bits: NaN payloads and signed zeros count
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    U32(bits);
  }
  uint64_t Hash() const { return hash_; }

 private:
  uint64_t hash_ = 14695981039346656037u;
};

}  // namespace

uint64_t StateDigest(const C_TELMARO& arena, const C_NOISE& noise) {
  Fnv1a h;
  PutGameFields(h, arena, noise);
  return h.Hash();
}
