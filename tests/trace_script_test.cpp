// The scripted run of the trace comparisons must keep covering what it is
// there for: a trace that never hits a wall or collides would compare equal
// on every platform and prove little.
#include "testing/trace_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "interface/library_state.h"
#include "simulation/arena.h"
#include "simulation/noise.h"
#include "tests/support/fresh_process.h"

namespace {

struct Events {
  int wall_hits = 0;
  int ceiling_hits = 0;
  int landings = 0;
  int take_offs = 0;
  int falls_in_collisions = 0;  // both of a pair, both flying
  int pushes = 0;               // the higher slot moved aside
  int climbs_scored = 0;
  int sinks_scored = 0;
  int ignored_steps = 0;  // M_HOD after the run's end
};

// Bit for bit, field by field: the padding after State is no part of a drone,
// and a copy need not keep it.
bool SameBits(const C_VELKOR& a, const C_VELKOR& b) {
  static_assert(sizeof(C_VELKOR) == 4 + 11 * 4,
                "a new field of the drone belongs here too");
  const auto bits = [](float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
  };
  const auto fields = [&bits](const C_VELKOR& c) {
    return std::make_tuple(c.State, bits(c.X), bits(c.Y), bits(c.Z), bits(c.VX),
                           bits(c.VY), bits(c.VZ), bits(c.PrevZ), c.CtrlX,
                           c.CtrlY, c.CtrlZ, bits(c.Points));
  };
  return fields(a) == fields(b);
}

#define DIRECT(type, name, parameters) name,
const VelkorExports kDirect = {VELKOR_EXPORTS(DIRECT)};
#undef DIRECT

// Plays the script and tells each step's events apart by stepping a copy of
// the drones alone, without the arena's collisions, from the same noise.
Events PlayAndCount() {
  Events e;
  M_BEGIN();
  for (int turn = 0; turn < SCRIPT_TURNS; ++turn) {
    ScriptSteer(&kDirect, turn);
    const C_TELMARO before = *Arena;
    C_TELMARO alone = *Arena;
    C_NOISE noise = Noise;
    for (C_VELKOR& craft : alone.Craft) craft.Step(noise);
    M_HOD();
    if (before.Turn < 0) {
      for (int i = 0; i < kSlotCount; ++i) {
        if (SameBits(before.Craft[i], Arena->Craft[i])) ++e.ignored_steps;
      }
    }
    for (int i = 0; i < kSlotCount; ++i) {
      const C_VELKOR& was = before.Craft[i];
      const C_VELKOR& free = alone.Craft[i];
      const C_VELKOR& now = Arena->Craft[i];
      if (was.State == Flying && free.State == Falling) {
        if (free.Z == 100 && free.VZ == 0) {
          ++e.ceiling_hits;
        } else {
          ++e.wall_hits;
        }
      }
      if (was.State != Landed && now.State == Landed) ++e.landings;
      if (was.State == Landed && now.State == Flying) ++e.take_offs;
      if (free.State == Flying && now.State == Falling) ++e.falls_in_collisions;
      if (i > 0 && std::fabs(static_cast<double>(now.X) - free.X) >= 9.99) {
        ++e.pushes;
      }
      if (now.Points > was.Points) ++e.climbs_scored;
      if (now.Points < was.Points) ++e.sinks_scored;
    }
    M_OTRIS(ScriptDrawMode(turn));
  }
  return e;
}

TEST(ScriptedRun, CoversEveryKindOfEvent) {
  InFreshProcess([] {
    unsetenv("DISPLAY");
    const Events e = PlayAndCount();
    char seen[256];
    std::snprintf(seen, sizeof seen,
                  "walls %d, ceiling %d, landings %d, take-offs %d, "
                  "collision falls %d, pushes %d, scored up %d, down %d",
                  e.wall_hits, e.ceiling_hits, e.landings, e.take_offs,
                  e.falls_in_collisions, e.pushes, e.climbs_scored,
                  e.sinks_scored);
    EXPECT_GE(e.wall_hits, 8) << seen;
    EXPECT_GE(e.ceiling_hits, 3) << seen;
    EXPECT_GE(e.landings, 10) << seen;
    EXPECT_GE(e.take_offs, 10) << seen;
    EXPECT_GE(e.falls_in_collisions, 4) << seen;
    EXPECT_GE(e.pushes, 3) << seen;
    EXPECT_GE(e.climbs_scored, 5) << seen;
    EXPECT_GE(e.sinks_scored, 5) << seen;
    EXPECT_GT(e.ignored_steps, 0);
    EXPECT_EQ(M_GET_HOD(), -1.0f);
    if (std::getenv("VELKOR_SHOW_EVENTS") != nullptr) std::printf("%s\n", seen);
  });
}

}  // namespace
