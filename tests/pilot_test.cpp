// The pilot against chosen noise: a model of the four flying drones with the
// game's rules of motion, collision and scoring, in which the disturbance of
// every velocity change is picked by a policy, up to the worst one that
// knows what the pilot is after. Whatever the noise, no drone may leave the
// flying state, come close to a neighbour or sink through the window, and
// the edge stepping must keep its score.
#include "pilot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace {

constexpr double kNoise =
    0.005;                    // the game's disturbance lies in (-0.005, 0.005]
constexpr int kSteps = 3001;  // one run at one step per turn

struct Drone {
  DroneState s;
  float prev_z;
  bool flying;  // false until the first step with a vertical control >= 128
};

// A policy picks the disturbance of one velocity: axis 0, 1, 2 for x, y, z,
// given the drone before its step.
using Policy = std::function<double(int32_t slot, int axis, const Drone&)>;

// Mirrors the game's flight step; true while the drone stays in the cube.
bool Fly(Drone& d, const Controls& c, int32_t slot, const Policy& noise) {
  if (!d.flying) {
    d.flying = c.z >= 128;  // take-off moves nothing
    return true;
  }
  const int32_t ctrl[3] = {c.x, c.y, c.z};
  float* v[3] = {&d.s.vx, &d.s.vy, &d.s.vz};
  for (int axis = 0; axis < 3; ++axis) {
    *v[axis] = static_cast<float>((ctrl[axis] - 128) * 0.01 + *v[axis] +
                                  noise(slot, axis, d));
  }
  d.s.x = static_cast<float>(d.s.x + static_cast<double>(d.s.vx) + 0.1);
  d.s.y = static_cast<float>(d.s.y + static_cast<double>(d.s.vy) + 0.1);
  d.prev_z = d.s.z;
  d.s.z = static_cast<float>(d.s.z + static_cast<double>(d.s.vz));
  return std::fabs(d.s.x) <= 100 && std::fabs(d.s.y) <= 100 &&
         std::fabs(d.s.z) <= 100;
}

bool Close(const DroneState& a, const DroneState& b) {
  return std::fabs(a.x - b.x) < 5 && std::fabs(a.y - b.y) < 5 &&
         std::fabs(a.z - b.z) < 5;
}

struct Flight {
  double score = 0;
  std::string fault;  // empty when every rule held
};

Flight FlyRun(bool tour, const Policy& noise) {
  Drone drones[4];
  for (int32_t slot = 1; slot <= 4; ++slot) {  // landed on the circle
    const double angle = (slot - 1) * 1.5707963705062866;
    drones[slot - 1] = {
        {static_cast<float>(std::sin(angle) * 50),
         static_cast<float>(std::cos(angle) * 50), -100, 0, 0, 0},
        -100,
        false};
  }
  Flight flight;
  for (int64_t step = 0; step < kSteps; ++step) {
    for (int32_t slot = 1; slot <= 4; ++slot) {
      Drone& d = drones[slot - 1];
      const Controls c =
          tour ? TourControls(slot, d.s, step) : EdgeStepControls(slot, d.s);
      const bool was_flying = d.flying;
      if (!Fly(d, c, slot, noise) || (was_flying && d.s.z <= -100)) {
        flight.fault = "slot " + std::to_string(slot) +
                       " left the flight at step " + std::to_string(step);
        return flight;
      }
    }
    for (int32_t slot = 1; slot <= 3; ++slot) {
      if (Close(drones[slot - 1].s, drones[slot].s)) {
        flight.fault = "slots " + std::to_string(slot) + " and " +
                       std::to_string(slot + 1) + " met at step " +
                       std::to_string(step);
        return flight;
      }
    }
    for (int32_t slot = 1; slot <= 4; ++slot) {
      const Drone& d = drones[slot - 1];
      if (std::fabs(d.s.x) > 20 || std::fabs(d.s.y) > 20) continue;
      const double margin = (20 - std::fabs(d.s.x)) + (20 - std::fabs(d.s.y));
      if (d.prev_z < 0 && d.s.z > 0) flight.score += margin;
      if (d.prev_z > 0 && d.s.z < 0) {
        flight.fault = "slot " + std::to_string(slot) +
                       " sank through the window at step " +
                       std::to_string(step);
        return flight;
      }
    }
  }
  return flight;
}

// Which way is outward across a slot's edge, on x (axis 0) or y (axis 1).
double Outward(int32_t slot, int axis) {
  const bool across = (slot % 2 == 0) == (axis == 0);
  return across ? (slot <= 2 ? 1 : -1) : 0;
}

// Against every promise the pilot makes: across the edge towards the side
// the drone is leaving (so a step meant to end inside ends as far out as the
// noise allows, and the way back out is as slow as it can be), along the edge
// away from 0, and in height back towards where the drone came from.
double Against(int32_t slot, int axis, const Drone& d) {
  if (axis == 2) return d.s.z < 0 ? -kNoise : kNoise;
  const double out = Outward(slot, axis);
  const double p = axis == 0 ? d.s.x : d.s.y;
  if (out == 0) return p < 0 ? -kNoise : kNoise;
  const bool outside = out * p > 20;
  return outside ? out * kNoise : -out * kNoise;
}

// The pilot's own side of each promise: the drone helped where it heads.
double With(int32_t slot, int axis, const Drone& d) {
  return -Against(slot, axis, d);
}

// Extremes in a fixed pseudo-random order.
Policy RandomExtremes(uint32_t seed) {
  return [seed](int32_t, int, const Drone&) mutable {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 31) != 0 ? kNoise : -kNoise;
  };
}

// Each run makes its policy afresh, so that a policy with a state of its own
// (the pseudo-random ones) starts from its seed whichever runs came before.
struct Case {
  const char* name;
  Policy (*make)();
};

const Case kNoiseCases[] = {
    {"none",
     [] { return Policy([](int32_t, int, const Drone&) { return 0.0; }); }},
    {"all_high",
     [] { return Policy([](int32_t, int, const Drone&) { return kNoise; }); }},
    {"all_low",
     [] { return Policy([](int32_t, int, const Drone&) { return -kNoise; }); }},
    {"against", [] { return Policy(Against); }},
    {"with", [] { return Policy(With); }},
    {"random_extremes", [] { return RandomExtremes(12345); }},
    {"random_extremes_2", [] { return RandomExtremes(777); }},
};

TEST(EdgeStepping, KeepsEveryRuleAndItsScoreWhateverTheNoise) {
  for (const Case& c : kNoiseCases) {
    SCOPED_TRACE(c.name);
    const Flight flight = FlyRun(false, c.make());
    EXPECT_EQ(flight.fault, "");
    // Near the bound of 20.64 per climb, every second step.
    EXPECT_GT(flight.score, 122000);
  }
}

TEST(Tour, KeepsEveryRuleWhateverTheNoise) {
  for (const Case& c : kNoiseCases) {
    SCOPED_TRACE(c.name);
    const Flight flight = FlyRun(true, c.make());
    EXPECT_EQ(flight.fault, "");
    EXPECT_GT(flight.score, 0);
  }
}

}  // namespace
