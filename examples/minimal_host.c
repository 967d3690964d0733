/* A minimal host in C: loads the module with dlopen and flies each drone in
 * over the window and up through it to hover at height 10. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

typedef void (*read_fn)(int32_t, float *, float *, float *);

/* Steers towards `to`: 0.01 a unit from 128; the module takes only 0..255. */
static float towards(float to, float at, float speed) {
  const float c = 128 + 100 * (0.05f * (to - at) - 0.5f * speed);
  return c < 0 ? 0 : c > 255 ? 255 : c;
}

int main(int argc, char **argv) {
  void *m = dlopen(argc > 1 ? argv[1] : "./velkor_dll.so", RTLD_NOW);
  if (!m) return fprintf(stderr, "%s\n", dlerror()), 1;
  void (*begin)(void) = dlsym(m, "M_BEGIN"), (*step)(void) = dlsym(m, "M_HOD");
  void (*steer)(int32_t, float, float, float) = dlsym(m, "M_UPR");
  void (*draw)(uint32_t) = dlsym(m, "M_OTRIS");
  read_fn position = dlsym(m, "M_GET"), velocity = dlsym(m, "M_GET_SKOR");
  float (*turn)(void) = dlsym(m, "M_GET_HOD");
  float (*score)(void) = dlsym(m, "M_GET_SCORE");
  const float to_x[] = {0, 10, 0, -10}, to_y[] = {10, 0, -10, 0};
  begin();
  while (turn() >= 0) {
    for (int32_t s = 1; s <= 4; ++s) {
      float x, y, z, vx, vy, vz; /* a step moves x by vx + 0.1 (the drift) */
      position(s, &x, &y, &z);
      velocity(s, &vx, &vy, &vz);
      steer(s, towards(to_x[s - 1], x, vx + 0.1f),
            towards(to_y[s - 1], y, vy + 0.1f), towards(10, z, vz));
    }
    step();
    if ((int)turn() % 500 == 0) printf("turn %.0f score %g\n", turn(), score());
    draw(1);
  }
  printf("final score %g\n", score());
}
