// Long scripts of play for the batch engine's exactness tests: per turn the
// steps, every game's controls and the resets, all worked out from a counter
// hash, so that a forked child playing one game through the module makes
// exactly the calls the batch made for it. Controls come from what the game
// shows, so the drones chase targets, meet, fall and cross the window, and
// now and then a control value is one the module ignores.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "simulation/arena.h"
#include "simulation/noise.h"

constexpr int kObservation = 26;  // per game, as velkor_batch_observe gives

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline uint64_t Hash(uint64_t a, uint64_t b, uint64_t c = 0, uint64_t d = 0) {
  return Mix(Mix(Mix(Mix(a) ^ b) ^ c) ^ d);
}

struct BatchScript {
  uint64_t key;          // the case's own hash key
  int32_t turns;         // long enough for a game without resets to end its run
  int32_t reset_all_at;  // every game starts afresh here, with seed 0

  // M_HOD calls in the turn; -1 stands for a bad step count (no step).
  int32_t Steps(int32_t turn) const {
    const uint64_t h = Hash(key, 1, turn);
    return h % 29 == 0 ? -1 : static_cast<int32_t>(h % 4);
  }

  // Whether game `game` starts afresh at the turn, and with which seed.
  // Even games never do before reset_all_at, so they see their run end.
  bool ResetsAt(int32_t game, int32_t turn, uint32_t* seed) const {
    if (turn == reset_all_at) {
      *seed = 0;
      return true;
    }
    if (game % 2 == 0 || turn == 0) return false;
    const uint64_t h = Hash(key, 2, game, turn);
    if (h % 1300 != 0) return false;
    *seed = (h >> 20) % 3 == 0 ? 0u : static_cast<uint32_t>(h >> 32);
    return true;
  }

  // The twelve control values of the turn from what the game shows.
  void Controls(int32_t game, int32_t turn, const float* shown,
                float* controls) const {
    const uint64_t phase = turn / 60;
    const uint64_t style = Hash(key, 3, game, phase) % 3;
    for (int s = 0; s < 4; ++s) {
      const float* at = shown + 6 * s;
      float* c = controls + 3 * s;
      const uint64_t h = Hash(key, 4, game, turn * 4 + s);
      if (style == 0) {  // anywhere: walls, ceiling, falls
        for (int a = 0; a < 3; ++a) c[a] = ((h >> (9 * a)) % 512) * 0.5f;
      } else if (style == 1) {  // to a target near the window: crossings
        const uint64_t t = Hash(key, 5, game, phase * 4 + s);
        const float to_x = static_cast<float>(t % 61) - 30;
        const float to_y = static_cast<float>((t >> 8) % 61) - 30;
        const float to_z = static_cast<float>((t >> 16) % 41) - 20;
        c[0] = Towards(to_x, at[0], at[3] + 0.1f);
        c[1] = Towards(to_y, at[1], at[4] + 0.1f);
        c[2] = Towards(to_z, at[2], at[5]);
      } else {  // hovering about neutral
        for (int a = 0; a < 3; ++a) c[a] = 126 + ((h >> (9 * a)) % 9) * 0.5f;
      }
      for (int a = 0; a < 3; ++a) {
        const uint64_t bad = Hash(key, 6, game, (turn * 4 + s) * 3 + a);
        if (bad % 23 == 0) c[a] = Unusual(bad >> 8);
      }
    }
  }

  static float Towards(float to, float at, float speed) {
    const float c = 128 + 100 * (0.05f * (to - at) - 0.5f * speed);
    return c < 0 ? 0 : c > 255 ? 255 : c;
  }

  // Values M_UPR ignores or takes only just, and ties.
  static float Unusual(uint64_t h) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity(),
                            -0.0f,
                            -1e-3f,
                            255.0001f,
                            1e30f,
                            127.5f,
                            128.5f,
                            254.5f,
                            0.5f,
                            255};
    return values[h % (sizeof values / sizeof values[0])];
  }
};

// A host of the game's own classes, seeded as the test likes: what a module
// just loaded and begun holds, with the noise starting at `seed`, and the
// exports' reads.
class SeedableHost {
 public:
  explicit SeedableHost(uint32_t seed = 0) { noise_.NoiseSeed = seed; }

  void Steer(const float* controls) {
    for (int32_t slot = 1; slot <= kSlotCount; ++slot, controls += 3) {
      arena_.SetControls(slot, controls[0], controls[1], controls[2]);
    }
  }
  void Step() { arena_.Step(noise_); }
  void CountTurn() { arena_.AdvanceTurn(); }

  void Observe(float* out) const {
    for (const C_VELKOR& craft : arena_.Craft) {
      const float values[] = {craft.X,  craft.Y,  craft.Z,
                              craft.VX, craft.VY, craft.VZ};
      for (float v : values) *out++ = v;
    }
    out[0] = static_cast<float>(arena_.Turn);
    out[1] = arena_.Total;
  }
  const C_TELMARO& Arena() const { return arena_; }

 private:
  C_TELMARO arena_;
  C_NOISE noise_;
};
