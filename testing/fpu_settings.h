// The bits of a single and the caller's floating-point settings (x87
// control word, MXCSR), for tests and the fuzz target that play the host.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

constexpr uint16_t kDefaultX87 = 0x037F;  // 64-bit precision, to nearest
constexpr uint32_t kDefaultMxcsr = 0x1F80;

// The memory clobbers keep the compiler from moving arithmetic across a
// switch of the settings.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kHasX87 = true;
inline void ClearX87Flags() { __asm__ volatile("fnclex" ::: "memory"); }
inline uint16_t X87StatusWord() {
  uint16_t word;
  __asm__ volatile("fnstsw %0" : "=m"(word) : : "memory");
  return word;
}
inline uint16_t X87ControlWord() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word) : : "memory");
  return word;
}
inline void SetX87ControlWord(uint16_t word) {
  __asm__ volatile("fldcw %0" : : "m"(word) : "memory");
}
inline uint32_t Mxcsr() {
  uint32_t word;
  __asm__ volatile("stmxcsr %0" : "=m"(word) : : "memory");
  return word;
}
inline void SetMxcsr(uint32_t word) {
  __asm__ volatile("ldmxcsr %0" : : "m"(word) : "memory");
}
#else  // no x87 or SSE: the settings stay at their defaults
constexpr bool kHasX87 = false;
inline void ClearX87Flags() {}
inline uint16_t X87StatusWord() { return 0; }
inline uint16_t X87ControlWord() { return kDefaultX87; }
inline void SetX87ControlWord(uint16_t) {}
inline uint32_t Mxcsr() { return kDefaultMxcsr; }
inline void SetMxcsr(uint32_t) {}
#endif
