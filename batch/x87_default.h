// The x87 unit as the batch engine computes on it: the default control word
// (64-bit precision, to nearest, every exception masked), whatever the caller
// set, so that every game gives the module's results under default settings
// on any thread. MXCSR is left alone: the game's arithmetic does not use it.
#pragma once

#include <cstdint>

constexpr uint16_t kDefaultX87ControlWord = 0x037F;

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))

// For a worker thread, once at its start.
inline void UseDefaultX87() {
  const uint16_t word = kDefaultX87ControlWord;
  __asm__ volatile("fldcw %0" : : "m"(word) : "memory");
}

// Holds the default control word on the calling thread while it lives, then
// gives back the caller's x87 environment as it was: control word and sticky
// flags, so that no flag raised here meets an exception the caller unmasked.
// Live only around calls of functions that are not inlined, where the x87
// register stack is empty.
class DefaultX87Scope {
 public:
  DefaultX87Scope() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word) : : "memory");
    changed_ = word != kDefaultX87ControlWord;
    if (!changed_) return;
    __asm__ volatile("fnstenv %0" : "=m"(environment_) : : "memory");
    UseDefaultX87();
  }
  ~DefaultX87Scope() {
    if (changed_)
      __asm__ volatile("fldenv %0" : : "m"(environment_) : "memory");
  }
  DefaultX87Scope(const DefaultX87Scope&) = delete;
  DefaultX87Scope& operator=(const DefaultX87Scope&) = delete;

 private:
  bool changed_;
  uint8_t environment_[28];  // fnstenv's protected-mode layout
};

#else  // no x87: the arithmetic has no such settings

inline void UseDefaultX87() {}
class DefaultX87Scope {
 public:
  DefaultX87Scope() {}  // user-provided: a scope is not an unused variable
};

#endif
