// The autopilot's flight control: from what a host reads of one drone
// (M_GET, M_GET_SKOR) to the three control values it hands to M_UPR. Pure
// functions of the drone's state, so that they can be tried against any
// noise, not only the library's.
#pragma once

#include <cstdint>

// One drone as the host reads it: position in arena units, velocity in arena
// units per step (the 0.1 drift in x and y is not part of it).
struct DroneState {
  float x, y, z;
  float vx, vy, vz;
};

// Control values 0..255 for x, y and z; 128 is neutral.
struct Controls {
  int32_t x, y, z;
};

// Edge stepping: the drone of each slot keeps to its own edge of the scoring
// window (slot 1 at y = 20, slot 2 at x = 20, slot 3 at y = -20, slot 4 at
// x = -20) and steps across it on every step, climbing through height 0 on
// the steps that end inside and sinking on those that end outside. Every
// promise is kept against the worst noise: a step meant to end inside does,
// and no drone ever sinks through the window.
Controls EdgeStepControls(int32_t slot, const DroneState& drone);

// The show flight: each drone flies a slow vertical loop in its own plane,
// up through the window's centre and down outside it, a quarter of a loop
// behind its lower neighbour. `step` counts the steps since M_BEGIN.
Controls TourControls(int32_t slot, const DroneState& drone, int64_t step);

// Steps in one loop of the tour.
constexpr int64_t kTourLoopSteps = 240;
