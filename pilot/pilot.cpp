#include "pilot.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kUnit = 0.01;    // velocity change per control unit per step
constexpr double kDrift = 0.1;    // added to x and y every flying step
constexpr double kNoise = 0.005;  // largest disturbance of one velocity
// Covers the rounding of stored singles near the edge (about 2e-6 at 20).
constexpr double kMargin = 5e-4;
constexpr double kEdge = 20;
constexpr double kHover = 0.05;  // height held on either side of 0
// Below the 1.265 that full control guarantees against the noise, so an
// approach always stops in time.
constexpr double kApproachAccel = 1.2;
constexpr double kWaitOutside = 0.3;  // rest point when the stepping is lost
constexpr int32_t kMin = 0, kNeutral = 128, kMax = 255;

enum class Side { Inside, Outside, Unsure };

// The axis across a slot's edge, and on which side of 0 the edge lies.
struct Edge {
  int axis;     // 0: x, 1: y
  double sign;  // +1: the edge at +20, -1: at -20
};

Edge EdgeOf(int32_t slot) {
  switch (slot) {
    case 1:
      return {1, 1};
    case 2:
      return {0, 1};
    case 3:
      return {1, -1};
    default:
      return {0, -1};
  }
}

double Accel(int32_t control) { return (control - kNeutral) * kUnit; }

int32_t ControlFor(double change) {
  const long control = std::lround(kNeutral + change / kUnit);
  return static_cast<int32_t>(std::clamp<long>(control, kMin, kMax));
}

// The largest speed towards a point `distance` away from which a drone still
// stops there, braking by `accel` per step: v (v + a) / 2a = d, or the whole
// distance in one step when that is less.
double ApproachSpeed(double distance, double accel) {
  const double d = std::fabs(distance);
  const double v = (std::sqrt(accel * accel + 8 * accel * d) - accel) / 2;
  return std::copysign(std::min(v, d), distance);
}

// Control that brings a coordinate towards `target` and to rest there;
// `speed` is the distance it moves per step without control (with drift).
int32_t Approach(double position, double speed, double target) {
  return ControlFor(ApproachSpeed(target - position, kApproachAccel) - speed);
}

Side SideOf(double lowest, double highest) {
  if (highest <= -kMargin) return Side::Inside;
  if (lowest > kMargin) return Side::Outside;
  return Side::Unsure;
}

struct AxisChoice {
  int32_t control;
  Side next;
};

// Across the edge. In mirrored coordinates e = sign * p - 20 (positive
// outside) and w = sign * (v + drift), one step gives e' = e + w + u + n with
// |n| <= kNoise. From inside, take the smallest step that surely ends
// outside. From outside, go as deep inside as a sure way out on the next step
// allows: the depth of the climb is its score above 20, and the outward
// acceleration it has to be undone with is what bounds it.
AxisChoice AcrossEdge(double position, double velocity, double sign) {
  const double e = sign * position - kEdge;
  const double w = sign * (velocity + kDrift);
  const double out_max = std::max(sign * Accel(kMin), sign * Accel(kMax));
  int32_t best = -1;
  double best_next = 0;
  for (int32_t c = kMin; c <= kMax; ++c) {
    const double u = sign * Accel(c);
    const double next = e + w + u;
    bool fits;
    if (e <= 0) {
      fits = next - kNoise > kMargin;
    } else {
      const double slowest = w + u - kNoise;
      const bool sure_exit = e + 2 * slowest + out_max - kNoise > kMargin;
      fits = next + kNoise <= -kMargin && sure_exit;
    }
    if (fits && (best < 0 || next < best_next)) {
      best = c;
      best_next = next;
    }
  }
  if (best >= 0) {
    return {best, e <= 0 ? Side::Outside : Side::Inside};
  }
  // Not in step with the edge (on the way there, or thrown off): come to
  // rest just outside it, and let the next step pick up the rhythm.
  const double target = sign * (kEdge + kWaitOutside);
  const int32_t c = Approach(position, velocity + kDrift, target);
  const double next = e + w + sign * Accel(c);
  return {c, SideOf(next - kNoise, next + kNoise)};
}

