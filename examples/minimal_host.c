/* A minimal host in C: loads the module with dlopen, lifts the four drones to
 * hover at height 10 and runs the whole game, printing turn and score. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

int main(int argc, char **argv) {
  void *module = dlopen(argc > 1 ? argv[1] : "./velkor_dll.so", RTLD_NOW);
  if (!module) { fprintf(stderr, "%s\n", dlerror()); return 1; }
  void (*begin)(void) = (void (*)(void))dlsym(module, "M_BEGIN");
  void (*step)(void) = (void (*)(void))dlsym(module, "M_HOD");
  void (*steer)(int32_t, float, float, float) =
      (void (*)(int32_t, float, float, float))dlsym(module, "M_UPR");
  void (*velocity)(int32_t, float *, float *, float *) =
      (void (*)(int32_t, float *, float *, float *))dlsym(module, "M_GET_SKOR");
  void (*position)(int32_t, float *, float *, float *) =
      (void (*)(int32_t, float *, float *, float *))dlsym(module, "M_GET");
  void (*draw)(uint32_t) = (void (*)(uint32_t))dlsym(module, "M_OTRIS");
  float (*turn)(void) = (float (*)(void))dlsym(module, "M_GET_HOD");
  float (*score)(void) = (float (*)(void))dlsym(module, "M_GET_SCORE");

  begin();
  while (turn() >= 0) {
    for (int32_t slot = 1; slot <= 4; ++slot) {
      float x, y, z, vx, vy, vz;
      position(slot, &x, &y, &z);
      velocity(slot, &vx, &vy, &vz);
      /* Each control unit is 0.01 per step of acceleration; the 0.1 drift
       * in x and y is held off by a velocity of -0.1. */
      steer(slot, 128 - 100 * (vx + 0.1f), 128 - 100 * (vy + 0.1f),
            128 + (10 - z) * 2 - 100 * vz * 8);
    }
    step();
    if ((int)turn() % 500 == 0) printf("turn %4.0f  score %g\n", turn(), score());
    draw(1);
  }
  printf("final score %g\n", score());
  return 0;
}
