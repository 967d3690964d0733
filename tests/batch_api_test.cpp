// The batch engine's C API at its edges: what it exports, bad arguments,
// thread counts and the caller's x87 environment.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/fpu_settings.h"
#include "tests/support/dynamic_symbols.h"
#include "tests/support/fresh_process.h"
#include "velkor_batch.h"

namespace {

TEST(BatchLibrary, ExportsOnlyItsApi) {
  std::set<std::string> want = {
      "velkor_batch_create",     "velkor_batch_destroy",
      "velkor_batch_reset",      "velkor_batch_steer",
      "velkor_batch_step",       "velkor_batch_count_turn",
      "velkor_batch_observe",    "velkor_batch_drones",
      "velkor_batch_render",     "velkor_batch_games",
      "velkor_batch_threads",    "velkor_batch_digest",
      "velkor_batch_engine",     "velkor_batch_state_size",
      "velkor_batch_save_state", "velkor_batch_load_state",
      "velkor_batch_pilot",      "velkor_batch_pilot_of"};
  // A learner's turn in one call, and starts afresh by a mask.
  want.insert({"velkor_batch_play_turn", "velkor_batch_restart"});
#ifdef VELKOR_BATCH_REPLAY  // built with zlib: the replay files
  want.insert({"velkor_replay_error_text", "velkor_replay_create",
               "velkor_replay_destroy", "velkor_replay_add_turn",
               "velkor_replay_end", "velkor_replay_encode",
               "velkor_replay_save", "velkor_replay_decode",
               "velkor_replay_load", "velkor_replay_play",
               "velkor_replay_turns", "velkor_replay_seed",
               "velkor_replay_steps_per_turn", "velkor_replay_engine",
               "velkor_replay_controls", "velkor_replay_final"});
#endif
  EXPECT_EQ(DefinedDynamicSymbols(VELKOR_BATCH_PATH), want);
}

TEST(BatchLibrary, CreateRefusesNoGamesAndNegativeThreads) {
  const struct {
    int32_t games, threads;
  } refused[] = {{0, 1}, {-1, 1}, {INT32_MIN, 0}, {1, -1}};
  for (const auto& c : refused) {
    EXPECT_EQ(velkor_batch_create(c.games, c.threads), nullptr)
        << c.games << " games, " << c.threads << " threads";
  }
}

// This process's threads and their states from /proc ('R' running, 'S'
// sleeping, ...).
std::map<std::string, char> ThreadStates() {
  std::map<std::string, char> states;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return states;
  while (const dirent* task = readdir(tasks)) {
    const std::string id = task->d_name;
    if (id == "." || id == "..") continue;
    std::ifstream stat("/proc/self/task/" + id + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < line.size()) {
      states[id] = line[name_end + 2];
    }
  }
  closedir(tasks);
  return states;
}

// The batch's workers: the threads that came with it, and their states.
std::string WorkerStates(const std::map<std::string, char>& before) {
  std::string states;
  for (const auto& [id, state] : ThreadStates()) {
    if (before.count(id) == 0) states += state;
  }
  return states;
}

// The processors this thread may run on, in the order of their numbers.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// What velkor_batch_threads reports, and the threads the process then has
// beyond the caller's, for each count asked for; 0 is one per usable
// processor, and no count goes past those or the games.
void ExpectThreadCounts(int32_t usable) {
  const struct {
    int32_t games, threads, want;
  } cases[] = {{1, 8, 1},
               {3, 8, std::min(3, usable)},
               {100, 1, 1},
               {100, 2, std::min(2, usable)},
               {4096, 0, usable},
               {2, 0, std::min(2, usable)},
               {4096, 1000, usable},
               {100000, 20000, usable},
               {4096, INT32_MAX, usable}};
  for (const auto& c : cases) {
    const std::map<std::string, char> before = ThreadStates();
    VelkorBatch* batch = velkor_batch_create(c.games, c.threads);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(velkor_batch_threads(batch), c.want)
        << c.games << " games, " << c.threads << " threads";
    EXPECT_EQ(WorkerStates(before).size(), size_t(c.want - 1))
        << "workers started for " << c.threads << " threads";
    EXPECT_EQ(velkor_batch_games(batch), c.games);
    velkor_batch_destroy(batch);
  }
}

TEST(BatchLibrary, ThreadsAreCountedWithTheCallerAndCappedAtCpusAndGames) {
  ExpectThreadCounts(static_cast<int32_t>(AllowedCpus().size()));
}

// A process pinned to a few processors (taskset, a cpuset) gets a thread for
// each of those, not for each core of the machine: each case in a fresh
// process whose affinity is the last k processors it was allowed.
TEST(BatchLibrary, ThreadsFollowTheProcessorsTheProcessMayUse) {
  const std::vector<int> allowed = AllowedCpus();
  ASSERT_FALSE(allowed.empty());
  for (size_t k : {size_t(1), size_t(2), size_t(3)}) {
    if (k > allowed.size()) break;
    SCOPED_TRACE(std::to_string(k) + " processors");
    InFreshProcess([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = allowed.size() - k; i < allowed.size(); ++i) {
        CPU_SET(allowed[i], &set);
      }
      ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      ExpectThreadCounts(static_cast<int32_t>(k));
    });
  }
}

