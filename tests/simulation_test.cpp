// The drones and the arena against worked values; every float is compared bit
// for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "simulation/arena.h"
#include "simulation/craft.h"
#include "simulation/noise.h"
#include "testing/fpu_settings.h"
#include "tests/support/extended_bits.h"

namespace {

// The seed that makes the next draw return seed_after * 2^-32.
uint32_t SeedBefore(uint32_t seed_after) {
  uint32_t inverse = 134775813u;  // Newton's iteration for the inverse mod 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 134775813u * inverse;
  return (seed_after - 1u) * inverse;
}

class Simulation : public ::testing::Test {
 protected:
  C_NOISE noise;  // as the module starts it

  static C_VELKOR FlyingAt(float x, float y, float z) {
    C_VELKOR craft;
    craft.State = Flying;
    craft.X = x;
    craft.Y = y;
    craft.Z = z;
    craft.PrevZ = z;
    craft.CtrlZ = 128;
    return craft;
  }
};

TEST_F(Simulation, FirstDrawsOfAFreshGenerator) {
  // Each draw is seed * 2^-32: the seed's bits moved to the top of the
  // significand, the exponent that of its leading bit, less 32.
  const struct {
    uint32_t seed;
    ExtendedBits draw;
  } draws[] = {{1u, {0x3FDF, 0x8000000000000000}},
               {134775814u, {0x3FFA, 0x8088406000000000}},
               {3698175007u, {0x3FFE, 0xDC6DAC1F00000000}},
               {870078620u, {0x3FFC, 0xCF71627000000000}}};
  for (const auto& d : draws) {
    const ext r = noise.NextNoise();
    EXPECT_EQ(noise.NoiseSeed, d.seed);
    EXPECT_EQ(BitsOf(r), d.draw);
  }
}

TEST_F(Simulation, SeedBeforeAimsTheNextDraw) {
  noise.NoiseSeed = SeedBefore(0x80000000u);
  EXPECT_EQ(BitsOf(noise.NextNoise()),
            (ExtendedBits{0x3FFE, 0x8000000000000000}));
}

struct ControlCase {
  float x, y, z;
  int32_t want_x, want_y, want_z;
};

TEST_F(Simulation, ControlsAreTakenEachByItselfAndRoundedToEven) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const ControlCase cases[] = {
      {127.5f, 128.5f, 255, 128, 128, 255},
      {-0.25f, 255.4f, nan, 128, 128, 0},  // all three refused
      {300, 10, 20, 128, 10, 20},
      {-0.0f, 0.5f, 254.6f, 0, 0, 255},
      {1.5f, 2.5f, 0, 2, 2, 0},
      {inf, -inf, 3.49f, 128, 128, 3},
      {std::nextafter(0.0f, -1.0f), 255.00002f, 0.50001f, 128, 128, 1},
  };
  for (const ControlCase& c : cases) {
    C_VELKOR craft;
    craft.SetControls(c.x, c.y, c.z);
    EXPECT_EQ(craft.CtrlX, c.want_x) << c.x;
    EXPECT_EQ(craft.CtrlY, c.want_y) << c.y;
    EXPECT_EQ(craft.CtrlZ, c.want_z) << c.z;
  }
}

TEST_F(Simulation, ANewCraftStaysLandedAndDrawsNoNoise) {
  C_VELKOR craft;
  for (int i = 0; i < 10; ++i) craft.Step(noise);
  EXPECT_EQ(craft.State, Landed);
  EXPECT_EQ(craft.Z, -100.0f);
  EXPECT_EQ(noise.NoiseSeed, 0u);
}

