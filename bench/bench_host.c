/* The host the run and memory benchmarks start afresh for every measurement,
 * since a run ends for good inside one loaded module. Prints key=value lines.
 *
 *   velkor_bench_host run MODULE MODE   one whole run, M_OTRIS(MODE) per turn
 *   velkor_bench_host libs LIBRARY...   what loading the libraries costs
 *
 * The window is off-screen unless DISPLAY is set; the caller decides. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velkor_dll.h"

/* VmRSS or VmHWM of this process in KiB, -1 if unreadable. */
static long StatusKib(const char *field) {
  FILE *status = fopen("/proc/self/status", "r");
  if (status == NULL) return -1;
  char line[256];
  long kib = -1;
  const size_t length = strlen(field);
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, field, length) == 0 && line[length] == ':') {
      kib = strtol(line + length + 1, NULL, 10);
      break;
    }
  }
  fclose(status);
  return kib;
}

static int64_t NowNs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static void *Find(void *module, const char *name) {
  void *symbol = dlsym(module, name);
  if (symbol == NULL) {
    fprintf(stderr, "no %s in the module\n", name);
    exit(1);
  }
  return symbol;
}

static int Run(const char *path, uint32_t mode) {
  const long rss_start = StatusKib("VmRSS");
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  const long rss_loaded = StatusKib("VmRSS");
  VelkorExports m;
  /* Function and data pointers have the same size here. */
#define BIND(type, name, parameters)         \
  {                                          \
    void *symbol = Find(module, #name);      \
    memcpy(&m.name, &symbol, sizeof symbol); \
  }
  VELKOR_EXPORTS(BIND)
#undef BIND

  const int64_t begin_start = NowNs();
  m.M_BEGIN();
  const int64_t run_start = NowNs();
  const long rss_begun = StatusKib("VmRSS");

  /* The drones climb to hover at height 10 and hold there, so the picture
   * carries guide lines as in a real game. */
  int turns = 0;
  while (m.M_GET_HOD() >= 0) {
    for (int32_t slot = 1; slot <= 4; ++slot) {
      float x, y, z, vx, vy, vz;
      m.M_GET(slot, &x, &y, &z);
      m.M_GET_SKOR(slot, &vx, &vy, &vz);
      m.M_UPR(slot, 128 - 100 * (vx + 0.1f), 128 - 100 * (vy + 0.1f),
              128 + (10 - z) * 2 - 100 * vz * 8);
    }
    m.M_HOD();
    m.M_OTRIS(mode);
    ++turns;
  }
  const int64_t run_end = NowNs();

  printf("turns=%d\n", turns);
  printf("score=%.9g\n", m.M_GET_SCORE());
  printf("begin_ns=%lld\n", (long long)(run_start - begin_start));
  printf("run_ns=%lld\n", (long long)(run_end - run_start));
  printf("rss_start_kib=%ld\n", rss_start);
  printf("rss_loaded_kib=%ld\n", rss_loaded);
  printf("rss_begun_kib=%ld\n", rss_begun);
  printf("rss_end_kib=%ld\n", StatusKib("VmRSS"));
  printf("rss_peak_kib=%ld\n", StatusKib("VmHWM"));
  fflush(stdout);
  /* Straight out: the module's unload path is not what is measured. */
  _Exit(0);
}

static int Libraries(int count, char **names) {
  printf("rss_start_kib=%ld\n", StatusKib("VmRSS"));
  for (int i = 0; i < count; ++i) {
    if (dlopen(names[i], RTLD_NOW | RTLD_GLOBAL) == NULL) {
      fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
  }
  printf("rss_loaded_kib=%ld\n", StatusKib("VmRSS"));
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "run") == 0) {
    return Run(argv[2], (uint32_t)strtoul(argv[3], NULL, 10));
  }
  if (argc >= 3 && strcmp(argv[1], "libs") == 0) {
    return Libraries(argc - 2, argv + 2);
  }
  fprintf(stderr, "usage: %s run MODULE MODE | libs LIBRARY...\n", argv[0]);
  return 2;
}
