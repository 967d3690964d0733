// Taking control values: a value counts if it lies in 0..255 (NaN does not)
// and is then rounded to an integer, ties to even; otherwise the control
// keeps its value. Learners send random values, so the work has no branches
// to mispredict, and it runs on the values' bits alone: no floating-point
// operation touches them, so none can raise a trap that the caller unmasked
// (a NaN compared, a denormal loaded), and the caller's rounding mode does
// not matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The rounding in fixed point: a value v of 0.5..255 is v * 2^24 exactly in
// 32 bits (its 24-bit significand shifted left by its exponent plus one,
// 0..8), and adding 2^23 - 1 and the integer part's lowest bit carries into
// the integer part exactly when the rest is above one half, or one half with
// an odd integer part. Values below one half, zeros and denormals included,
// give 0.
inline int32_t RoundedControl(uint32_t bits) {
  const uint32_t magnitude = bits & 0x7FFFFFFF;
  const int32_t exponent = static_cast<int32_t>(magnitude >> 23) - 126;
  const uint32_t significand = (magnitude & 0x7FFFFF) | 0x800000;
  // Shifts by 0..8 for a value taken; other values get some other number,
  // never an undefined shift, and are not taken.
  const uint32_t at_least_half = 0u - static_cast<uint32_t>(exponent >= 0);
  const uint32_t fixed = (significand << (exponent & 15)) & at_least_half;
  return static_cast<int32_t>((fixed + 0x7FFFFF + ((fixed >> 24) & 1)) >> 24);
}

// All ones where the value's bits are those of a value in 0..255 (-0 too),
// zero otherwise.
inline uint32_t ControlTakenMask(uint32_t bits) {
  return 0u -
         static_cast<uint32_t>((bits <= 0x437F0000) | (bits == 0x80000000));
}

// The control that `kept` becomes when `value` is sent.
inline int32_t TakeControl(float value, int32_t kept) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t taken = ControlTakenMask(bits);
  const uint32_t old = static_cast<uint32_t>(kept);
  return static_cast<int32_t>(
      old ^ ((old ^ static_cast<uint32_t>(RoundedControl(bits))) & taken));
}

// kept[i] = TakeControl(values[i], kept[i]) for every i < count, one at a
// time.
inline void TakeEachControl(const float* values, int32_t* kept, size_t count) {
  for (size_t i = 0; i < count; ++i) kept[i] = TakeControl(values[i], kept[i]);
}

// The same in the widest vectors the processor has, chosen at the first
// call (where there are none, one at a time). The environment variable
// VELKOR_CONTROL_VECTORS (none, sse2, avx2, avx512), read then, caps the
// choice, so that a benchmark can compare them through the C API.
void TakeControls(const float* values, int32_t* kept, size_t count);

// The forms TakeControls chooses among, for the tests and the soak.
enum class ControlVectors { kNone, kSse2, kAvx2, kAvx512 };
// The form TakeControls uses.
ControlVectors ChosenControlVectors();
// Whether this build and processor have the form.
bool HasControlVectors(ControlVectors form);
// TakeControls in that form, which must be one HasControlVectors has.
void TakeControlsWith(ControlVectors form, const float* values, int32_t* kept,
                      size_t count);