TEST_F(Simulation, TakeOffAndFirstFlyingStep) {
  C_VELKOR craft;
  craft.SetControls(128, 128, 200);
  craft.Step(noise);
  EXPECT_EQ(craft.State, Flying);
  EXPECT_EQ(craft.Z, -100.0f);
  EXPECT_EQ(noise.NoiseSeed, 0u);

  craft.Step(noise);
  EXPECT_EQ(craft.VX, 0.005f);
  EXPECT_EQ(craft.VY, 0.0046862005f);
  EXPECT_EQ(craft.VZ, 0.71638954f);
  EXPECT_EQ(craft.X, 0.105f);
  EXPECT_EQ(craft.Y, 0.1046862f);
  EXPECT_EQ(craft.Z, -99.28361f);
  EXPECT_EQ(craft.PrevZ, -100.0f);
  EXPECT_EQ(craft.State, Flying);
}

TEST_F(Simulation, TakeOffAtNeutralMayLandAgainAtOnce) {
  C_VELKOR craft;
  craft.SetControls(128, 128, 128);
  craft.Step(noise);
  // The third draw, for VZ, is 0.5625: a noise term of -0.000625.
  noise.NoiseSeed = SeedBefore(SeedBefore(SeedBefore(0x90000000u)));
  craft.Step(noise);
  EXPECT_EQ(craft.State, Landed);
  EXPECT_EQ(craft.Z, -100.0f);
  EXPECT_EQ(craft.VZ, 0.0f);
  EXPECT_EQ(craft.PrevZ, -100.0f);
}

TEST_F(Simulation, APositionOfExactlyTheWallStays) {
  struct {
    float x;
    float want_x;
    uint8_t want_state;
  } cases[] = {
      {99.9f, 100.0f, Flying},  // 99.9f + 0.1 rounds to 100: not past it
      {99.91f, 96.0f, Falling},
  };
  for (const auto& c : cases) {
    C_VELKOR craft = FlyingAt(c.x, 0, 0);
    craft.CtrlX = craft.CtrlY = 128;
    noise.NoiseSeed = SeedBefore(0x80000000u);  // VX noise exactly 0
    craft.Step(noise);
    EXPECT_EQ(craft.X, c.want_x) << c.x;
    EXPECT_EQ(craft.State, c.want_state) << c.x;
    if (c.want_state == Falling) {
      EXPECT_EQ(craft.VX, -0.5f);
    }
  }
}

TEST_F(Simulation, WallHitsSetTheCoordinateAndVelocities) {
  struct {
    float x, y, z, vx, vy, vz;
    float want_x, want_y, want_z, want_vx, want_vy, want_vz;
    uint8_t want_state;
  } cases[] = {
      // -x wall: the y move is the drift alone, Z stays.
      {-99.95f, 10, 20, -0.2f, 0.3f, 0.4f, -96, 10.1f, 20, 0.5f, 0, 0, Falling},
      // +y wall.
      {10, 99.95f, 20, 0, 0.2f, 0.4f, 10.1f, 96, 20, 0, -0.5f, 0, Falling},
      // -y wall.
      {10, -99.95f, 20, 0, -0.3f, 0.4f, 10.1f, -96, 20, 0, 0.5f, 0, Falling},
      // Corner: the x hit, then the drift alone passes y = 100.
      {99.95f, 100, 20, 0, 0, 0, 96, 96, 20, 0, -0.5f, 0, Falling},
      // Ceiling: held at 100, all velocities 0.
      {10, 10, 99.5f, 0, 0, 0.6f, 10.1f, 10.1f, 100, 0, 0, 0, Falling},
      // Floor: lands.
      {10, 10, -99.5f, 0, 0, -0.6f, 10.1f, 10.1f, -100, 0, 0, 0, Landed},
  };
  for (const auto& c : cases) {
    C_VELKOR craft = FlyingAt(c.x, c.y, c.z);
    craft.CtrlX = craft.CtrlY = 128;
    craft.VX = c.vx;
    craft.VY = c.vy;
    craft.VZ = c.vz;
    craft.Step(noise);  // the hit sets all three velocities, whatever the noise
    SCOPED_TRACE(testing::Message()
                 << "from " << c.x << ", " << c.y << ", " << c.z);
    EXPECT_EQ(craft.State, c.want_state);
    EXPECT_NEAR(craft.X, c.want_x, 0.01f);
    EXPECT_NEAR(craft.Y, c.want_y, 0.01f);
    EXPECT_NEAR(craft.Z, c.want_z, 0.01f);
    EXPECT_EQ(craft.VX, c.want_vx);
    EXPECT_EQ(craft.VY, c.want_vy);
    EXPECT_EQ(craft.VZ, c.want_vz);
  }
}

