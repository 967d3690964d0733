// The autopilot: flies the four drones for a whole run through the public
// header alone, reading positions and velocities and setting controls.
//
//   autopilot [--tour] [--fast] [--fps N] [--steps N] [--min-score S] [--help]
//
// By default the drones step across the edges of the scoring window (see
// pilot.h); --tour flies slow loops instead. Where there is a window the run
// is paced to be watched (60 turns a second); headless, or with --fast, it
// runs at full speed, and so it does, saying why on stderr, where DISPLAY
// names a display that takes no connection (the module's window then stays
// off-screen). --steps sets the M_HOD calls per turn (1: one step per
// drawing). With --min-score the exit status tells whether the final score
// reached S (1 and a message on stderr if not). A bad argument, or a value
// that is not wholly a number of its kind, is named on stderr before the
// usage, with exit status 2; --help prints the usage on stdout and exits 0.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "examples/autopilot/window_probe.h"
#include "pilot.h"
#include "velkor_dll.h"

namespace {

struct Options {
  bool help = false;
  bool tour = false;
  bool fast = false;
  double fps = 60;
  long steps = 1;
  bool has_min_score = false;
  double min_score = 0;
};

void PrintUsage(std::FILE* to, const char* program) {
  std::fprintf(
      to,
      "usage: %s [--tour] [--fast] [--fps N] [--steps N] [--min-score S]\n"
      "  --tour         the calm show flight instead of edge stepping\n"
      "  --fast         full speed even where there is a window\n"
      "  --fps N        turns per second in a window (default 60; 0: full "
      "speed)\n"
      "  --steps N      M_HOD calls per turn, each one steered (default 1)\n"
      "  --min-score S  exit status 1 if the final score is below S\n"
      "  --help         this text\n",
      program);
}

// Reads `text` whole: atol and atof stop at the first character they cannot
// read, which takes "122,990" for 122, "1e3" for 1 and "abc" for 0.
bool ParseWhole(const char* text, long low, long& out) {
  if (text[0] == '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || value < low) return false;
  out = value;
  return true;
}

bool ParseNumber(const char* text, double low, double& out) {
  if (text[0] == '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(value) || value < low) return false;
  out = value;
  return true;
}

// Reads the arguments into `o`; for a bad one, says which on stderr and
// returns false.
bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      o.help = true;
      continue;
    }
    if (std::strcmp(arg, "--tour") == 0) {
      o.tour = true;
      continue;
    }
    if (std::strcmp(arg, "--fast") == 0) {
      o.fast = true;
      continue;
    }
    const bool fps = std::strcmp(arg, "--fps") == 0;
    const bool steps = std::strcmp(arg, "--steps") == 0;
    const bool min_score = std::strcmp(arg, "--min-score") == 0;
    if (!fps && !steps && !min_score) {
      std::fprintf(stderr, "%s: unknown argument '%s'\n", argv[0], arg);
      return false;
    }
    if (i + 1 == argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", argv[0], arg);
      return false;
    }
    const char* value = argv[++i];
    bool read = false;
    const char* wanted = "";
    if (fps) {
      // Slower than a turn in 100 s would overflow the pacing's clock.
      read = ParseNumber(value, 0, o.fps) && (o.fps == 0 || o.fps >= 0.01);
      wanted = "0 or a number >= 0.01";
    } else if (steps) {
      read = ParseWhole(value, 1, o.steps);
      wanted = "a whole number >= 1";
    } else {
      read = ParseNumber(value, -HUGE_VAL, o.min_score);
      o.has_min_score = true;
      wanted = "a number (digits, '.' for the decimal point, no separators)";
    }
    if (!read) {
      std::fprintf(stderr, "%s: %s '%s' is not %s\n", argv[0], arg, value,
                   wanted);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    PrintUsage(stderr, argv[0]);
    return 2;
  }
  if (options.help) {
    PrintUsage(stdout, argv[0]);
    return 0;
  }
  const char* no_window = nullptr;
  const bool window = WindowCanBeShown(&no_window);
  const bool paced = window && !options.fast && options.fps > 0;
  if (no_window != nullptr) {
    std::fprintf(stderr, "%s: %s '%s': full speed, no window, not paced\n",
                 argv[0], no_window, std::getenv("DISPLAY"));
  }
  const auto frame = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(paced ? 1 / options.fps : 0));

  M_BEGIN();
  int64_t step = 0;
  auto next_frame = std::chrono::steady_clock::now();
  while (M_GET_HOD() >= 0) {
    for (long k = 0; k < options.steps; ++k, ++step) {
      for (int32_t slot = 1; slot <= 4; ++slot) {
        DroneState d;
        M_GET(slot, &d.x, &d.y, &d.z);
        M_GET_SKOR(slot, &d.vx, &d.vy, &d.vz);
        const Controls c = options.tour ? TourControls(slot, d, step)
                                        : EdgeStepControls(slot, d);
        M_UPR(slot, static_cast<float>(c.x), static_cast<float>(c.y),
              static_cast<float>(c.z));
      }
      M_HOD();
    }
    M_OTRIS(window ? 1 : 2);  // headless, only count the turn
    const int turn = static_cast<int>(M_GET_HOD());
    if (turn > 0 && turn % 500 == 0) {
      std::printf("turn %4d  score %10.2f\n", turn, M_GET_SCORE());
      std::fflush(stdout);
    }
    if (paced) {
      next_frame += frame;
      std::this_thread::sleep_until(next_frame);
    }
  }
  const float score = M_GET_SCORE();
  std::printf("final score %.2f\n", score);
  if (options.has_min_score && !(score >= options.min_score)) {
    std::fprintf(stderr, "final score %.2f is below the minimum %.2f\n", score,
                 options.min_score);
    return 1;
  }
  return 0;
}
