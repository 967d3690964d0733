// The batch engine's C API at its edges: what it exports, bad arguments,
// thread counts and the caller's x87 environment.
#include <dirent.h>
#include <gtest/gtest.h>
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

#include "tests/support/dynamic_symbols.h"
#include "tests/support/fpu_settings.h"
#include "velkor_batch.h"

namespace {

TEST(BatchLibrary, ExportsOnlyItsApi) {
  const std::set<std::string> want = {
      "velkor_batch_create",     "velkor_batch_destroy",
      "velkor_batch_reset",      "velkor_batch_steer",
      "velkor_batch_step",       "velkor_batch_count_turn",
      "velkor_batch_observe",    "velkor_batch_drones",
      "velkor_batch_render",     "velkor_batch_games",
      "velkor_batch_threads",    "velkor_batch_state_size",
      "velkor_batch_save_state", "velkor_batch_load_state",
      "velkor_batch_pilot",      "velkor_batch_pilot_of"};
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

TEST(BatchLibrary, ThreadsAreCountedWithTheCallerAndNeverMoreThanGames) {
  const int32_t cores =
      static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const struct {
    int32_t games, threads, want;
  } cases[] = {{1, 8, 1},   {3, 8, 3},        {100, 1, 1},
               {100, 4, 4}, {4096, 0, cores}, {2, 0, std::min(2, cores)}};
  for (const auto& c : cases) {
    VelkorBatch* batch = velkor_batch_create(c.games, c.threads);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(velkor_batch_threads(batch), c.want)
        << c.games << " games, " << c.threads << " threads";
    EXPECT_EQ(velkor_batch_games(batch), c.games);
    velkor_batch_destroy(batch);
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

// Between calls the workers watch for the next task only briefly, then
// sleep: a batch at rest costs no processor time.
TEST(BatchLibrary, AtRestTheWorkersSleep) {
  const std::map<std::string, char> before = ThreadStates();
  VelkorBatch* batch = velkor_batch_create(4096, 4);
  ASSERT_NE(batch, nullptr);
  velkor_batch_step(batch, 3);
  const std::string all_asleep(3, 'S');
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
  EXPECT_EQ(WorkerStates(before), "") << "destroy joins every worker";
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
  __asm__ volatile("fnclex");
  SetX87ControlWord(unmasked_precision);
  velkor_batch_steer(batch, controls.data());
  velkor_batch_step(batch, 50);
  velkor_batch_count_turn(batch);
  velkor_batch_observe(batch, seen.data());
  velkor_batch_render(batch, 3, rgb.data());
  velkor_batch_reset(batch, -1, 9);
  const uint16_t after = X87ControlWord();
  uint16_t status;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  SetX87ControlWord(kDefaultX87);
  EXPECT_EQ(after, unmasked_precision);
  EXPECT_EQ(status & 0x3F, 0) << "no exception flag raised for the caller";
  EXPECT_EQ(Mxcsr(), sse);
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
    velkor_batch_step(batch, 40);
    velkor_batch_observe(batch, child.data());
    velkor_batch_destroy(batch);
    const ssize_t size = static_cast<ssize_t>(child.size() * sizeof(float));
    _exit(write(pipe_ends[1], child.data(), size) == size ? 0 : 1);
  }
  close(pipe_ends[1]);
  velkor_batch_step(batch, 40);
  velkor_batch_observe(batch, parent.data());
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
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
