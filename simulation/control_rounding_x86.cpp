// Taking controls in x86-64 vectors: the scalar form's integer steps lane by
// lane (see RoundedControl), in SSE2, AVX2 or AVX-512, whichever is the
// widest the processor and the system have. Only integer instructions touch
// the values, so the MXCSR's exception masks and rounding mode play no part.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "simulation/control_rounding.h"

namespace {

// SSE2 shifts every lane by the same count: the lanes' shifts by 0..15 are
// made of shifts by 1, 2, 4 and 8, each kept where the count has that bit.
template <int kBit>
__attribute__((target("sse2"))) inline __m128i ShiftLeftWhereBit(
    __m128i value, __m128i count) {
  const __m128i bit = _mm_set1_epi32(kBit);
  const __m128i where = _mm_cmpeq_epi32(_mm_and_si128(count, bit), bit);
  const __m128i shifted = _mm_slli_epi32(value, kBit);
  return _mm_xor_si128(value,
                       _mm_and_si128(_mm_xor_si128(value, shifted), where));
}

__attribute__((target("sse2"))) inline __m128i TakeFour(__m128i bits,
                                                        __m128i kept) {
  const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
  const __m128i exponent =
      _mm_sub_epi32(_mm_srli_epi32(magnitude, 23), _mm_set1_epi32(126));
  const __m128i significand =
      _mm_or_si128(_mm_and_si128(magnitude, _mm_set1_epi32(0x7FFFFF)),
                   _mm_set1_epi32(0x800000));
  __m128i fixed = significand;
  fixed = ShiftLeftWhereBit<1>(fixed, exponent);
  fixed = ShiftLeftWhereBit<2>(fixed, exponent);
  fixed = ShiftLeftWhereBit<4>(fixed, exponent);
  fixed = ShiftLeftWhereBit<8>(fixed, exponent);
  fixed = _mm_and_si128(fixed, _mm_cmpgt_epi32(exponent, _mm_set1_epi32(-1)));
  const __m128i odd =
      _mm_and_si128(_mm_srli_epi32(fixed, 24), _mm_set1_epi32(1));
  const __m128i rounded = _mm_srli_epi32(
      _mm_add_epi32(_mm_add_epi32(fixed, _mm_set1_epi32(0x7FFFFF)), odd), 24);
  // bits <= 0x437F0000 unsigned, as a signed comparison with the sign bits
  // flipped; or -0.
  const __m128i flipped = _mm_xor_si128(bits, _mm_set1_epi32(INT32_MIN));
  const __m128i taken = _mm_or_si128(
      _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(0xC37F0001)),
                      flipped),
      _mm_cmpeq_epi32(bits, _mm_set1_epi32(INT32_MIN)));
  return _mm_xor_si128(kept,
                       _mm_and_si128(_mm_xor_si128(kept, rounded), taken));
}

__attribute__((target("sse2"))) void TakeSse2(const float* values,
                                              int32_t* kept, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i bits =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
    __m128i* const out = reinterpret_cast<__m128i*>(kept + i);
    _mm_storeu_si128(out, TakeFour(bits, _mm_loadu_si128(out)));
  }
  TakeEachControl(values + i, kept + i, count - i);
}

#if !defined(_WIN32)
// GCC cannot align the stack to 32 bytes on 64-bit Windows, where a spilled
// 256-bit register could then be stored misaligned: the Windows builds stop
// at SSE2.
#define VELKOR_WIDE_CONTROL_VECTORS 1

// AVX2 shifts each lane by its own count, and a count above 31 (a negative
// exponent read as unsigned) gives 0, as values below one half need.
__attribute__((target("avx2"))) void TakeAvx2(const float* values,
                                              int32_t* kept, size_t count) {
  const __m256i low31 = _mm256_set1_epi32(0x7FFFFFFF);
  const __m256i low23 = _mm256_set1_epi32(0x7FFFFF);
  const __m256i implicit = _mm256_set1_epi32(0x800000);
  const __m256i bias = _mm256_set1_epi32(126);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i largest = _mm256_set1_epi32(0x437F0000);
  const __m256i minus_zero = _mm256_set1_epi32(INT32_MIN);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i bits =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    __m256i* const out = reinterpret_cast<__m256i*>(kept + i);
    const __m256i magnitude = _mm256_and_si256(bits, low31);
    const __m256i exponent =
        _mm256_sub_epi32(_mm256_srli_epi32(magnitude, 23), bias);
    const __m256i significand =
        _mm256_or_si256(_mm256_and_si256(magnitude, low23), implicit);
    const __m256i fixed = _mm256_sllv_epi32(significand, exponent);
    const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(fixed, 24), one);
    const __m256i rounded = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_add_epi32(fixed, low23), odd), 24);
    const __m256i taken = _mm256_or_si256(
        _mm256_cmpeq_epi32(_mm256_min_epu32(bits, largest), bits),
        _mm256_cmpeq_epi32(bits, minus_zero));
    const __m256i old = _mm256_loadu_si256(out);
    _mm256_storeu_si256(
        out, _mm256_xor_si256(
                 old, _mm256_and_si256(_mm256_xor_si256(old, rounded), taken)));
  }
  TakeSse2(values + i, kept + i, count - i);
}

