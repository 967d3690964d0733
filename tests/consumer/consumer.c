/* A host of the installed libraries: the batch engine and the module it
 * loads must fly the same game, bit for bit, and the viewer must answer
 * (with no window, as there is no display here). */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "velkor_batch.h"
#include "velkor_dll.h"
#include "velkor_viewer.h"

/* Loads the module at run time, plays 200 turns of the same controls in it and in a linked batch
   of one game, and compares positions, score and turn bit for bit. Both sides steer, step and
   count in the same order each turn, which the comparison depends on. The first failure prints a
   message and exits with 1. */
#define VELKOR_FIND_(type, name, parameters) \
  exports.name = (type(*) parameters)dlsym(module, #name);

static int SameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

int main(void) {
#ifdef VELKOR_MODULE_VARIABLE
  if (strcmp(VELKOR_MODULE, VELKOR_MODULE_VARIABLE) != 0) {
    fprintf(stderr, "velkor_MODULE_PATH is %s, not %s\n",
            VELKOR_MODULE_VARIABLE, VELKOR_MODULE);
    return 1;
  }
#else
  fprintf(stderr, "the package config set no velkor_MODULE_PATH\n");
  return 1;
#endif
  /* RTLD_NOW resolves the module's functions here, so a missing symbol fails the load and not a
     call in mid-game. */
  void* module = dlopen(VELKOR_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", VELKOR_MODULE, dlerror());
    return 1;
  }
  VelkorExports exports;
  /* Expands to one dlsym for each export, using the locals named exports and module. A name that
     is not found leaves a null pointer. */
  VELKOR_EXPORTS(VELKOR_FIND_)
  if (exports.M_BEGIN == NULL || exports.M_GET_SCORE == NULL) {
    fprintf(stderr, "the module lacks its exports\n");
    return 1;
  }

  VelkorBatch* batch = velkor_batch_create(1, 1);
  if (batch == NULL) {
    fprintf(stderr, "velkor_batch_create failed\n");
    return 1;
  }
  exports.M_BEGIN();
  float controls[VELKOR_BATCH_CONTROLS];
  float observation[VELKOR_BATCH_OBSERVATION];
  for (int turn = 0; turn < 200; ++turn) {
    for (int slot = 1; slot <= 4; ++slot) {
      const float x = (float)((turn * 7 + slot * 31) % 256);
      const float y = (float)((turn * 13 + slot * 17) % 256);
      /* Full z for the first 20 turns lifts the drones before the controls start to vary; at turn
         20 slot 1 gets 20 * 5 + 1 = 101. The remainders keep all controls within 0 to 255. */
      const float z = turn < 20 ? 255.0f : (float)((turn * 5 + slot) % 256);
      exports.M_UPR(slot, x, y, z);
      /* Slots count from 1 but the array from 0, so slot 2 fills entries 3 to 5. */
      controls[3 * (slot - 1)] = x;
      controls[3 * (slot - 1) + 1] = y;
      controls[3 * (slot - 1) + 2] = z;
    }
    velkor_batch_steer(batch, controls);
    exports.M_HOD();
    velkor_batch_step(batch, 1);
    exports.M_OTRIS(2);
    velkor_batch_count_turn(batch);
  }
  velkor_batch_observe(batch, observation);
  for (int slot = 1; slot <= 4; ++slot) {
    float x, y, z;
    exports.M_GET(slot, &x, &y, &z);
    /* Each drone has six values, its position first: slot 3 starts at entry 12. */
    const float* mine = observation + 6 * (slot - 1);
    if (!SameBits(x, mine[0]) || !SameBits(y, mine[1]) ||
        !SameBits(z, mine[2])) {
      fprintf(stderr,
              "drone %d: the module at %g %g %g, the engine at %g %g %g\n",
              slot, x, y, z, mine[0], mine[1], mine[2]);
      return 1;
    }
  }
  /* Landed drones sit at z = -100: a game that never took off would show
   * nothing. */
  if (!(observation[2] > -100.0f)) {
    fprintf(stderr, "drone 1 never took off\n");
    return 1;
  }
  const float score = exports.M_GET_SCORE();
  /* After the 4 * 6 = 24 drone values come the turn at 24 and the score at 25. */
  if (!SameBits(score, observation[25]) ||
      !SameBits(exports.M_GET_HOD(), observation[24])) {
    fprintf(stderr, "the module's score %g at turn %g, the engine's %g at %g\n",
            score, exports.M_GET_HOD(), observation[25], observation[24]);
    return 1;
  }
  velkor_batch_destroy(batch);

  /* No display: no window, and no crash. */
  if (velkor_viewer_open("consumer", 64, 64) != NULL) {
    fprintf(stderr, "the viewer opened a window without a display\n");
    return 1;
  }
  printf(
      "installed velkor: the same game in the module and the engine, "
      "score %.2f\n",
      score);
  return 0;
}
