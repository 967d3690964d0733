// The batch's pool against independent processes: one batch of N threads
// over all the games, and N processes started together, each stepping its
// 1/N share of the games in a batch of one thread, with nothing shared or
// waited for. Both run the same turns as a learner's vector env calls them
// (steer, step, count the turn, observe), over the same number of
// game-steps; each repetition runs the two in turn (the order alternating)
// and takes their ratio, so that the machine's load and clock speed fall on
// both alike.
//
// Usage: velkor_scaling_bench [--games 4096,1024] [--steps 1,8]
//          [--threads 2,4,8,0] [--repetitions 7] [--game-steps N] [--pin]
// 0 threads means the processors this process may use. --pin runs each
// thread count on the first N of them (both sides alike). Writes JSON to
// standard output.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velkor_batch.h"

namespace {

constexpr int kTurnsPerReset = 256;
constexpr int kWarmUpTurns = 16;

double Now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A learner's turns over one batch, each one velkor_batch_play_turn (steer,
// step, count and read every game in one pass, as the vector env plays
// them): every game reset every 256 steps, its drones given a gentle climb
// on the first turn and neutral controls after, so that all four fly apart
// until the next reset.
class Turns {
 public:
  Turns(VelkorBatch* batch, int steps)
      : batch_(batch),
        steps_(steps),
        climb_(size_t(velkor_batch_games(batch)) * VELKOR_BATCH_CONTROLS, 128),
        neutral_(climb_),
        observations_(size_t(velkor_batch_games(batch)) *
                      VELKOR_BATCH_TURN_OBSERVATION),
        rewards_(size_t(velkor_batch_games(batch))) {
    for (size_t i = 2; i < climb_.size(); i += 3) climb_[i] = 129;
  }

  void Turn() {
    if (turn_ == 0) velkor_batch_reset(batch_, -1, 0);
    VelkorBatchTurn turn = {};
    turn.games = velkor_batch_games(batch_);
    turn.steps = steps_;
    turn.controls = turn_ == 0 ? climb_.data() : neutral_.data();
    turn.observations = observations_.data();
    turn.rewards = rewards_.data();
    velkor_batch_play_turn(batch_, &turn);
    if (++turn_ * steps_ >= kTurnsPerReset) turn_ = 0;
  }

 private:
  VelkorBatch* batch_;
  int steps_;
  std::vector<float> climb_, neutral_, observations_;
  std::vector<double> rewards_;
  int turn_ = 0;
};

struct Config {
  int games, steps, threads, turns;
};

// The pool: one batch of config.threads threads over all the games; seconds
// of the timed turns.
double RunPool(const Config& c, int* threads_used) {
  VelkorBatch* batch = velkor_batch_create(c.games, c.threads);
  if (batch == nullptr) return -1;
  *threads_used = velkor_batch_threads(batch);
  Turns turns(batch, c.steps);
  for (int t = 0; t < kWarmUpTurns; ++t) turns.Turn();
  const double start = Now();
  for (int t = 0; t < c.turns; ++t) turns.Turn();
  const double seconds = Now() - start;
  velkor_batch_destroy(batch);
  return seconds;
}

// What a call costs the pool beyond its work: microseconds per call of one
// step of 16 games per thread, flying, on `threads` threads and on one;
// the difference from one thread's time over `threads` is the handing out
// and collecting.
double CallMicroseconds(int threads, int games) {
  VelkorBatch* batch = velkor_batch_create(games, threads);
  if (batch == nullptr) return -1;
  const int calls = 4096;
  Turns turns(batch, 1);
  turns.Turn();  // take-off
  for (int c = 0; c < 256; ++c) velkor_batch_step(batch, 1);
  const double start = Now();
  for (int c = 0; c < calls; ++c) velkor_batch_step(batch, 1);
  const double seconds = Now() - start;
  velkor_batch_destroy(batch);
  return seconds / calls * 1e6;
}

// One thread's time for the same step on each CPU in turn, in microseconds:
// on a shared virtual machine some processors run much slower than others
// at times, and a call lasts as long as its slowest thread.
std::string CpuSpeeds(const std::vector<int>& cpus) {
  std::string out;
  for (const int cpu : cpus) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) continue;
    char item[32];
    std::snprintf(item, sizeof item, "%s%.3f", out.empty() ? "" : ", ",
                  CallMicroseconds(1, 16));
    out += item;
  }
  cpu_set_t all;
  CPU_ZERO(&all);
  for (const int cpu : cpus) CPU_SET(cpu, &all);
  sched_setaffinity(0, sizeof all, &all);
  return "[" + out + "]";
}

bool WriteAll(int fd, const void* data, size_t size) {
  return write(fd, data, size) == ssize_t(size);
}

