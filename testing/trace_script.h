/* The scripted run that the trace programs and the picture checks play on
 * every platform: four drones steered by a simple controller towards targets
 * that change by turn, so that the run hits walls and the ceiling, falls,
 * lands and takes off again, collides in neighbouring slots (both flying, and
 * a flying drone against a landed one) and scores through the window both
 * ways.
 *
 * The host's own arithmetic must not differ between platforms (x87 and SSE),
 * so the controller only compares the library's floats with constants that
 * are exact in single precision (integers and short binary fractions) and
 * passes such constants on; it never computes with the values it reads.
 *
 * Plain C over the public header, for C and C++ hosts alike. */
#ifndef VELKOR_TESTS_TRACE_SCRIPT_H
#define VELKOR_TESTS_TRACE_SCRIPT_H

#include <math.h>
#include <stdint.h>

#include "velkor_dll.h"

/* Turns played by the whole script: past the end of the run (3001 drawing
 * calls), so that the standstill afterwards is in the trace too. */
#define SCRIPT_TURNS 3100

/* Turns played, counting only, before the picture that the Linux and the
 * Windows canvas must draw alike: drones in the air over every view, some
 * on the floor, and a score. */
#define SCRIPT_PICTURE_TURNS 1620

typedef struct ScriptTarget {
  float x, y, z;
} ScriptTarget;

/* Where each slot heads in a turn. Targets beyond a wall or the ceiling make
 * the drone hit it; z below -100 keeps a drone landed. */
static inline ScriptTarget ScriptTargetFor(int32_t slot, int turn) {
  const int up = (turn / 150) % 2 == 0; /* scoring drones swing through z 0 */
  ScriptTarget t = {0, 0, 0};
  switch (slot) {
    case 1:
      if (turn < 700) {
        t.x = 0, t.y = 0, t.z = up ? 20.0f : -20.0f;
      } else if (turn < 1100) {
        t.x = 150, t.y = 0, t.z = 0; /* the wall at x = 100 */
      } else if (turn < 1800) {
        t.x = 12, t.y = -9, t.z = up ? 24.0f : -24.0f;
      } else if (turn < 2600) {
        t.x = -20, t.y = 30, t.z = 150; /* the ceiling */
      } else {
        t.x = -6, t.y = 14, t.z = up ? 20.0f : -20.0f;
      }
      break;
    case 2: /* meets slot 3 in the air, again and again */
      if (turn < 500) {
        t.x = 40, t.y = 0, t.z = 10;
      } else if (turn < 1400) {
        t.x = -50, t.y = -50, t.z = 0;
      } else if (turn < 2000) {
        t.x = 0, t.y = -150, t.z = -40; /* the wall at y = -100 */
      } else {
        t.x = 15, t.y = 15, t.z = up ? -16.0f : 16.0f;
      }
      break;
    case 3:
      if (turn < 500) {
        t.x = -40, t.y = 0, t.z = -10;
      } else if (turn < 1400) {
        t.x = -50, t.y = -50, t.z = 0;
      } else if (turn < 1700) {
        t.x = 30, t.y = 30, t.z = -60;
      } else if (turn < 2400) {
        t.x = 30, t.y = 30, t.z = -200; /* lands and stays there */
      } else {
        t.x = -40, t.y = -30, t.z = 150; /* the ceiling */
      }
      break;
    default: /* slot 4: skims over landed slot 3, which pushes it aside */
      if (turn < 1800) {
        t.x = 0, t.y = 60, t.z = 40;
      } else if (turn < 2400) {
        t.x = 30, t.y = 30, t.z = -97;
      } else {
        t.x = 0, t.y = 150, t.z = 0; /* the wall at y = 100 */
      }
      break;
  }
  return t;
}

/* A velocity band for one axis from where the drone stands against its
 * target: far, near or there, on either side. The horizontal bands allow for
 * the 0.1 drift per step that the position gets on top of the velocity. */
static inline float ScriptControl(float position, float velocity, float target,
                                  int horizontal, float push) {
  static const float kBands[2][5][2] = {
      /* vertical: far below, below, there, above, far above */
      {{0.375f, 0.5f},
       {0.0625f, 0.125f},
       {-0.03125f, 0.03125f},
       {-0.125f, -0.0625f},
       {-0.5f, -0.375f}},
      /* horizontal */
      {{0.25f, 0.5f},
       {0.0f, 0.125f},
       {-0.1875f, -0.0625f},
       {-0.3125f, -0.1875f},
       {-0.75f, -0.5f}},
  };
  int band = 2;
  if (position < target - 16) {
    band = 0;
  } else if (position < target - 2) {
    band = 1;
  } else if (position > target + 16) {
    band = 4;
  } else if (position > target + 2) {
    band = 3;
  }
  const float *want = kBands[horizontal][band];
  if (velocity < want[0]) return 128 + push;
  if (velocity > want[1]) return 128 - push;
  return 128;
}

/* The first half of a turn: read and steer each drone. Besides the
 * controller's values, some turns pass halves (rounded to even), values out
 * of range or NaN (ignored) and slots that name no drone (ignored). */
static inline void ScriptSteer(const VelkorExports *m, int turn) {
  int32_t slot;
  for (slot = 1; slot <= 4; ++slot) {
    const ScriptTarget t = ScriptTargetFor(slot, turn);
    float x, y, z, vx, vy, vz;
    m->M_GET(slot, &x, &y, &z);
    m->M_GET_SKOR(slot, &vx, &vy, &vz);
    /* The push grows with the slot so that the drones do not move alike. */
    const float push = (float)(3 + slot);
    float cx = ScriptControl(x, vx, t.x, 1, push);
    float cy = ScriptControl(y, vy, t.y, 1, push);
    float cz = t.z < -100 ? 0.0f : ScriptControl(z, vz, t.z, 0, push + 2);
    switch (turn % 11) {
      case 3: /* exact halves: 132.5 gives 132, 133.5 gives 134 */
        cx += 0.5f;
        cy -= 0.5f;
        break;
      case 5:
        cx = 300.0f; /* out of range: the controls keep their values */
        cy = -1.0f;
        cz = cz < 128 ? cz : NAN;
        break;
      case 7:
        cz += 0.5f;
        break;
    }
    m->M_UPR(slot, cx, cy, cz);
  }
  if (turn % 13 == 0) {
    float keep = 7;
    m->M_UPR(0, 255, 255, 255);
    m->M_UPR(5, 0, 0, 0);
    m->M_GET(-1, &keep, &keep, &keep);
    m->M_GET_SKOR(5, &keep, &keep, &keep);
  }
}

/* One whole turn: steer, step, draw or count. */
static inline void ScriptTurn(const VelkorExports *m, int turn,
                              uint32_t draw_mode) {
  ScriptSteer(m, turn);
  m->M_HOD();
  m->M_OTRIS(draw_mode);
}

/* The drawing mode of a turn in the traced run: mostly count only, now and
 * then a picture, by modes whose low byte says which. */
static inline uint32_t ScriptDrawMode(int turn) {
  if (turn % 500 == 250) return 1;
  if (turn % 500 == 499) return 257; /* low byte 1: draws */
  if (turn % 500 == 100) return 0;   /* anything but 2 draws */
  if (turn % 2 == 0) return 258;     /* low byte 2: counts only */
  return 2;
}

#endif /* VELKOR_TESTS_TRACE_SCRIPT_H */
