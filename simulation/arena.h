// The arena: four drones, the turn counter that bounds a run, the drawing
// mode and the total score. Collisions and scoring are settled here.
#pragma once

#include <cstdint>

#include "simulation/craft.h"

class TCanvas;

constexpr int32_t kSlotCount = 4;
constexpr int32_t kLastTurn = 3000;
constexpr uint8_t kDrawPicture = 1;
constexpr uint8_t kCountOnly = 2;

inline bool IsSlot(int32_t slot) { return slot >= 1 && slot <= kSlotCount; }

class C_TELMARO {
 public:
  // Slot s is Craft[s - 1]; the four drones live as long as the arena.
  C_VELKOR Craft[kSlotCount];
  int32_t Turn = 0;  // 0..3000 while the run lasts, -1 once it is over
  uint8_t DrawMode = kDrawPicture;
  float Total = 0;  // sum of the four Points, formed by the latest Step

  // Places the four drones landed on a circle of radius 50 around the
  // centre, slot 1 at the top and clockwise seen from above.
  C_TELMARO();

  C_VELKOR& CraftInSlot(int32_t slot) { return Craft[slot - 1]; }

  // Hands the values to the drone of that slot; any other slot is ignored.
  void SetControls(int32_t slot, float ctrl_x, float ctrl_y, float ctrl_z);

  // One step of the whole arena: the four drones in slot order, collisions
  // of neighbouring slots, scoring at the window, the total. Does nothing
  // once the run is over. The flying drones draw from `noise` in slot order.
  void Step(C_NOISE& noise);

  // Counts one turn; the turn after 3000 ends the run (-1, for good). Inline:
  // a count-only M_OTRIS is little more than this.
  void AdvanceTurn() {
    if (Turn >= 0) ++Turn;
    if (Turn > kLastTurn) Turn = -1;
  }

  // Paints the four-view picture when DrawMode is 1, then advances the turn
  // whatever the mode. In count-only mode the canvas is not touched. Defined
  // in display/picture.cpp, beside the picture: the simulation itself knows
  // no canvas.
  void Draw(TCanvas& canvas);

  // Two neighbours within 5 on every axis: both fall if both fly, otherwise
  // the higher slot is pushed 10 towards the centre in x and in y.
  static void Collide(C_VELKOR& lower, C_VELKOR& higher);

  // A climb up through the window at height 0 earns 40 at its centre down to
  // 0 at a corner; a sink down through it loses the same.
  static void Score(C_VELKOR& craft);
};