// A fall draws no noise, drops VY at once, keeps VX (through the take-off
// after it too) and speeds VZ down by 1 a step; the ceiling holds it at 100,
// and a fall that reaches -100 or below lands.
struct FallCase {
  const char* what;
  float z, vz;
  std::vector<float> want_z;  // after each step; only the last one lands
  bool lands;
  float want_vz;
};

TEST_F(Simulation, Falls) {
  const FallCase cases[] = {
      {"from the ceiling, landing on its twentieth step",
       100,
       0,
       {99, 97, 94, 90, 85,  79,  72,  64,  55,  45,
        34, 22, 9,  -5, -20, -36, -53, -71, -90, -100},
       true,
       0},
      {"past the ceiling, held there while VZ runs 2, 1, 0, -1",
       99,
       3,
       {100, 100, 100, 99},
       false,
       -1},
      {"to exactly the floor", -99, 0, {-100}, true, 0},
  };
  for (const FallCase& c : cases) {
    SCOPED_TRACE(c.what);
    C_VELKOR craft;
    craft.State = Falling;
    craft.Z = c.z;
    craft.VX = -0.5f;
    craft.VY = 0.25f;
    craft.VZ = c.vz;
    for (size_t step = 0; step < c.want_z.size(); ++step) {
      craft.Step(noise);
      ASSERT_EQ(craft.Z, c.want_z[step]) << "step " << step + 1;
      const bool last = step + 1 == c.want_z.size();
      ASSERT_EQ(craft.State, last && c.lands ? Landed : Falling)
          << "step " << step + 1;
    }
    EXPECT_EQ(craft.VZ, c.want_vz);
    EXPECT_EQ(craft.VY, 0.0f);
    EXPECT_EQ(craft.VX, -0.5f);
    EXPECT_EQ(noise.NoiseSeed, 0u);
    if (c.lands) {
      craft.CtrlZ = 128;
      craft.Step(noise);
      EXPECT_EQ(craft.State, Flying);
      EXPECT_EQ(craft.VX, -0.5f);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Every sum is formed by the x87 unit under the caller's settings, even one
// of two singles, which the compiler could otherwise form with SSE under
// SSE's settings.
TEST_F(Simulation, SumsRoundUnderTheCallersX87Settings) {
  const auto fall_once = [this](uint16_t control_word) {
    const uint16_t saved = X87ControlWord();
    SetX87ControlWord(control_word);
    TakeCallersX87Settings();  // as the module's exports do
    C_VELKOR craft;
    craft.State = Falling;
    craft.Z = 64;
    craft.VZ = std::nextafter(1.0f, 0.0f);  // VZ - 1 = -2^-24, exactly
    craft.Step(noise);
    SetX87ControlWord(saved);
    TakeCallersX87Settings();
    return craft.Z;
  };
  EXPECT_EQ(fall_once(kDefaultX87), 64.0f);  // to nearest: 64 - 2^-24 gives 64
  EXPECT_EQ(fall_once(0x0F7F), std::nextafter(64.0f, 0.0f));  // towards zero
}

// The noise term (0.5 - s * 2^-32) * 0.01 as written, under the settings in
// force, against the step's own under the sixteen control words (precision
// fields 24, reserved, 53, 64 by the four roundings). The seeds: the ends,
// both sides of 2^31 (whose exact zero is -0 rounding down), and the first
// seeds at which the cheaper form would differ at 24 bits under each
// rounding; tests/noise_term_sweep.cpp takes all 2^32 as a soak.
const uint32_t kNoiseSeeds[] = {0,          1,          48,         148,
                                0x00FFFFFF, 0x01000001, 0x7FFFFF80, 0x7FFFFFFF,
                                0x80000000, 0x80000001, 0xFFFFFF7F, 0xFFFFFF80,
                                0xFFFFFFFF};

uint16_t SweptControlWord(int index) {
  return static_cast<uint16_t>(0x007F | ((index % 4) << 8) |
                               ((index / 4) << 10));
}

long double WrittenNoiseTerm(uint32_t seed) {
  volatile uint32_t s = seed;
  volatile long double half = 0.5L, hundredth = 0.01L, scale = 0x1p-32L;
  return (half - static_cast<long double>(s) * scale) * hundredth;
}

#if !VELKOR_PORTABLE_ARITHMETIC
TEST(NoiseTerm, TheStepsFormGivesTheWrittenBitsUnderEverySetting) {
  const uint16_t saved = X87ControlWord();
  for (int index = 0; index < 16; ++index) {
    const uint16_t word = SweptControlWord(index);
    for (const uint32_t seed : kNoiseSeeds) {
      SetX87ControlWord(word);
      const long double want = WrittenNoiseTerm(seed);
      long double got = 0;
      WithNoiseTerm<ext>(
          [&](auto noise) { got = noise.Term(seed, InRegister(kHundredth)); });
      SetX87ControlWord(saved);
      EXPECT_EQ(BitsOf(got), BitsOf(want))
          << std::hex << "control word 0x" << word << ", seed 0x" << seed;
    }
  }
}
#endif

// The same through a whole flying step, where the term meets the rest of the
// formula: ((c - 128) * 0.01 + v) + term, stored. With c = 128 and v = +0 the
// term's zero sign shows in the stored velocity.
TEST_F(Simulation, FlyingVelocityIsTheWrittenFormulaUnderEverySetting) {
  const struct {
    int32_t control;
    float velocity;
  } starts[] = {{128, 0.0f}, {128, -0.0f}, {0, 0.25f}, {255, -1.5f}};
  const uint16_t saved = X87ControlWord();
  for (int index = 0; index < 16; ++index) {
    const uint16_t word = SweptControlWord(index);
    for (const uint32_t seed : kNoiseSeeds) {
      for (const auto& start : starts) {
        C_VELKOR craft = FlyingAt(0, 0, 0);
        craft.CtrlX = start.control;
        craft.VX = start.velocity;
        noise.NoiseSeed = SeedBefore(seed);
        SetX87ControlWord(word);
        TakeCallersX87Settings();  // as the module's exports do
        volatile int32_t c = start.control - 128;
        volatile float v = start.velocity;
        volatile long double hundredth = 0.01L;
        volatile float want =
            static_cast<float>((static_cast<long double>(c) * hundredth + v) +
                               WrittenNoiseTerm(seed));
        craft.Step(noise);
        SetX87ControlWord(saved);
        TakeCallersX87Settings();
        EXPECT_EQ(Bits(craft.VX), Bits(want))
            << std::hex << "control word 0x" << word << ", seed 0x" << seed
            << std::dec << ", control " << start.control << ", v "
            << start.velocity;
      }
    }
  }
}
#endif

TEST_F(Simulation, StartingCircle) {
  const C_TELMARO arena;
  const struct {
    float x, y;
  } want[] = {{0, 50},
              {50, -2.1855694e-6f},
              {-4.3711389e-6f, -50},
              {-50, 5.9624404e-7f}};
  for (int slot = 0; slot < kSlotCount; ++slot) {
    EXPECT_EQ(arena.Craft[slot].X, want[slot].x) << "slot " << slot + 1;
    EXPECT_EQ(arena.Craft[slot].Y, want[slot].y) << "slot " << slot + 1;
    EXPECT_EQ(arena.Craft[slot].Z, -100.0f);
    EXPECT_EQ(arena.Craft[slot].State, Landed);
  }
  EXPECT_EQ(arena.Turn, 0);
  EXPECT_EQ(arena.DrawMode, kDrawPicture);
  EXPECT_EQ(arena.Total, 0.0f);
  EXPECT_EQ(noise.NoiseSeed, 0u);
}

TEST_F(Simulation, AStepBeforeAnyControlsChangesNothing) {
  C_TELMARO arena;
  const C_TELMARO before = arena;
  arena.Step(noise);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    EXPECT_EQ(arena.Craft[slot].X, before.Craft[slot].X);
    EXPECT_EQ(arena.Craft[slot].Y, before.Craft[slot].Y);
    EXPECT_EQ(arena.Craft[slot].State, Landed);
  }
  EXPECT_EQ(arena.Total, 0.0f);
  EXPECT_EQ(noise.NoiseSeed, 0u);
}

TEST_F(Simulation, SetControlsReachesOnlyItsSlot) {
  C_TELMARO arena;
  for (int32_t slot : {0, 5, -1, INT32_MIN, INT32_MAX}) {
    arena.SetControls(slot, 1, 2, 3);
  }
  arena.SetControls(3, 1, 2, 3);
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    const C_VELKOR& craft = arena.CraftInSlot(slot);
    EXPECT_EQ(craft.CtrlX, slot == 3 ? 1 : 128);
    EXPECT_EQ(craft.CtrlY, slot == 3 ? 2 : 128);
    EXPECT_EQ(craft.CtrlZ, slot == 3 ? 3 : 0);
  }
}

struct CollisionCase {
  const char* what;
  uint8_t lower_state, higher_state;
  float dx, dy, dz;  // higher minus lower, the lower at (0, 0, 0)
  uint8_t want_lower_state, want_higher_state;
  float want_x, want_y;  // the higher one's position afterwards
};

TEST_F(Simulation, CollisionsOfNeighbours) {
  const CollisionCase cases[] = {
      {"both flying, 4.9 apart", Flying, Flying, 4.9f, 4.9f, 4.9f, Falling,
       Falling, 4.9f, 4.9f},
      {"exactly 5 in x", Flying, Flying, 5, 0, 0, Flying, Flying, 5, 0},
      {"exactly 5 in z", Flying, Flying, 0, 0, -5, Flying, Flying, 0, 0},
      {"lower landed: higher pushed", Landed, Flying, 3, -3, 1, Landed, Flying,
       -7, 7},
      {"higher landed: higher pushed", Flying, Landed, 0, 0, 0, Flying, Landed,
       10, 10},
      {"lower falling", Falling, Flying, -3, 3, 0, Falling, Flying, 7, -7},
  };
  for (const CollisionCase& c : cases) {
    C_VELKOR lower = FlyingAt(0, 0, 0);
    lower.State = c.lower_state;
    C_VELKOR higher = FlyingAt(c.dx, c.dy, c.dz);
    higher.State = c.higher_state;
    higher.VX = 0.25f;
    C_TELMARO::Collide(lower, higher);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lower.State, c.want_lower_state);
    EXPECT_EQ(higher.State, c.want_higher_state);
    EXPECT_EQ(lower.X, 0.0f);
    EXPECT_EQ(lower.Y, 0.0f);
    EXPECT_EQ(higher.X, c.want_x);
    EXPECT_EQ(higher.Y, c.want_y);
    EXPECT_EQ(higher.Z, c.dz);
    EXPECT_EQ(higher.VX, 0.25f);
  }
}

