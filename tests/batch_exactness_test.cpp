// Every game of a batch against separate runs of the game: for seed 0 a fresh
// process of the real module per run (a forked child that loads it), for any
// seed the seedable host built from the same classes, itself held to the
// module at seed 0. Long scripts with bad control values, ends of runs and
// resets, for several batch sizes and thread counts, called under x87
// settings far from the default.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/fpu_settings.h"
#include "tests/support/batch_script.h"
#include "tests/support/module_loader.h"
#include "velkor_batch.h"

namespace {

// The caller's settings during every batch call: single precision, rounding
// down. Nothing of the game may notice them.
constexpr uint16_t kOddX87 = 0x047F;

void Observe(Module& m, float* out) {
  for (int32_t slot = 1; slot <= 4; ++slot, out += 6) {
    m.M_GET(slot, out, out + 1, out + 2);
    m.M_GET_SKOR(slot, out + 3, out + 4, out + 5);
  }
  out[0] = m.M_GET_HOD();
  out[1] = m.M_GET_SCORE();
}

// One run of game `game` from turn `first` to `end` in a child that loads
// the module afresh, off-screen: what it shows after M_BEGIN and after each
// turn. Empty if the child failed.
std::vector<float> PlayInModule(const BatchScript& script, int32_t game,
                                int32_t first, int32_t end) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    unsetenv("DISPLAY");
    Module m;
    if (!m.Load()) _exit(2);
    m.M_BEGIN();
    std::vector<float> shown(kObservation);
    const auto send = [&] {
      Observe(m, shown.data());
      const char* p = reinterpret_cast<const char*>(shown.data());
      size_t left = shown.size() * sizeof(float);
      while (left > 0) {
        const ssize_t n = write(fds[1], p, left);
        if (n <= 0) _exit(3);
        p += n, left -= static_cast<size_t>(n);
      }
    };
    send();
    float controls[12];
    for (int32_t turn = first; turn < end; ++turn) {
      script.Controls(game, turn, shown.data(), controls);
      for (int32_t slot = 1; slot <= 4; ++slot) {
        const float* c = controls + 3 * (slot - 1);
        m.M_UPR(slot, c[0], c[1], c[2]);
      }
      for (int32_t k = 0; k < script.Steps(turn); ++k) m.M_HOD();
      m.M_OTRIS(2);
      send();
    }
    _exit(0);
  }
  close(fds[1]);
  std::vector<float> shown;
  float buffer[1024];
  size_t have = 0;  // bytes of a partial float carried over
  for (;;) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(buffer) + have,
                           sizeof buffer - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    const size_t whole = have / sizeof(float);
    shown.insert(shown.end(), buffer, buffer + whole);
    std::memmove(buffer, buffer + whole, have - whole * sizeof(float));
    have -= whole * sizeof(float);
  }
  close(fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return {};
  }
  return shown;
}

