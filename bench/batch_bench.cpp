// The batch engine's speed and memory, beside the module's own step in the
// same run. A game-step is what one game does per turn in the batch: one
// M_HOD and one M_OTRIS(2). Four drones fly in both: the module's are placed
// flying every 256 steps (as velkor_bench's step benchmark does); the
// batch's games take off gently and are reset every 256 turns, before any
// drone reaches a wall.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interface/library_state.h"
#include "simulation/arena.h"
#include "simulation/control_rounding.h"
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

// ---- Controls: a game-step through the C API, every turn steered ---------

// Each turn steers, steps, counts and observes, as a learner's loop does.
// The controls come from tables of kControlTurns turns (the same size for
// every kind, so that each kind reads as much), after a climb and a neutral
// turn at each reset:
// - neutral: 128 everywhere, every drone flying;
// - refused or 128: random values that are refused (NaN, below 0, above 255)
//   or round to 128, so that the rounding's work is random but every drone
//   keeps flying;
// - random: uniform in 0..255, as a learner's random actions: the drones hit
//   walls, fall, land and take off again.
constexpr int kControlTurns = 8;
enum ControlKind { kNeutral, kRefusedOr128, kRandom, kControlKinds };

class SteeredFlight {
 public:
  SteeredFlight(int32_t games, ControlKind kind, uint32_t seed)
      : batch_(velkor_batch_create(games, 1)),
        controls_(size_t(games) * VELKOR_BATCH_CONTROLS),
        climb_(controls_.size(), 128),
        neutral_(climb_),
        table_(kControlTurns * controls_.size()),
        observation_(size_t(games) * VELKOR_BATCH_OBSERVATION) {
    for (size_t i = 2; i < climb_.size(); i += 3) climb_[i] = 129;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> any(0, 255), near(127.5f, 128.5f);
    const float refused[] = {std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::quiet_NaN(),
                             -1,
                             255.5f,
                             1e30f,
                             -std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::denorm_min()};
    for (float& c : table_) {
      switch (kind) {
        case kNeutral:
          c = 128;
          break;
        case kRefusedOr128:
          c = random() % 2 ? near(random) : refused[random() % 7];
          break;
        default:
          c = any(random);
          break;
      }
    }
  }
  ~SteeredFlight() { velkor_batch_destroy(batch_); }
  SteeredFlight(const SteeredFlight&) = delete;
  SteeredFlight& operator=(const SteeredFlight&) = delete;

  VelkorBatch* batch() const { return batch_; }
  const float* Controls(int turn) const {
    return table_.data() + size_t(turn % kControlTurns) * controls_.size();
  }

  // One reset's worth of turns: kTurnsPerReset game-steps of every game.
  // Returns the nanoseconds spent in velkor_batch_step.
  double Run() {
    std::chrono::steady_clock::duration stepping{};
    velkor_batch_reset(batch_, -1, 0);
    for (int turn = 0; turn < kTurnsPerReset; ++turn) {
      velkor_batch_steer(batch_, turn == 0   ? climb_.data()
                                 : turn == 1 ? neutral_.data()
                                             : Controls(turn));
      const auto start = std::chrono::steady_clock::now();
      velkor_batch_step(batch_, 1);
      stepping += std::chrono::steady_clock::now() - start;
      velkor_batch_count_turn(batch_);
      velkor_batch_observe(batch_, observation_.data());
    }
    benchmark::DoNotOptimize(observation_.data());
    return std::chrono::duration<double, std::nano>(stepping).count();
  }

  // Steering alone, as many calls.
  void SteerOnly() {
    for (int turn = 0; turn < kTurnsPerReset; ++turn) {
      velkor_batch_steer(batch_, Controls(turn));
    }
  }

 private:
  VelkorBatch* batch_;
  std::vector<float> controls_, climb_, neutral_, table_, observation_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The kinds of controls side by side, one thread, range(0) games: every
// iteration runs each kind's kTurnsPerReset turns in turn, then steering
// alone, each block timed on its own (some 25 ms; the game-step's stepping
// too), so that a change of the
// processor's speed between iterations cancels in the ratios of one
// iteration. The counters are the medians over the iterations.
void BM_SteeredGameStep(benchmark::State& state) {
  const int32_t games = int32_t(state.range(0));
  SteeredFlight flights[kControlKinds] = {
      {games, kNeutral, 1}, {games, kRefusedOr128, 2}, {games, kRandom, 3}};
  std::vector<double> ns[kControlKinds], step_ns[kControlKinds],
      steer_ns[kControlKinds];
  std::vector<double> random_per_neutral, refused_per_neutral;
  const double per_block = double(games) * kTurnsPerReset;
  const auto time = [per_block](const auto& block) {
    const auto start = std::chrono::steady_clock::now();
    block();
    const std::chrono::duration<double, std::nano> took =
        std::chrono::steady_clock::now() - start;
    return took.count() / per_block;
  };
  for (auto _ : state) {
    for (int k = 0; k < kControlKinds; ++k) {
      double stepping = 0;
      ns[k].push_back(time([&] { stepping = flights[k].Run(); }));
      step_ns[k].push_back(stepping / per_block);
    }
    for (int k = 0; k < kControlKinds; ++k) {
      steer_ns[k].push_back(time([&] { flights[k].SteerOnly(); }));
    }
    random_per_neutral.push_back(ns[kRandom].back() / ns[kNeutral].back());
    refused_per_neutral.push_back(ns[kRefusedOr128].back() /
                                  ns[kNeutral].back());
  }
  const char* names[kControlKinds] = {"neutral", "refused_or_128", "random"};
  for (int k = 0; k < kControlKinds; ++k) {
    state.counters[std::string(names[k]) + "_ns"] = Median(ns[k]);
    state.counters[std::string(names[k]) + "_steer_ns"] = Median(steer_ns[k]);
    state.counters[std::string(names[k]) + "_step_ns"] = Median(step_ns[k]);
  }
  state.counters["random_per_neutral"] = Median(random_per_neutral);
  state.counters["refused_or_128_per_neutral"] = Median(refused_per_neutral);
  state.SetItemsProcessed(state.iterations() * kControlKinds * games *
                          kTurnsPerReset);
}
BENCHMARK(BM_SteeredGameStep)->Arg(1024)->Unit(benchmark::kMillisecond);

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
  // The batch chooses the same way: same processor, same environment.
  const char* const control_vectors[] = {"none", "sse2", "avx2", "avx512"};
  benchmark::AddCustomContext("control_vectors",
                              control_vectors[int(ChosenControlVectors())]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