TEST_F(Simulation, OnlyNeighbouringSlotsCollideAndEachPairSettlesInTurn) {
  C_TELMARO arena;
  // Slots 1, 2 and 3 flying close to each other, slot 4 far away: pair (1, 2)
  // makes both fall, so pair (2, 3) finds slot 2 not flying and pushes 3.
  for (int slot = 1; slot <= 3; ++slot) {
    C_VELKOR& craft = arena.CraftInSlot(slot);
    craft.State = Flying;
    craft.X = craft.Y = craft.Z = craft.PrevZ = 30.0f + slot;
    craft.CtrlZ = 128;
  }
  arena.Step(noise);
  EXPECT_EQ(arena.CraftInSlot(1).State, Falling);
  EXPECT_EQ(arena.CraftInSlot(2).State, Falling);
  EXPECT_EQ(arena.CraftInSlot(3).State, Flying);
  EXPECT_NEAR(arena.CraftInSlot(3).X, 33.1f - 10, 0.02f);
  EXPECT_NEAR(arena.CraftInSlot(3).Y, 33.1f - 10, 0.02f);

  // Slots 1 and 3 at one point, their neighbours away: nothing happens.
  C_TELMARO apart;
  for (int slot : {1, 3}) {
    C_VELKOR& craft = apart.CraftInSlot(slot);
    craft.State = Flying;
    craft.X = craft.Y = craft.Z = craft.PrevZ = 30;
    craft.CtrlZ = 128;
  }
  apart.Step(noise);
  EXPECT_EQ(apart.CraftInSlot(1).State, Flying);
  EXPECT_EQ(apart.CraftInSlot(3).State, Flying);
  EXPECT_NEAR(apart.CraftInSlot(1).X, 30.1f, 0.01f);
  EXPECT_NEAR(apart.CraftInSlot(3).X, 30.1f, 0.01f);
}