::testing::AssertionResult SameBits(const float* want, const float* got,
                                    int count, const char* what, int32_t game,
                                    int32_t turn) {
  for (int i = 0; i < count; ++i) {
    if (Bits(want[i]) != Bits(got[i])) {
      return ::testing::AssertionFailure()
             << what << ": game " << game << " after turn " << turn
             << ", value " << i << ": want " << want[i] << " got " << got[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs a batch call under the odd settings and checks that it gives them
// back, and MXCSR untouched.
template <class Call>
void UnderOddSettings(const Call& call) {
  const uint32_t sse = Mxcsr();
  SetX87ControlWord(kOddX87);
  call();
  const uint16_t after = X87ControlWord();
  SetX87ControlWord(kDefaultX87);
  if (kHasX87) {
    ASSERT_EQ(after, kOddX87);
  }
  ASSERT_EQ(Mxcsr(), sse);
}

struct MatrixCase {
  int32_t games;
  int32_t threads;
};

class BatchExactness : public ::testing::TestWithParam<MatrixCase> {};

// A seed-0 run checked against the module: where it starts, and what the
// module showed.
struct ModuleRun {
  int32_t end;
  std::vector<float> shown;
};

TEST_P(BatchExactness, EveryGameIsARunOfItsOwn) {
  const int32_t games = GetParam().games;
  const int32_t threads = GetParam().threads;
  const BatchScript script{Hash(games, 77), 3300, 3180};

  // The games checked against the module: all of a small batch, a few at
  // both ends of a large one. Their seed-0 runs are played first, while this
  // process has no threads to fork from.
  std::vector<int32_t> checked;
  for (int32_t g = 0; g < games; ++g) {
    if (games <= 8 || g < 4 || g >= games - 4) checked.push_back(g);
  }
  std::map<std::pair<int32_t, int32_t>, ModuleRun> runs;  // (game, first turn)
  for (int32_t g : checked) {
    int32_t first = 0;
    uint32_t seed = 0;
    for (int32_t turn = 1; turn <= script.turns; ++turn) {
      uint32_t next_seed = 0;
      if (turn < script.turns && !script.ResetsAt(g, turn, &next_seed)) {
        continue;
      }
      if (seed == 0) {
        ModuleRun run{turn, PlayInModule(script, g, first, turn)};
        ASSERT_EQ(run.shown.size(), size_t(turn - first + 1) * kObservation)
            << "the module's child for game " << g << " from turn " << first;
        runs[{g, first}] = std::move(run);
      }
      first = turn;
      seed = next_seed;
    }
  }
  ASSERT_GE(runs.size(), checked.size());

  VelkorBatch* batch = velkor_batch_create(games, threads);
  ASSERT_NE(batch, nullptr);
  // No more threads than games or than processors this process may use.
  cpu_set_t usable;
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  EXPECT_EQ(velkor_batch_threads(batch),
            std::min({threads, games, int32_t(CPU_COUNT(&usable))}));
  std::vector<SeedableHost> hosts(games);
  std::vector<const ModuleRun*> run_of(games, nullptr);  // under way
  std::vector<int32_t> run_first(games, 0);
  std::vector<float> before(size_t(games) * kObservation);
  std::vector<float> after(before.size()), want(kObservation);
  std::vector<float> controls(size_t(games) * 12), points(size_t(games) * 4);
  std::vector<int32_t> states(size_t(games) * 4);

  bool saw_end = false, saw_fall = false, saw_score = false;
  for (int32_t turn = 0; turn < script.turns; ++turn) {
    for (int32_t g = 0; g < games; ++g) {
      uint32_t seed = 0;
      if (turn > 0 && !script.ResetsAt(g, turn, &seed)) continue;
      if (turn == script.reset_all_at) {
        if (g == 0) UnderOddSettings([&] { velkor_batch_reset(batch, -1, 0); });
      } else if (turn > 0) {
        UnderOddSettings([&] { velkor_batch_reset(batch, g, seed); });
      }
      hosts[g] = SeedableHost(seed);
      const auto found = runs.find({g, turn});
      run_of[g] = found == runs.end() ? nullptr : &found->second;
      run_first[g] = turn;
    }
    // Bad calls in between do nothing.
    velkor_batch_reset(batch, games, 5);
    velkor_batch_reset(batch, -2, 5);
    velkor_batch_steer(batch, nullptr);
    velkor_batch_observe(batch, nullptr);

    UnderOddSettings([&] { velkor_batch_observe(batch, before.data()); });
    for (int32_t g = 0; g < games; ++g) {
      const float* got = &before[size_t(g) * kObservation];
      hosts[g].Observe(want.data());
      ASSERT_TRUE(
          SameBits(want.data(), got, kObservation, "host", g, turn - 1));
      if (run_of[g] != nullptr && run_first[g] == turn) {
        ASSERT_TRUE(SameBits(run_of[g]->shown.data(), got, kObservation,
                             "module at the start", g, turn - 1));
      }
      script.Controls(g, turn, got, &controls[size_t(g) * 12]);
      hosts[g].Steer(&controls[size_t(g) * 12]);
    }
    UnderOddSettings([&] { velkor_batch_steer(batch, controls.data()); });
    const int32_t steps = script.Steps(turn);
    UnderOddSettings([&] { velkor_batch_step(batch, steps); });
    UnderOddSettings([&] { velkor_batch_count_turn(batch); });
    UnderOddSettings([&] { velkor_batch_observe(batch, after.data()); });
    UnderOddSettings(
        [&] { velkor_batch_drones(batch, states.data(), points.data()); });

    for (int32_t g = 0; g < games; ++g) {
      SeedableHost& host = hosts[g];
      for (int32_t k = 0; k < steps; ++k) host.Step();
      host.CountTurn();
      const float* got = &after[size_t(g) * kObservation];
      host.Observe(want.data());
      ASSERT_TRUE(SameBits(want.data(), got, kObservation, "host", g, turn));
      saw_end |= host.Arena().Turn < 0;
      for (int s = 0; s < 4; ++s) {
        const C_VELKOR& craft = host.Arena().Craft[s];
        saw_fall |= craft.State == Falling;
        saw_score |= craft.Points != 0;
        ASSERT_EQ(states[size_t(g) * 4 + s], craft.State)
            << "game " << g << " slot " << s + 1 << " after turn " << turn;
        ASSERT_EQ(Bits(points[size_t(g) * 4 + s]), Bits(craft.Points))
            << "game " << g << " slot " << s + 1 << " after turn " << turn;
      }
      const ModuleRun* run = run_of[g];
      if (run == nullptr) continue;
      const float* module =
          &run->shown[size_t(turn - run_first[g] + 1) * kObservation];
      ASSERT_TRUE(SameBits(module, got, kObservation, "module", g, turn));
      ASSERT_TRUE(SameBits(module, want.data(), kObservation,
                           "host against the module", g, turn));
    }
  }

  // The script reached what it is for: ends of runs, falls, scores.
  EXPECT_TRUE(saw_end && saw_fall && saw_score)
      << saw_end << saw_fall << saw_score;
  velkor_batch_destroy(batch);
}

std::string CaseName(const ::testing::TestParamInfo<MatrixCase>& info) {
  return std::to_string(info.param.games) + "_games_" +
         std::to_string(info.param.threads) + "_threads";
}

// Some game counts are not a multiple of the threads, so that the threads'
// shares and their chunks end unevenly.
INSTANTIATE_TEST_SUITE_P(
    Matrix, BatchExactness,
    ::testing::Values(MatrixCase{1, 1}, MatrixCase{1, 2}, MatrixCase{1, 8},
                      MatrixCase{7, 1}, MatrixCase{7, 2}, MatrixCase{7, 8},
                      MatrixCase{33, 3}, MatrixCase{1024, 1},
                      MatrixCase{1024, 2}, MatrixCase{1024, 8},
                      MatrixCase{1031, 5}),
    CaseName);

}  // namespace
