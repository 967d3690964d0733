/* Plays the scripted run through the loaded module and writes its trace:
 * every 50th turn and the final state, each drone's position and velocity
 * and the total as the bits of the singles, and the turn. The Linux and the
 * Windows builds must write the same bytes.
 *
 * usage: trace_host <module> [<trace file>]   (stdout without a file)
 *
 * Where there is an x87 unit, VELKOR_TRACE_X87_CONTROL (a control word such
 * as 0x0E7F) plays the run under those settings instead of the defaults, so
 * that the two arithmetics' modules can be compared under each. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testing/module_host.h"
#include "testing/trace_script.h"

static uint32_t Bits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

static void WriteState(FILE *out, const VelkorExports *m, int turn) {
  int32_t slot;
  fprintf(out, "t=%04d hod=%d total=%08lx", turn, (int)m->M_GET_HOD(),
          (unsigned long)Bits(m->M_GET_SCORE()));
  for (slot = 1; slot <= 4; ++slot) {
    float x, y, z, vx, vy, vz;
    m->M_GET(slot, &x, &y, &z);
    m->M_GET_SKOR(slot, &vx, &vy, &vz);
    fprintf(out, " | %d %08lx %08lx %08lx %08lx %08lx %08lx", (int)slot,
            (unsigned long)Bits(x), (unsigned long)Bits(y),
            (unsigned long)Bits(z), (unsigned long)Bits(vx),
            (unsigned long)Bits(vy), (unsigned long)Bits(vz));
  }
  fputc('\n', out);
}

int main(int argc, char **argv) {
  VelkorExports m;
  FILE *out = stdout;
  int turn;
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: trace_host <module> [<trace file>]\n");
    return 2;
  }
  if (!LoadExports(argv[1], &m, "trace_host")) return 1;
  /* Binary, so that Windows writes the same line ends. */
  if (argc == 3 && (out = fopen(argv[2], "wb")) == NULL) {
    perror(argv[2]);
    return 1;
  }

  UseDefaultPrecision();
#if defined(__i386__) || defined(__x86_64__)
  {
    const char *word = getenv("VELKOR_TRACE_X87_CONTROL");
    if (word != NULL && *word != '\0') {
      const unsigned short control = (unsigned short)strtoul(word, NULL, 0);
      __asm__ volatile("fldcw %0" : : "m"(control));
    }
  }
#endif
  m.M_BEGIN();
  WriteState(out, &m, -1);
  for (turn = 0; turn < SCRIPT_TURNS; ++turn) {
    ScriptTurn(&m, turn, ScriptDrawMode(turn));
    if (turn % 50 == 49 || turn == SCRIPT_TURNS - 1) WriteState(out, &m, turn);
  }
  if (fflush(out) != 0 || (out != stdout && fclose(out) != 0)) {
    perror("trace_host");
    return 1;
  }
  return 0;
}
