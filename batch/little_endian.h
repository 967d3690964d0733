// Values written as bytes least significant first, whatever the processor,
// so that saved states and replay files are the same bytes everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(uint8_t* at) : at_(at) {}
  void U8(uint8_t value) { *at_++ = value; }
  void U32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      *at_++ = static_cast<uint8_t>(value >> shift);
  }
  void U64(uint64_t value) {
    U32(static_cast<uint32_t>(value));
    U32(static_cast<uint32_t>(value >> 32));
  }
  void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
  void F32(float value) {  // the bits, NaN payloads and signed zeros kept
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    U32(bits);
  }
  void Bytes(const void* data, size_t size) {
    std::memcpy(at_, data, size);
    at_ += size;
  }
  uint8_t* At() const { return at_; }

 private:
  uint8_t* at_;
};