TEST(BatchLibrary, NullBatchAndBadArgumentsDoNothing) {
  float values[26] = {};
  int32_t states[4] = {};
  std::vector<uint8_t> rgb(800 * 800 * 3, 7);
  velkor_batch_destroy(nullptr);
  velkor_batch_reset(nullptr, -1, 0);
  velkor_batch_steer(nullptr, values);
  velkor_batch_step(nullptr, 1);
  velkor_batch_count_turn(nullptr);
  velkor_batch_observe(nullptr, values);
  velkor_batch_drones(nullptr, states, values);
  EXPECT_EQ(velkor_batch_render(nullptr, 0, rgb.data()), -1);
  EXPECT_EQ(velkor_batch_games(nullptr), 0);
  EXPECT_EQ(velkor_batch_threads(nullptr), 0);

  VelkorBatch* batch = velkor_batch_create(2, 1);
  ASSERT_NE(batch, nullptr);
  std::vector<float> start(2 * 26), now(2 * 26);
  velkor_batch_observe(batch, start.data());
  std::vector<float> climb(2 * 12, 200);
  velkor_batch_steer(batch, climb.data());
  velkor_batch_step(batch, -1);
  velkor_batch_step(batch, INT32_MIN);
  velkor_batch_steer(batch, nullptr);
  velkor_batch_observe(batch, nullptr);
  velkor_batch_drones(batch, nullptr, nullptr);
  for (int32_t game : {2, -2, INT32_MIN, INT32_MAX}) {
    velkor_batch_reset(batch, game, 1);
    EXPECT_EQ(velkor_batch_render(batch, game, rgb.data()), -1) << game;
  }
  EXPECT_EQ(velkor_batch_render(batch, 0, nullptr), -1);
  EXPECT_EQ(rgb[0], 7) << "a refused render writes nothing";
  velkor_batch_observe(batch, now.data());
  EXPECT_EQ(now, start) << "no step was taken";
  velkor_batch_destroy(batch);
}

TEST(BatchLibrary, ThePointsOfEachDroneAndWhetherItFlies) {
  VelkorBatch* batch = velkor_batch_create(3, 1);
  ASSERT_NE(batch, nullptr);
  std::vector<float> controls(3 * 12, 128);
  for (size_t i = 2; i < controls.size(); i += 3) controls[i] = 0;  // landed
  controls[2] = 200;               // game 0, slot 1 takes off
  controls[12 + 3 * 3 + 2] = 128;  // game 1, slot 4 takes off
  velkor_batch_steer(batch, controls.data());
  velkor_batch_step(batch, 1);
  std::vector<int32_t> states(3 * 4, -1);
  std::vector<float> points(3 * 4, -1);
  velkor_batch_drones(batch, states.data(), nullptr);
  velkor_batch_drones(batch, nullptr, points.data());
  const std::vector<int32_t> want = {0, 2, 2, 2, 2, 2, 2, 0, 2, 2, 2, 2};
  EXPECT_EQ(states, want);
  EXPECT_EQ(points, std::vector<float>(3 * 4, 0));
  velkor_batch_destroy(batch);
}

