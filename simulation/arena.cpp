#include "simulation/arena.h"

#include "simulation/craft_step.h"
#include "simulation/extended.h"
#include "simulation/starting_circle.h"

namespace {

constexpr float kStartingRadiusTimesTwo = 100;  // radius 50 = 100 / 2
constexpr float kQuarterTurn =
    1.5707963705062866f;  // pi/2 as the nearest single
constexpr ext kCollisionDistance = 5;
constexpr ext kPush = 10;
constexpr float kWindowHalfWidth = 20;

// Moves a coordinate 10 units towards the centre line (0 counts as below).
template <class Arithmetic>
float Pushed(float coordinate) {
  const Arithmetic push(kPush);
  return IsAbove(coordinate, 0)
             ? static_cast<float>(Extended<Arithmetic>(coordinate) - push)
             : static_cast<float>(Extended<Arithmetic>(coordinate) + push);
}

}  // namespace

C_TELMARO::C_TELMARO() {
  float theta = 0;
  for (C_VELKOR& craft : Craft) {
    const SineAndCosine at = SineAndCosineOf(theta);
    craft.X = static_cast<float>(Halved(at.sine * kStartingRadiusTimesTwo));
    craft.Y = static_cast<float>(Halved(at.cosine * kStartingRadiusTimesTwo));
    theta = static_cast<float>(Extended(theta) + kQuarterTurn);
  }
}

void C_TELMARO::SetControls(int32_t slot, float ctrl_x, float ctrl_y,
                            float ctrl_z) {
  if (!IsSlot(slot)) return;
  CraftInSlot(slot).SetControls(ctrl_x, ctrl_y, ctrl_z);
}

namespace {

// The arena's own arithmetic, in the arithmetic given (see WithArithmetic).
template <class Arithmetic>
float TotalOf(const C_VELKOR (&craft)[kSlotCount]) {
  float total = 0;
  for (const C_VELKOR& one : craft) {
    total = StoredSumOfSingles<Arithmetic>(total, one.Points);
  }
  return total;
}

template <class Arithmetic>
void CollideIn(C_VELKOR& lower, C_VELKOR& higher) {
  const Arithmetic distance(kCollisionDistance);
  const bool close =
      Abs(DifferenceOfSingles<Arithmetic>(lower.X, higher.X)) < distance &&
      Abs(DifferenceOfSingles<Arithmetic>(lower.Y, higher.Y)) < distance &&
      Abs(DifferenceOfSingles<Arithmetic>(lower.Z, higher.Z)) < distance;
  if (!close) return;
  if (lower.State == Flying && higher.State == Flying) {
    lower.State = Falling;
    higher.State = Falling;
    return;
  }
  higher.X = Pushed<Arithmetic>(higher.X);
  higher.Y = Pushed<Arithmetic>(higher.Y);
}

template <class Arithmetic>
void ScoreIn(C_VELKOR& craft) {
  // The window is tested at the position after the move, not where the path
  // met z = 0; both height tests are strict.
  // Each pair of tests at once (none is an x87 operation), one branch for
  // each: the margins only for a crossing.
  const bool outside_x = IsAbove(Magnitude(craft.X), kWindowHalfWidth);
  const bool outside_y = IsAbove(Magnitude(craft.Y), kWindowHalfWidth);
  if (outside_x | outside_y) return;
  const bool was_below = IsBelow(craft.PrevZ, 0),
             is_above = IsAbove(craft.Z, 0);
  const bool was_above = IsAbove(craft.PrevZ, 0),
             is_below = IsBelow(craft.Z, 0);
  const bool climbs = was_below & is_above;
  const bool sinks = was_above & is_below;
  if (!(climbs | sinks)) return;
  const Arithmetic margin_x =
      kWindowHalfWidth - Abs(static_cast<Arithmetic>(craft.X));
  const Arithmetic margin_y =
      kWindowHalfWidth - Abs(static_cast<Arithmetic>(craft.Y));
  if (climbs) {
    craft.Points = static_cast<float>(
        (static_cast<Arithmetic>(craft.Points) + margin_x) + margin_y);
  } else {
    craft.Points = static_cast<float>(static_cast<Arithmetic>(craft.Points) -
                                      (margin_x + margin_y));
  }
}

inline void OutOfSight(uint32_t& value) { __asm__("" : "+r"(value)); }

// The whole step in one piece, so that the constants stay loaded from the
// first flying drone to the last.
//
// The drones are stepped by state: first the flying ones, in slot order, as
// they draw the noise, over the constants; then the others, whose steps
// draw nothing and need none of the constants, so that their sums do not
// crowd the x87 registers that hold them. A drone's step touches only its
// own fields, so the order between the two groups changes nothing.
template <class Arithmetic, class Noise>
VELKOR_ALWAYS_INLINE void StepIn(C_TELMARO& arena, C_NOISE& noise) {
  uint32_t flying = 0;  // bit i: Craft[i] flies
#pragma GCC unroll 4
  for (int32_t i = 0; i < kSlotCount; ++i) {
    flying |= uint32_t(arena.Craft[i].State == Flying) << i;
  }
  {
    const craft_step::Constants<Arithmetic, Noise> constants;
#pragma GCC unroll 4
    for (int32_t i = 0; i < kSlotCount; ++i) {
      if (__builtin_expect((flying >> i) & 1, 1)) {  // laid out for flight
        craft_step::StepFlying(arena.Craft[i], noise, constants);
      }
    }
  }
  // Kept out of the optimiser's sight, so that it tests the states again
  // rather than copy the whole step once for each combination of them.
  OutOfSight(flying);
#pragma GCC unroll 4
  for (int32_t i = 0; i < kSlotCount; ++i) {
    if (((flying >> i) & 1) == 0) {
      craft_step::StepFallingOrLanded<Arithmetic>(arena.Craft[i]);
    }
  }
  // Only neighbouring slots meet, and each pair's outcome stands before the
  // next pair is tested.
#pragma GCC unroll 3
  for (int32_t lower = 0; lower + 1 < kSlotCount; ++lower) {
    CollideIn<Arithmetic>(arena.Craft[lower], arena.Craft[lower + 1]);
  }
#pragma GCC unroll 4
  for (C_VELKOR& craft : arena.Craft) ScoreIn<Arithmetic>(craft);
  arena.Total = TotalOf<Arithmetic>(arena.Craft);
}

}  // namespace

void C_TELMARO::Step(C_NOISE& noise) {
  if (Turn < 0) return;
  WithArithmetic([this, &noise](auto arithmetic) {
    using Arithmetic = decltype(arithmetic);
    WithNoiseTerm<Arithmetic>([this, &noise](auto noise_term) {
      StepIn<Arithmetic, decltype(noise_term)>(*this, noise);
    });
  });
}

void C_TELMARO::Collide(C_VELKOR& lower, C_VELKOR& higher) {
  WithArithmetic([&lower, &higher](auto arithmetic) {
    CollideIn<decltype(arithmetic)>(lower, higher);
  });
}

void C_TELMARO::Score(C_VELKOR& craft) {
  WithArithmetic(
      [&craft](auto arithmetic) { ScoreIn<decltype(arithmetic)>(craft); });
}
