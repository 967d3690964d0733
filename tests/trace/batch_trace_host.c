/* Plays the scripted run of trace_host.c through the batch engine, in three
 * games at once with noise seeds 0, 1 and 0x9E3779B9, and writes their
 * trace: every 50th turn and the final state of each game in trace_host's
 * format (so game 0's lines are the module's golden trace), and at each turn
 * the module would draw, a digest of every game's picture. Every build of the
 * engine, on every processor, must write the same bytes; the WebAssembly
 * host (js/velkor_batch.mjs) writes them too.
 *
 * usage: batch_trace_host [<trace file>]   (stdout without a file) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testing/trace_script.h"
#include "velkor_batch.h"

#define GAMES 3
static const uint32_t kSeeds[GAMES] = {0u, 1u, 0x9E3779B9u};

static uint32_t Bits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

/* FNV-1a, 32 bits: cheap for a host in JavaScript as well. */
static uint32_t Digest(const uint8_t *bytes, size_t size) {
  uint32_t hash = 2166136261u;
  size_t i;
  for (i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

static void WriteState(FILE *out, const float *shown, int game, int turn) {
  int slot;
  fprintf(out, "g=%d t=%04d hod=%d total=%08lx", game, turn, (int)shown[24],
          (unsigned long)Bits(shown[25]));
  for (slot = 1; slot <= 4; ++slot) {
    const float *s = shown + 6 * (slot - 1);
    fprintf(out, " | %d %08lx %08lx %08lx %08lx %08lx %08lx", slot,
            (unsigned long)Bits(s[0]), (unsigned long)Bits(s[1]),
            (unsigned long)Bits(s[2]), (unsigned long)Bits(s[3]),
            (unsigned long)Bits(s[4]), (unsigned long)Bits(s[5]));
  }
  fputc('\n', out);
}

/* ScriptSteer's controller for one game, from what it shows. */
static void Steer(const float *shown, int turn, float *controls) {
  int slot;
  for (slot = 1; slot <= 4; ++slot) {
    const ScriptTarget t = ScriptTargetFor(slot, turn);
    const float *s = shown + 6 * (slot - 1);
    const float push = (float)(3 + slot);
    float *c = controls + 3 * (slot - 1);
    c[0] = ScriptControl(s[0], s[3], t.x, 1, push);
    c[1] = ScriptControl(s[1], s[4], t.y, 1, push);
    c[2] = t.z < -100 ? 0.0f : ScriptControl(s[2], s[5], t.z, 0, push + 2);
    switch (turn % 11) {
      case 3:
        c[0] += 0.5f;
        c[1] -= 0.5f;
        break;
      case 5:
        c[0] = 300.0f;
        c[1] = -1.0f;
        c[2] = c[2] < 128 ? c[2] : NAN;
        break;
      case 7:
        c[2] += 0.5f;
        break;
    }
  }
}

int main(int argc, char **argv) {
  static float shown[GAMES * VELKOR_BATCH_OBSERVATION];
  static float controls[GAMES * VELKOR_BATCH_CONTROLS];
  uint8_t *rgb;
  FILE *out = stdout;
  VelkorBatch *batch;
  int turn, game;
  if (argc > 2) {
    fprintf(stderr, "usage: batch_trace_host [<trace file>]\n");
    return 2;
  }
  batch = velkor_batch_create(GAMES, 1);
  rgb = malloc(3 * VELKOR_BATCH_PICTURE_SIDE * VELKOR_BATCH_PICTURE_SIDE);
  if (batch == NULL || rgb == NULL) {
    fprintf(stderr, "batch_trace_host: no batch\n");
    return 1;
  }
  /* Binary, so that Windows writes the same line ends. */
  if (argc == 2 && (out = fopen(argv[1], "wb")) == NULL) {
    perror(argv[1]);
    return 1;
  }
  for (game = 0; game < GAMES; ++game)
    velkor_batch_reset(batch, game, kSeeds[game]);

  velkor_batch_observe(batch, shown);
  for (game = 0; game < GAMES; ++game)
    WriteState(out, shown + game * VELKOR_BATCH_OBSERVATION, game, -1);
  for (turn = 0; turn < SCRIPT_TURNS; ++turn) {
    for (game = 0; game < GAMES; ++game)
      Steer(shown + game * VELKOR_BATCH_OBSERVATION, turn,
            controls + game * VELKOR_BATCH_CONTROLS);
    velkor_batch_steer(batch, controls);
    velkor_batch_step(batch, 1);
    if ((ScriptDrawMode(turn) & 0xFF) != 2) {
      for (game = 0; game < GAMES; ++game) {
        const size_t size =
            3 * VELKOR_BATCH_PICTURE_SIDE * VELKOR_BATCH_PICTURE_SIDE;
        if (velkor_batch_render(batch, game, rgb) != 0) {
          fprintf(stderr, "batch_trace_host: no picture\n");
          return 1;
        }
        fprintf(out, "g=%d t=%04d picture=%08lx\n", game, turn,
                (unsigned long)Digest(rgb, size));
      }
    }
    velkor_batch_count_turn(batch);
    velkor_batch_observe(batch, shown);
    if (turn % 50 == 49 || turn == SCRIPT_TURNS - 1) {
      for (game = 0; game < GAMES; ++game)
        WriteState(out, shown + game * VELKOR_BATCH_OBSERVATION, game, turn);
    }
  }
  velkor_batch_destroy(batch);
  free(rgb);
  if (fflush(out) != 0 || (out != stdout && fclose(out) != 0)) {
    perror("batch_trace_host");
    return 1;
  }
  return 0;
}
