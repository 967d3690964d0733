#include "simulation/arena.h"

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
float Pushed(float coordinate) {
  return IsAbove(coordinate, 0)
             ? static_cast<float>(Extended(coordinate) - kPush)
             : static_cast<float>(Extended(coordinate) + kPush);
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

void C_TELMARO::Step(C_NOISE& noise) {
  if (Turn < 0) return;
  for (C_VELKOR& craft : Craft) craft.Step(noise);
  // Only neighbouring slots meet, and each pair's outcome stands before the
  // next pair is tested.
  for (int32_t lower = 0; lower + 1 < kSlotCount; ++lower) {
    Collide(Craft[lower], Craft[lower + 1]);
  }
  for (C_VELKOR& craft : Craft) Score(craft);
  float total = 0;
  for (const C_VELKOR& craft : Craft) {
    total = static_cast<float>(Extended(total) + craft.Points);
  }
  Total = total;
}

void C_TELMARO::Collide(C_VELKOR& lower, C_VELKOR& higher) {
  const bool close =
      Abs(static_cast<ext>(lower.X) - higher.X) < kCollisionDistance &&
      Abs(static_cast<ext>(lower.Y) - higher.Y) < kCollisionDistance &&
      Abs(static_cast<ext>(lower.Z) - higher.Z) < kCollisionDistance;
  if (!close) return;
  if (lower.State == Flying && higher.State == Flying) {
    lower.State = Falling;
    higher.State = Falling;
    return;
  }
  higher.X = Pushed(higher.X);
  higher.Y = Pushed(higher.Y);
}

void C_TELMARO::Score(C_VELKOR& craft) {
  // The window is tested at the position after the move, not where the path
  // met z = 0; both height tests are strict.
  if (IsAbove(Magnitude(craft.X), kWindowHalfWidth) ||
      IsAbove(Magnitude(craft.Y), kWindowHalfWidth)) {
    return;
  }
  const ext margin_x = kWindowHalfWidth - Abs(static_cast<ext>(craft.X));
  const ext margin_y = kWindowHalfWidth - Abs(static_cast<ext>(craft.Y));
  if (IsBelow(craft.PrevZ, 0) && IsAbove(craft.Z, 0)) {
    craft.Points = static_cast<float>(
        (static_cast<ext>(craft.Points) + margin_x) + margin_y);
  } else if (IsAbove(craft.PrevZ, 0) && IsBelow(craft.Z, 0)) {
    craft.Points = static_cast<float>(static_cast<ext>(craft.Points) -
                                      (margin_x + margin_y));
  }
}
