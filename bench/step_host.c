/* Times flying steps through the module's exports. The same program is built
 * for Linux (loading velkor_dll.so) and for Windows (velkor_dll.dll, run under
 * Wine), so that the two builds of the module do the same work, step for step,
 * and their figures make a ratio. Prints key=value lines.
 *
 * usage: step_host <module> [<timed steps>]
 *
 * The four drones hover apart from each other, away from the walls and the
 * scoring window. Before every batch of timed steps one untimed step steers
 * them with the scripted run's controller (which computes with nothing it
 * reads, so that both builds steer alike); during the batch the controls are
 * neutral. Time is read from the time-stamp counter on both platforms, so
 * that neither pays for its system clock inside a batch, and is converted to
 * nanoseconds against the system clock over the whole measurement. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testing/module_host.h"
#include "testing/trace_script.h"

#ifdef _WIN32
static double NowSeconds(void) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}
#else
#include <time.h>
static double NowSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}
#endif

/* Ticks of the time-stamp counter on x86; elsewhere (ARM64 and s390x under
 * qemu) nanoseconds of the system clock, which cost little beside an
 * emulated step. */
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
static uint64_t Ticks(void) { return __rdtsc(); }
#else
static uint64_t Ticks(void) { return (uint64_t)(NowSeconds() * 1e9); }
#endif

enum { kBatch = 32 };

/* Where each slot hovers: far from each other, the walls and the window. */
static const ScriptTarget kHover[4] = {
    {0, 60, -60}, {60, 0, -20}, {0, -60, 20}, {-60, 0, 60}};

static void Steer(const VelkorExports *m) {
  int32_t slot;
  for (slot = 1; slot <= 4; ++slot) {
    const ScriptTarget t = kHover[slot - 1];
    float x, y, z, vx, vy, vz;
    m->M_GET(slot, &x, &y, &z);
    m->M_GET_SKOR(slot, &vx, &vy, &vz);
    m->M_UPR(slot, ScriptControl(x, vx, t.x, 1, 3),
             ScriptControl(y, vy, t.y, 1, 3), ScriptControl(z, vz, t.z, 0, 5));
  }
  m->M_HOD();
  for (slot = 1; slot <= 4; ++slot) m->M_UPR(slot, 128, 128, 128);
}

/* Every drone within 10 of where it hovers (so it is flying there). */
static int AllHovering(const VelkorExports *m) {
  int32_t slot;
  for (slot = 1; slot <= 4; ++slot) {
    const ScriptTarget t = kHover[slot - 1];
    float x, y, z;
    m->M_GET(slot, &x, &y, &z);
    if (x < t.x - 10 || x > t.x + 10 || y < t.y - 10 || y > t.y + 10 ||
        z < t.z - 10 || z > t.z + 10) {
      return 0;
    }
  }
  return 1;
}

/* A digest of the bits of every position and velocity (FNV-1a). */
static uint32_t StateDigest(const VelkorExports *m) {
  uint32_t digest = 2166136261u;
  int32_t slot;
  for (slot = 1; slot <= 4; ++slot) {
    float v[6];
    uint32_t bits;
    int k;
    m->M_GET(slot, &v[0], &v[1], &v[2]);
    m->M_GET_SKOR(slot, &v[3], &v[4], &v[5]);
    for (k = 0; k < 6; ++k) {
      memcpy(&bits, &v[k], sizeof bits);
      digest = (digest ^ bits) * 16777619u;
    }
  }
  return digest;
}

int main(int argc, char **argv) {
  VelkorExports m;
  long steps = 1 << 20, batches, b;
  int i;
  uint64_t ticks = 0, tick_start, tick_end;
  double start, end;
  if (argc < 2 || argc > 3 || (argc == 3 && (steps = atol(argv[2])) < kBatch)) {
    fprintf(stderr, "usage: step_host <module> [<timed steps>]\n");
    return 2;
  }
  if (!LoadExports(argv[1], &m, "step_host")) return 1;
  UseDefaultPrecision();
  m.M_BEGIN();
  /* Take off and climb to the hover points, steering at every step. */
  for (i = 0; i < 20000 && !AllHovering(&m); ++i) Steer(&m);
  if (!AllHovering(&m)) {
    fprintf(stderr, "step_host: the drones did not reach their places\n");
    return 1;
  }

  batches = steps / kBatch;
  start = NowSeconds();
  tick_start = Ticks();
  for (b = 0; b < batches; ++b) {
    uint64_t before, after;
    Steer(&m);
    before = Ticks();
    for (i = 0; i < kBatch; ++i) m.M_HOD();
    after = Ticks();
    ticks += after - before;
  }
  tick_end = Ticks();
  end = NowSeconds();
  if (!AllHovering(&m)) {
    fprintf(stderr, "step_host: a drone left its place while timed\n");
    return 1;
  }
  printf("steps=%ld\n", batches * kBatch);
  printf("step_ns=%.3f\n", (double)ticks / (double)(tick_end - tick_start) *
                               (end - start) * 1e9 /
                               (double)(batches * kBatch));
  /* The same calls give the same run on every build: equal digests show
   * that both builds took the same steps. */
  printf("state=%lu\n", (unsigned long)StateDigest(&m));
  return 0;
}