// GCC 12's AVX-512 intrinsics start from an undefined vector, which its
// -Wmaybe-uninitialized takes for an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// AVX-512 compares into masks and stores only the lanes taken; the last few
// values are loaded and stored under a mask too.
__attribute__((target("avx512f"))) void TakeAvx512(const float* values,
                                                   int32_t* kept,
                                                   size_t count) {
  const __m512i low31 = _mm512_set1_epi32(0x7FFFFFFF);
  const __m512i low23 = _mm512_set1_epi32(0x7FFFFF);
  const __m512i implicit = _mm512_set1_epi32(0x800000);
  const __m512i bias = _mm512_set1_epi32(126);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i largest = _mm512_set1_epi32(0x437F0000);
  const __m512i minus_zero = _mm512_set1_epi32(INT32_MIN);
  for (size_t i = 0; i < count; i += 16) {
    const size_t left = count - i;
    const __mmask16 lanes =
        left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1);
    const __m512i bits = _mm512_maskz_loadu_epi32(lanes, values + i);
    const __m512i magnitude = _mm512_and_si512(bits, low31);
    const __m512i exponent =
        _mm512_sub_epi32(_mm512_srli_epi32(magnitude, 23), bias);
    const __m512i significand =
        _mm512_or_si512(_mm512_and_si512(magnitude, low23), implicit);
    const __m512i fixed = _mm512_sllv_epi32(significand, exponent);
    const __m512i odd = _mm512_and_si512(_mm512_srli_epi32(fixed, 24), one);
    const __m512i rounded = _mm512_srli_epi32(
        _mm512_add_epi32(_mm512_add_epi32(fixed, low23), odd), 24);
    const __mmask16 taken =
        _mm512_mask_cmple_epu32_mask(lanes, bits, largest) |
        _mm512_mask_cmpeq_epi32_mask(lanes, bits, minus_zero);
    _mm512_mask_storeu_epi32(kept + i, taken, rounded);
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

using Take = void (*)(const float*, int32_t*, size_t);

Take TakeOf(ControlVectors form) {
  switch (form) {
#if defined(VELKOR_WIDE_CONTROL_VECTORS)
    case ControlVectors::kAvx512:
      return TakeAvx512;
    case ControlVectors::kAvx2:
      return TakeAvx2;
#endif
    case ControlVectors::kSse2:
      return TakeSse2;
    default:
      return TakeEachControl;
  }
}

}  // namespace

// The widest form there is, up to the one VELKOR_CONTROL_VECTORS names.
ControlVectors ChosenControlVectors() {
  static const ControlVectors chosen = [] {
    ControlVectors form = ControlVectors::kAvx512;
    if (const char* cap = std::getenv("VELKOR_CONTROL_VECTORS")) {
      if (std::strcmp(cap, "none") == 0) form = ControlVectors::kNone;
      if (std::strcmp(cap, "sse2") == 0) form = ControlVectors::kSse2;
      if (std::strcmp(cap, "avx2") == 0) form = ControlVectors::kAvx2;
    }
    while (!HasControlVectors(form)) {
      form = static_cast<ControlVectors>(static_cast<int>(form) - 1);
    }
    return form;
  }();
  return chosen;
}

bool HasControlVectors(ControlVectors form) {
  __builtin_cpu_init();
  switch (form) {
    case ControlVectors::kNone:
    case ControlVectors::kSse2:  // every x86-64 processor
      return true;
#if defined(VELKOR_WIDE_CONTROL_VECTORS)
    // Also tells whether the system saves the wider registers.
    case ControlVectors::kAvx2:
      return __builtin_cpu_supports("avx2");
    case ControlVectors::kAvx512:
      return __builtin_cpu_supports("avx512f");
#endif
    default:
      return false;
  }
}

void TakeControls(const float* values, int32_t* kept, size_t count) {
  static const Take chosen = TakeOf(ChosenControlVectors());
  chosen(values, kept, count);
}

void TakeControlsWith(ControlVectors form, const float* values, int32_t* kept,
                      size_t count) {
  TakeOf(form)(values, kept, count);
}
