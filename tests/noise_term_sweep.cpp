// Every seed under every x87 setting: the noise term as the step forms it
// (WithNoiseTerm's pick for the control word) against the formula as
// written, (0.5 - seed * 2^-32) * 0.01, bit for bit in all 80 bits; and both
// forms against each other wherever the step keeps the written one, to show
// why. A soak, not a test: run by scripts/noise-term-soak.sh (all 2^32 seeds
// under sixteen control words take minutes on a few cores).
//
// usage: noise_term_sweep [threads] [seeds, default 2^32]
// Prints one line per control word and exits 1 if the step's form ever
// differs from the written one.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "simulation/extended.h"
#include "testing/fpu_settings.h"

#if VELKOR_PORTABLE_ARITHMETIC
#error \
    "the sweep checks the x87 unit's forms: build it without the portable arithmetic"
#endif

namespace {

struct Bits80 {
  uint64_t significand;
  uint16_t sign_exponent;
  bool operator!=(const Bits80& o) const {
    return significand != o.significand || sign_exponent != o.sign_exponent;
  }
};

Bits80 BitsOf(long double value) {
  Bits80 b;
  std::memcpy(&b.significand, &value, 8);
  std::memcpy(&b.sign_exponent, reinterpret_cast<const char*>(&value) + 8, 2);
  return b;
}

// The sixteen words: precision field 0 (24 bits), 1 (reserved), 2 (53), 3
// (64) by the four rounding directions, every exception masked.
uint16_t ControlWord(int index) {
  return static_cast<uint16_t>(0x007F | ((index % 4) << 8) |
                               ((index / 4) << 10));
}

struct Tally {
  uint64_t step_differs = 0;    // the step's pick against the written form
  uint64_t scaled_differs = 0;  // the scaled form, wherever it is not picked
  uint64_t stored_differs = 0;  // of those, stored as 0 + term to single
  uint32_t first_step = 0, first_scaled = 0;
};

// The written form with every operation in sight of the compiler but none
// it may fold: the seed comes from memory.
VELKOR_ALWAYS_INLINE long double Written(uint32_t seed, long double half,
                                         long double hundredth) {
  return (half - static_cast<long double>(seed) * 0x1p-32L) * hundredth;
}

template <class Noise>
void Sweep(const Noise& noise, bool scaled_is_picked, uint64_t first,
           uint64_t last, Tally& t) {
  const long double half = InRegister(kHalf);
  const long double hundredth = InRegister(kHundredth);
  const NoiseScaled<false> scaled_up;
  const NoiseScaled<true> scaled_down;
  const bool down = (X87ControlWord() & 0x0C00u) == 0x0400u;
  for (uint64_t k = first; k < last; ++k) {
    const uint32_t seed = static_cast<uint32_t>(k);
    const long double want = Written(seed, half, hundredth);
    const long double got = noise.Term(seed, hundredth);
    if (BitsOf(got) != BitsOf(want)) {
      if (t.step_differs++ == 0) t.first_step = seed;
    }
    if (!scaled_is_picked) {
      const long double scaled = down ? scaled_down.Term(seed, hundredth)
                                      : scaled_up.Term(seed, hundredth);
      if (BitsOf(scaled) != BitsOf(want)) {
        if (t.scaled_differs++ == 0) t.first_scaled = seed;
        volatile float a = static_cast<float>(0.0L + scaled);
        volatile float b = static_cast<float>(0.0L + want);
        t.stored_differs += Bits(a) != Bits(b);
      }
    }
  }
}

void SweepUnder(uint16_t word, uint64_t first, uint64_t last, Tally& t) {
  const uint16_t saved = X87ControlWord();
  SetX87ControlWord(word);
  WithNoiseTerm<ext>([&](auto noise) {
    Sweep(noise, !std::is_same<decltype(noise), NoiseAsWritten>::value, first,
          last, t);
  });
  SetX87ControlWord(saved);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads =
      argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 4;
  const uint64_t seeds =
      argc > 2 ? std::strtoull(argv[2], nullptr, 0) : uint64_t(1) << 32;
  if (threads == 0 || seeds == 0 || seeds > (uint64_t(1) << 32)) {
    std::fprintf(stderr, "usage: %s [threads] [seeds]\n", argv[0]);
    return 2;
  }
  // Work in blocks taken in turn, so that threads that run slower on a busy
  // machine do less of it.
  constexpr uint64_t kBlock = uint64_t(1) << 24;
  const uint64_t blocks = (seeds + kBlock - 1) / kBlock;
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (int index = 0; index < 16; ++index) {
    const uint16_t word = ControlWord(index);
    std::atomic<uint64_t> next{0};
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
      pool.emplace_back([&, i] {
        for (uint64_t b; (b = next++) < blocks;) {
          const uint64_t first = b * kBlock;
          const uint64_t last = first + kBlock < seeds ? first + kBlock : seeds;
          Tally part;
          SweepUnder(word, first, last, part);
          Tally& t = tallies[i];
          if (part.step_differs != 0 && t.step_differs == 0)
            t.first_step = part.first_step;
          if (part.scaled_differs != 0 && t.scaled_differs == 0)
            t.first_scaled = part.first_scaled;
          t.step_differs += part.step_differs;
          t.scaled_differs += part.scaled_differs;
          t.stored_differs += part.stored_differs;
        }
      });
    }
    for (std::thread& t : pool) t.join();
    Tally all;
    all.first_step = all.first_scaled = 0xFFFFFFFFu;
    for (const Tally& t : tallies) {
      if (t.step_differs != 0 && t.first_step < all.first_step)
        all.first_step = t.first_step;
      if (t.scaled_differs != 0 && t.first_scaled < all.first_scaled)
        all.first_scaled = t.first_scaled;
      all.step_differs += t.step_differs;
      all.scaled_differs += t.scaled_differs;
      all.stored_differs += t.stored_differs;
    }
    static const char* const kPrecision[4] = {"24", "reserved", "53", "64"};
    static const char* const kRounding[4] = {"nearest", "down", "up",
                                             "toward zero"};
    std::printf(
        "control word 0x%04X (precision %s, %s): the step's form differs for "
        "%" PRIu64 " of %" PRIu64 " seeds",
        word, kPrecision[index % 4], kRounding[index / 4], all.step_differs,
        seeds);
    if (all.step_differs != 0) std::printf(" (first %u)", all.first_step);
    if (index % 4 == 0) {
      std::printf(
          "; kept as written, where the scaled form differs for %" PRIu64
          " (first %u), %" PRIu64 " of them as a stored single",
          all.scaled_differs, all.first_scaled, all.stored_differs);
    }
    std::printf("\n");
    std::fflush(stdout);
    ok = ok && all.step_differs == 0;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("%s in %.0f s\n", ok ? "equal" : "DIFFERENT", seconds);
  return ok ? 0 : 1;
}
