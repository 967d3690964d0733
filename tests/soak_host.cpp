// A host that plays for a long time: random controls for all four drones at
// every step, a picture every so many steps, and checks of what the exports
// report throughout. A run ends after 3001 drawing calls, so a long stretch
// spans several runs, each in a fresh load of the module, as a host that
// plays game after game does.
//
// Usage: soak_host MODULE STEPS DRAW_EVERY [SEED] [--keep-libraries]
//   --keep-libraries keeps the module's third-party libraries loaded across
//   reloads, so that what they keep for good is allocated once (valgrind).
// Prints one summary line; exits 1 at the first broken check.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/third_party_libraries.h"
#include "velkor_dll.h"

namespace {

struct Module : VelkorExports {
  void* handle = nullptr;
};

template <class F>
void Find(void* handle, F& function, const char* name) {
  function = reinterpret_cast<F>(dlsym(handle, name));
  if (function == nullptr) {
    std::fprintf(stderr, "no export %s\n", name);
    std::exit(1);
  }
}

Module Load(const char* path) {
  Module m;
  m.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(1);
  }
#define FIND(type, name, parameters) Find(m.handle, m.name, #name);
  VELKOR_EXPORTS(FIND)
#undef FIND
  return m;
}

uint64_t rng_state = 0;

uint64_t Next() {  // splitmix64
  uint64_t z = (rng_state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Mostly values the drones take, now and then ones they must refuse.
float RandomControl() {
  const uint64_t r = Next();
  switch (r % 64) {
    case 0:
      return std::nanf("");
    case 1:
      return -1.0f - float(r >> 40);
    case 2:
      return 256.0f + float(r >> 40);
    default:
      return float((r >> 16) % 25600) / 100.0f;  // 0 .. 255.99
  }
}

[[noreturn]] void Broken(const char* what, uint64_t step) {
  std::fprintf(stderr, "soak: %s at step %llu\n", what,
               static_cast<unsigned long long>(step));
  std::exit(1);
}

bool InCube(float v) { return v >= -100 && v <= 100; }

struct State {
  float values[4][6];
  float score;
  float turn;
  // Bit for bit, NaNs included: singles alone, no padding.
  bool operator==(const State& o) const {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    return std::memcmp(this, &o, sizeof *this) == 0;
  }
};

State Read(const Module& m) {
  State s;
  for (int32_t slot = 1; slot <= 4; ++slot) {
    float* v = s.values[slot - 1];
    m.M_GET(slot, &v[0], &v[1], &v[2]);
    m.M_GET_SKOR(slot, &v[3], &v[4], &v[5]);
  }
  s.score = m.M_GET_SCORE();
  s.turn = m.M_GET_HOD();
  return s;
}

void Check(const State& s, int32_t turn, uint64_t step) {
  for (const auto& v : s.values) {
    if (!InCube(v[0]) || !InCube(v[1]) || !InCube(v[2])) {
      Broken("a drone outside the cube", step);
    }
    if (!std::isfinite(v[3]) || !std::isfinite(v[4]) || !std::isfinite(v[5])) {
      Broken("a velocity that is not finite", step);
    }
  }
  if (!std::isfinite(s.score)) Broken("a score that is not finite", step);
  if (s.turn != static_cast<float>(turn)) Broken("a wrong turn", step);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(
        stderr, "usage: %s MODULE STEPS DRAW_EVERY [SEED] [--keep-libraries]\n",
        argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const uint64_t steps = std::strtoull(argv[2], nullptr, 10);
  const uint64_t draw_every = std::strtoull(argv[3], nullptr, 10);
  rng_state = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
  const bool keep_libraries =
      argc > 5 && std::string(argv[5]) == "--keep-libraries";
  if (draw_every == 0) return 2;

  uint64_t step = 0, draws = 0, runs = 0;
  double scores = 0;
  while (step < steps) {
    const Module m = Load(path);
    if (keep_libraries) PinThirdPartyLibraries();
    m.M_BEGIN();
    int32_t turn = 0;
    Check(Read(m), turn, step);
    while (turn >= 0 && step < steps) {
      for (int32_t slot = 1; slot <= 4; ++slot) {
        m.M_UPR(slot, RandomControl(), RandomControl(), RandomControl());
      }
      m.M_HOD();
      ++step;
      if (step % draw_every == 0) {
        m.M_OTRIS(1);
        ++draws;
        turn = turn >= 3000 ? -1 : turn + 1;
      }
      Check(Read(m), turn, step);
    }
    // Once the run is over nothing moves, whatever the host calls.
    if (turn < 0) {
      const State over = Read(m);
      for (int i = 0; i < 50; ++i) {
        m.M_UPR(1 + i % 4, RandomControl(), RandomControl(), RandomControl());
        m.M_HOD();
        m.M_OTRIS(i % 2 == 0 ? 1 : 2);
      }
      State after = Read(m);
      if (!(after == over)) Broken("a change after the end of the run", step);
    }
    scores += m.M_GET_SCORE();
    dlclose(m.handle);
    ++runs;
  }
  std::printf("soak: %llu steps, %llu pictures, %llu runs, scores %.6g\n",
              static_cast<unsigned long long>(step),
              static_cast<unsigned long long>(draws),
              static_cast<unsigned long long>(runs), scores);
  return 0;
}
