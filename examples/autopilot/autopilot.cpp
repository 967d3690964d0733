// The autopilot: flies the four drones for a whole run through the public
// header alone, reading positions and velocities and setting controls.
//
//   autopilot [--tour] [--fast] [--fps N] [--steps N] [--min-score S] [--help]
//
// By default the drones step across the edges of the scoring window (see
// pilot.h); --tour flies slow loops instead. Where there is a window the run
// is paced to be watched (60 turns a second); headless, or with --fast, it
// runs at full speed. --steps sets the M_HOD calls per turn (1: one step per
// drawing). With --min-score the exit status tells whether the final score
// reached S (1 and a message on stderr if not). A bad argument prints the
// usage on stderr and exits 2; --help prints it on stdout and exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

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

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      o.help = true;
    } else if (std::strcmp(arg, "--tour") == 0) {
      o.tour = true;
    } else if (std::strcmp(arg, "--fast") == 0) {
      o.fast = true;
    } else if (std::strcmp(arg, "--fps") == 0 && has_value) {
      o.fps = std::atof(argv[++i]);
    } else if (std::strcmp(arg, "--steps") == 0 && has_value) {
      o.steps = std::atol(argv[++i]);
    } else if (std::strcmp(arg, "--min-score") == 0 && has_value) {
      o.has_min_score = true;
      o.min_score = std::atof(argv[++i]);
    } else {
      return false;
    }
  }
  return o.steps >= 1 && o.fps >= 0;
}

// The module shows its window only where a display can be opened.
bool HasWindow() {
#if defined(_WIN32)
  return true;
#else
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
#endif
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
  const bool window = HasWindow();
  const bool paced = window && !options.fast && options.fps > 0;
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