// Between calls the workers watch for the next task only briefly, then
// sleep: a batch at rest costs no processor time.
TEST(BatchLibrary, AtRestTheWorkersSleep) {
  const std::map<std::string, char> before = ThreadStates();
  VelkorBatch* batch = velkor_batch_create(4096, 4);
  ASSERT_NE(batch, nullptr);
  velkor_batch_step(batch, 3);
  const std::string all_asleep(velkor_batch_threads(batch) - 1, 'S');
  std::string states = WorkerStates(before);
  // However slowly the system lets them get there.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (states != all_asleep && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    states = WorkerStates(before);
  }
  EXPECT_EQ(states, all_asleep);
  velkor_batch_destroy(batch);
  // A joined thread's task can stay listed a moment after the join returns
  // (the system reaps it then; under qemu later still).
  const auto reaped_by =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  states = WorkerStates(before);
  while (!states.empty() && std::chrono::steady_clock::now() < reaped_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    states = WorkerStates(before);
  }
  EXPECT_EQ(states, "") << "destroy joins every worker";
}

// A caller that unmasks the precision exception, which nearly every step
// raises, gets neither a trap nor a flag from the engine, and its settings
// back; its MXCSR is not touched.
TEST(BatchLibrary, TheCallersX87EnvironmentComesBack) {
  const uint16_t unmasked_precision = 0x035F;
  VelkorBatch* batch = velkor_batch_create(8, 2);
  ASSERT_NE(batch, nullptr);
  std::vector<float> controls(8 * 12, 200), seen(8 * 26);
  std::vector<uint8_t> rgb(800 * 800 * 3);
  const uint32_t sse = Mxcsr();
  ClearX87Flags();
  SetX87ControlWord(unmasked_precision);
  velkor_batch_steer(batch, controls.data());
  velkor_batch_step(batch, 50);
  velkor_batch_count_turn(batch);
  velkor_batch_observe(batch, seen.data());
  velkor_batch_render(batch, 3, rgb.data());
  velkor_batch_reset(batch, -1, 9);
  const uint16_t after = X87ControlWord();
  const uint16_t status = X87StatusWord();
  SetX87ControlWord(kDefaultX87);
  if (kHasX87) {
    EXPECT_EQ(after, unmasked_precision);
  }
  EXPECT_EQ(status & 0x3F, 0) << "no exception flag raised for the caller";
  // The settings come back; the sticky flags may rise, as the module's do
  // (the picture's number text raises inexact).
  EXPECT_EQ(Mxcsr() & ~0x3Fu, sse & ~0x3Fu);
  velkor_batch_destroy(batch);
}

// A host that forks (a process pool, say) after making a batch: the child
// has none of the workers, yet steps the games it inherited, the same as the
// parent does, and lets the batch go without waiting for them.
TEST(BatchLibrary, AForkedChildStepsAndDestroysItsCopy) {
  VelkorBatch* batch = velkor_batch_create(256, 4);
  ASSERT_NE(batch, nullptr);
  std::vector<float> controls(256 * 12, 200), parent(256 * 26), child(256 * 26);
  velkor_batch_steer(batch, controls.data());
  velkor_batch_step(batch, 1);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (velkor_batch_threads(batch) != 1) _exit(2);  // it steps alone
    velkor_batch_step(batch, 40);
    velkor_batch_observe(batch, child.data());
    velkor_batch_destroy(batch);
    const ssize_t size = static_cast<ssize_t>(child.size() * sizeof(float));
    _exit(write(pipe_ends[1], child.data(), size) == size ? 0 : 1);
  }
  close(pipe_ends[1]);
  velkor_batch_step(batch, 40);
  velkor_batch_observe(batch, parent.data());
  EXPECT_EQ(velkor_batch_threads(batch), std::min(4, int(AllowedCpus().size())))
      << "the parent keeps its own";
  velkor_batch_destroy(batch);
  // A child that hangs is stopped, so that the test fails rather than waits.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_EQ(done, pid) << "the child hung";
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2)
      << "the child reported the parent's threads";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const size_t size = child.size() * sizeof(float);
  size_t got = 0;
  char* bytes = reinterpret_cast<char*>(child.data());
  for (ssize_t n;
       got < size && (n = read(pipe_ends[0], bytes + got, size - got)) > 0;) {
    got += static_cast<size_t>(n);
  }
  close(pipe_ends[0]);
  ASSERT_EQ(got, size);
  EXPECT_EQ(0, memcmp(child.data(), parent.data(), size));
}

}  // namespace