struct ScoreCase {
  float prev_z, z, x, y;
  float want_points;
};

TEST_F(Simulation, PassagesThroughTheWindow) {
  const ScoreCase cases[] = {
      {-0.5f, 0.5f, 0, 0, 40},
      {-0.5f, 0.5f, 5, -15, 20},
      {-0.5f, 0.5f, 20, -20, 0},
      {-0.5f, 0.5f, 20.5f, 0, 0},
      {0.5f, -0.5f, 10, 0, -30},
      {-1, 0, 0, 0, 0},
      {0, 1, 0, 0, 0},
      {1, -0.0f, 0, 0, 0},
      {-0.5f, 0.5f, -19.75f, 0, 20.25f},
  };
  for (const ScoreCase& c : cases) {
    C_VELKOR craft;
    craft.PrevZ = c.prev_z;
    craft.Z = c.z;
    craft.X = c.x;
    craft.Y = c.y;
    C_TELMARO::Score(craft);
    EXPECT_EQ(craft.Points, c.want_points)
        << c.prev_z << " to " << c.z << " at " << c.x << ", " << c.y;
  }
}

TEST_F(Simulation, TotalSumsThePointsAndMayGoNegative) {
  C_TELMARO arena;
  arena.CraftInSlot(1).Points = 12.5f;
  arena.CraftInSlot(4).Points = -40;
  C_VELKOR& sinker = arena.CraftInSlot(2);
  sinker.State = Falling;
  sinker.X = 10;
  sinker.Y = 0;
  sinker.Z = 0.5f;  // the fall's first step takes it to -0.5
  arena.Step(noise);
  EXPECT_EQ(sinker.Points, -30.0f);
  EXPECT_EQ(arena.Total, -57.5f);
}

TEST_F(Simulation, TurnCounterEndsTheRun) {
  C_TELMARO arena;
  for (int i = 0; i < 2999; ++i) arena.AdvanceTurn();
  EXPECT_EQ(arena.Turn, 2999);
  arena.AdvanceTurn();
  EXPECT_EQ(arena.Turn, 3000);
  arena.CraftInSlot(1).CtrlZ = 200;
  arena.Step(noise);  // a step at 3000 still acts
  EXPECT_EQ(arena.CraftInSlot(1).State, Flying);
  arena.AdvanceTurn();
  EXPECT_EQ(arena.Turn, -1);
  arena.AdvanceTurn();
  EXPECT_EQ(arena.Turn, -1);

  const uint32_t seed = noise.NoiseSeed;
  const float z = arena.CraftInSlot(1).Z;
  arena.Step(noise);
  EXPECT_EQ(arena.CraftInSlot(1).Z, z);
  EXPECT_EQ(noise.NoiseSeed, seed);
}

}  // namespace