// config.threads processes, each a batch of its share of the games on one
// thread, released together once all are warm; seconds from the release to
// the last one's end. This process has no threads of its own here.
double RunProcesses(const Config& c) {
  int ready[2], go[2], done[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(done) != 0) return -1;
  std::vector<pid_t> children;
  for (int p = 0; p < c.threads; ++p) {
    const pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      close(ready[0]), close(go[1]), close(done[0]);
      const int share = int(int64_t(c.games) * (p + 1) / c.threads -
                            int64_t(c.games) * p / c.threads);
      VelkorBatch* batch = velkor_batch_create(share, 1);
      if (batch == nullptr) _exit(1);
      Turns turns(batch, c.steps);
      for (int t = 0; t < kWarmUpTurns; ++t) turns.Turn();
      char byte = 1;
      if (!WriteAll(ready[1], &byte, 1)) _exit(1);
      if (read(go[0], &byte, 1) != 0) _exit(1);  // the parent closes it
      for (int t = 0; t < c.turns; ++t) turns.Turn();
      const double end = Now();
      _exit(WriteAll(done[1], &end, sizeof end) ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(ready[1]), close(go[0]), close(done[1]);
  bool ok = int(children.size()) == c.threads;
  for (size_t i = 0; ok && i < children.size(); ++i) {
    char byte;
    ok = read(ready[0], &byte, 1) == 1;
  }
  const double start = Now();
  close(go[1]);
  double last = start;
  for (size_t i = 0; ok && i < children.size(); ++i) {
    double end;
    ok = read(done[0], &end, sizeof end) == ssize_t(sizeof end);
    last = std::max(last, end);
  }
  close(ready[0]), close(done[0]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok ? last - start : -1;
}

std::vector<int> Numbers(const char* text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

bool Pin(const std::vector<int>& cpus, int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < count && i < int(cpus.size()); ++i)
    CPU_SET(cpus[size_t(i)], &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char text[64];
  std::snprintf(text, sizeof text, "[%.2f, %.2f, %.2f]", a, b, c);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> games{4096, 1024}, steps{1, 8}, threads{2, 4, 8, 0};
  int repetitions = 7;
  double game_steps = 4096.0 * 256 * 4;
  bool pin = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--games")
      games = Numbers(value), ++i;
    else if (arg == "--steps")
      steps = Numbers(value), ++i;
    else if (arg == "--threads")
      threads = Numbers(value), ++i;
    else if (arg == "--repetitions")
      repetitions = std::atoi(value), ++i;
    else if (arg == "--game-steps")
      game_steps = std::atof(value), ++i;
    else if (arg == "--pin")
      pin = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  const std::vector<int> cpus = AllowedCpus();
  const int usable = std::max(1, int(cpus.size()));
  for (int& t : threads)
    if (t <= 0 || t > usable) t = usable;
  std::sort(threads.begin(), threads.end());
  threads.erase(std::unique(threads.begin(), threads.end()), threads.end());

  const std::string load_at_start = LoadAverage();
  std::printf(
      "{\n  \"context\": {\"usable_cpus\": %d, \"pinned\": %s, "
      "\"load_avg_start\": %s, \"repetitions\": %d, "
      "\"game_steps_per_run\": %.0f,\n    \"cpu_step_us\": %s},\n"
      "  \"runs\": [",
      usable, pin ? "true" : "false", load_at_start.c_str(), repetitions,
      game_steps, CpuSpeeds(cpus).c_str());
  bool first = true;
  std::string calls;
  // Repetition by repetition over every configuration, so that a change in
  // the machine's load spreads over all of them.
  for (int r = 0; r < repetitions; ++r) {
    for (int t : threads) {
      if (pin && !Pin(cpus, t)) return 1;
      const double pool = CallMicroseconds(t, 16 * t);
      const double one = CallMicroseconds(1, 16 * t);
      if (pin) Pin(cpus, usable);
      char call[128];
      std::snprintf(call, sizeof call,
                    "%s\n    {\"threads\": %d, \"repetition\": %d, "
                    "\"pool_us\": %.3f, \"one_thread_us\": %.3f}",
                    calls.empty() ? "" : ",", t, r, pool, one);
      calls += call;
    }
    for (int g : games) {
      for (int s : steps) {
        for (int t : threads) {
          const Config c{g, s, t,
                         std::max(1, int(game_steps / (double(g) * s)))};
          if (pin && !Pin(cpus, t)) return 1;
          int used = 0;
          double pool, processes;
          if (r % 2 == 0) {
            pool = RunPool(c, &used);
            processes = RunProcesses(c);
          } else {
            processes = RunProcesses(c);
            pool = RunPool(c, &used);
          }
          if (pin) Pin(cpus, usable);
          if (pool <= 0 || processes <= 0) {
            std::fprintf(stderr, "a run failed (%d games, %d threads)\n", g, t);
            return 1;
          }
          std::printf(
              "%s\n    {\"games\": %d, \"steps\": %d, \"threads\": %d, "
              "\"threads_used\": %d, \"turns\": %d, \"repetition\": %d, "
              "\"pool_s\": %.6f, \"processes_s\": %.6f, "
              "\"pool_per_processes\": %.4f}",
              first ? "" : ",", g, s, t, used, c.turns, r, pool, processes,
              processes / pool);
          std::fflush(stdout);
          first = false;
        }
      }
    }
  }
  std::printf("\n  ],\n  \"calls\": [%s\n  ],\n  \"load_avg_end\": %s\n}\n",
              calls.c_str(), LoadAverage().c_str());
  return 0;
}
