// The batch engine's speed and memory, beside the module's own step in the
// same run. A game-step is what one game does per turn in the batch: one
// M_HOD and one M_OTRIS(2). Four drones fly in both: the module's are placed
// flying every 256 steps (as velkor_bench's step benchmark does); the
// batch's games take off gently and are reset every 256 turns, before any
// drone reaches a wall.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "interface/library_state.h"
#include "simulation/arena.h"
#include "velkor_batch.h"
#include "velkor_dll.h"

namespace {

constexpr int kTurnsPerReset = 256;

// ---- The module: M_HOD + M_OTRIS(2), four drones flying -----------------

void PlaceFlyingDrones(C_TELMARO& arena) {
  const float places[kSlotCount][3] = {
      {-10, -10, -10}, {40, -40, 30}, {-40, 40, -30}, {40, 40, 60}};
  for (int s = 0; s < kSlotCount; ++s) {
    C_VELKOR& craft = arena.Craft[s];
    craft.State = Flying;
    craft.X = places[s][0];
    craft.Y = places[s][1];
    craft.Z = craft.PrevZ = places[s][2];
    craft.VX = craft.VY = craft.VZ = 0;
    craft.CtrlX = craft.CtrlY = craft.CtrlZ = 128;
  }
  arena.Turn = 1500;
}

void BM_ModuleGameStep(benchmark::State& state) {
  M_BEGIN();
  int turns = 0;
  PlaceFlyingDrones(*Arena);
  for (auto _ : state) {
    M_HOD();
    M_OTRIS(2);
    if (++turns == kTurnsPerReset) {
      turns = 0;
      PlaceFlyingDrones(*Arena);
    }
  }
  benchmark::DoNotOptimize(Arena->Total);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModuleGameStep);

// ---- The batch ---------------------------------------------------------

// Every game afresh, its drones given a gentle climb for take-off and
// neutral controls from the next turn on, so that all four fly apart until
// the next reset, 256 steps later.
class Flight {
 public:
  Flight(VelkorBatch* batch, int32_t steps_per_turn)
      : batch_(batch),
        steps_(steps_per_turn),
        climb_(size_t(velkor_batch_games(batch)) * 12, 128),
        neutral_(climb_) {
    for (size_t i = 2; i < climb_.size(); i += 3) climb_[i] = 129;
  }

  // One turn of every game: its steps and a count, and now and then
  // controls or a reset.
  void Turn() {
    if (turn_ == 0) {
      velkor_batch_reset(batch_, -1, 0);
      velkor_batch_steer(batch_, climb_.data());
    } else if (turn_ == 1) {
      velkor_batch_steer(batch_, neutral_.data());
    }
    velkor_batch_step(batch_, steps_);
    velkor_batch_count_turn(batch_);
    if (++turn_ * steps_ >= kTurnsPerReset) turn_ = 0;
  }

 private:
  VelkorBatch* batch_;
  int32_t steps_;
  std::vector<float> climb_, neutral_;
  int turn_ = 0;
};

// Single thread: the time of one game-step, over a batch of range(0) games.
void BM_BatchGameStep(benchmark::State& state) {
  VelkorBatch* batch = velkor_batch_create(int32_t(state.range(0)), 1);
  Flight flight(batch, 1);
  for (auto _ : state) flight.Turn();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  velkor_batch_destroy(batch);
}
BENCHMARK(BM_BatchGameStep)->Arg(1)->Arg(1024)->Arg(4096);

// 4096 games on range(1) threads, range(0) steps per turn; real time, since
// the workers' time is not the calling thread's. Items are steps.
void BM_BatchThreads(benchmark::State& state) {
  const int32_t games = 4096;
  const int32_t steps = int32_t(state.range(0));
  VelkorBatch* batch = velkor_batch_create(games, int32_t(state.range(1)));
  Flight flight(batch, steps);
  for (auto _ : state) flight.Turn();
  state.SetItemsProcessed(state.iterations() * games * steps);
  state.counters["threads_used"] = velkor_batch_threads(batch);
  velkor_batch_destroy(batch);
}

void ThreadArgs(benchmark::internal::Benchmark* b) {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  for (int steps : {1, 8}) {
    for (int t = 1; t < cores; t *= 2) b->Args({steps, t});
    b->Args({steps, cores});
  }
  b->ArgNames({"steps", "threads"});
  b->UseRealTime();
}
BENCHMARK(BM_BatchThreads)->Apply(ThreadArgs);

// What the machine gives at the moment, for comparison: range(1) threads of
// our own, each stepping a batch of 4096 / range(1) games on its own thread
// for 256 turns, with no handing out and collecting in between.
void BM_IndependentThreads(benchmark::State& state) {
  const int threads = int(state.range(1));
  const int32_t steps = int32_t(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([threads, steps] {
        VelkorBatch* batch = velkor_batch_create(4096 / threads, 1);
        Flight flight(batch, steps);
        for (int turn = 0; turn * steps < kTurnsPerReset; ++turn) {
          flight.Turn();
        }
        velkor_batch_destroy(batch);
      });
    }
    for (std::thread& t : running) t.join();
  }
  state.SetItemsProcessed(state.iterations() * (4096 / threads) * threads *
                          kTurnsPerReset);
}
BENCHMARK(BM_IndependentThreads)->Apply(ThreadArgs);

// ---- Memory ------------------------------------------------------------

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// What a batch of 100,000 games adds to the process, every game touched.
void BM_BatchMemory(benchmark::State& state) {
  const int32_t games = 100000;
  for (auto _ : state) {
    const long before = ResidentKib();
    VelkorBatch* batch = velkor_batch_create(games, 1);
    velkor_batch_reset(batch, -1, 0);
    const long after = ResidentKib();
    velkor_batch_destroy(batch);
    state.counters["kib_100000_games"] = double(after - before);
    state.counters["bytes_per_game"] = double(after - before) * 1024 / games;
  }
}
BENCHMARK(BM_BatchMemory)->Iterations(1)->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  unsetenv("DISPLAY");  // the module's window off-screen, as on a server
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