// Along the edge: held at 0, where the window's margin is largest.
AxisChoice AlongEdge(double position, double velocity) {
  const double speed = velocity + kDrift;
  const int32_t c = Approach(position, speed, 0);
  const double next = std::fabs(position + speed + Accel(c));
  const double slack = kEdge - kMargin;
  Side side = Side::Unsure;
  if (next + kNoise <= slack) side = Side::Inside;
  if (next - kNoise > kEdge + kMargin) side = Side::Outside;
  return {c, side};
}

Side Both(Side across, Side along) {
  if (across == Side::Outside || along == Side::Outside) return Side::Outside;
  if (across == Side::Inside && along == Side::Inside) return Side::Inside;
  return Side::Unsure;
}

// Height: above 0 after a step that ends inside, below 0 after one that ends
// outside, so each pair of steps climbs through the window once and sinks
// beside it. Where the side is unsure the drone stays on its side of 0; and
// whatever the profile asks, a drone above 0 that may end inside never sinks.
int32_t Height(double z, double vz, Side next) {
  double target;
  if (next == Side::Inside) {
    target = kHover;
  } else if (next == Side::Outside) {
    target = -kHover;
  } else {
    target = z > 0 ? kHover : -kHover;
  }
  int32_t c = Approach(z, vz, target);
  if (z > 0 && next != Side::Outside) {
    while (c < kMax && z + vz + Accel(c) - kNoise < kMargin) ++c;
  }
  return c;
}

}  // namespace

Controls EdgeStepControls(int32_t slot, const DroneState& drone) {
  const Edge edge = EdgeOf(slot);
  const double p[2] = {drone.x, drone.y};
  const double v[2] = {drone.vx, drone.vy};
  const int across = edge.axis, along = 1 - edge.axis;
  const AxisChoice a = AcrossEdge(p[across], v[across], edge.sign);
  const AxisChoice b = AlongEdge(p[along], v[along]);
  int32_t c[2];
  c[across] = a.control;
  c[along] = b.control;
  return {c[0], c[1], Height(drone.z, drone.vz, Both(a.next, b.next))};
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLoopRadius = 20;  // the loop spans 0..40 from the centre
constexpr double kLoopHeight = 25;  // and -25..25 in height
// The loops stand still until the drones have come up from the floor. At
// the phase they wait at, none of them waits at height 0.
constexpr int64_t kTourStart = 150;
constexpr double kFirstPhase = -kPi / 4;
// Velocity follows the loop point with a first-order lag, limited in speed
// and in acceleration so that nothing overshoots: gain * top speed stays
// below the acceleration.
constexpr double kTourGain = 0.1;
constexpr double kTourTopSpeed = 1.5;
constexpr double kTourAccel = 0.3;

struct LoopPoint {
  double radial, height;
};

LoopPoint OnLoop(int32_t slot, int64_t step) {
  const double t = static_cast<double>(std::max(step, kTourStart) - kTourStart);
  const double phase =
      2 * kPi * t / kTourLoopSteps + kFirstPhase + (slot - 1) * kPi / 2;
  return {kLoopRadius * (1 - std::cos(phase)), kLoopHeight * std::sin(phase)};
}

int32_t Follow(double position, double speed, double here, double next) {
  const double correction =
      std::clamp(kTourGain * (here - position), -kTourTopSpeed, kTourTopSpeed);
  const double change = (next - here) + correction - speed;
  return ControlFor(std::clamp(change, -kTourAccel, kTourAccel));
}

}  // namespace

Controls TourControls(int32_t slot, const DroneState& drone, int64_t step) {
  const Edge edge = EdgeOf(slot);
  const LoopPoint here = OnLoop(slot, step), next = OnLoop(slot, step + 1);
  const double p[2] = {drone.x, drone.y};
  const double v[2] = {drone.vx, drone.vy};
  const int out = edge.axis, along = 1 - edge.axis;
  int32_t c[2];
  c[out] = Follow(p[out], v[out] + kDrift, edge.sign * here.radial,
                  edge.sign * next.radial);
  c[along] = Follow(p[along], v[along] + kDrift, 0, 0);
  const int32_t cz = Follow(drone.z, drone.vz, here.height, next.height);
  // Take-off needs a vertical control of at least 128.
  return {c[0], c[1], drone.z <= -100 ? std::max(cz, kNeutral + 1) : cz};
}
