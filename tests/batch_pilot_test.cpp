// The batch engine's pilot against the autopilot example's flight: the
// module flown by the pilot's own functions, as examples/autopilot does, and
// every game of a batch flown by velkor_batch_pilot, turn by turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pilot.h"
#include "tests/support/module_loader.h"
#include "velkor_batch.h"

namespace {

// The example's run: per turn each slot read, steered, then one step and a
// counted turn. The controls of every turn into `controls`.
float FlyModule(std::vector<float>& controls) {
  Module m;
  if (!m.Load()) return -1;
  m.M_BEGIN();
  while (m.M_GET_HOD() >= 0) {
    for (int32_t slot = 1; slot <= 4; ++slot) {
      DroneState d;
      m.M_GET(slot, &d.x, &d.y, &d.z);
      m.M_GET_SKOR(slot, &d.vx, &d.vy, &d.vz);
      const Controls c = EdgeStepControls(slot, d);
      controls.insert(controls.end(),
                      {static_cast<float>(c.x), static_cast<float>(c.y),
                       static_cast<float>(c.z)});
      m.M_UPR(slot, static_cast<float>(c.x), static_cast<float>(c.y),
              static_cast<float>(c.z));
    }
    m.M_HOD();
    m.M_OTRIS(2);
  }
  return m.M_GET_SCORE();
}

TEST(BatchPilot, FliesEveryGameAsTheAutopilotFliesTheModule) {
  std::vector<float> module_controls;
  const float module_score = FlyModule(module_controls);
  // The figure README.md gives for the autopilot.
  EXPECT_NEAR(module_score, 122992.66f, 0.01f);

  // Game 0 and 2 at the module's seed, between them other noise; threads
  // that split the games among them.
  const uint32_t seeds[] = {0, 7, 0, 123456789};
  constexpr int32_t kGames = 4;
  VelkorBatch* batch = velkor_batch_create(kGames, 2);
  ASSERT_NE(batch, nullptr);
  for (int32_t g = 0; g < kGames; ++g) velkor_batch_reset(batch, g, seeds[g]);
  std::vector<float> controls(kGames * VELKOR_BATCH_CONTROLS);
  std::vector<float> seen(kGames * VELKOR_BATCH_OBSERVATION);
  std::vector<float> of_seen(kGames * VELKOR_BATCH_CONTROLS);
  int mismatched_turns = 0;
  const size_t turns = module_controls.size() / VELKOR_BATCH_CONTROLS;
  for (size_t turn = 0; turn < turns; ++turn) {
    velkor_batch_pilot(batch, controls.data());
    velkor_batch_observe(batch, seen.data());
    velkor_batch_pilot_of(seen.data(), kGames, of_seen.data());
    ASSERT_EQ(of_seen, controls) << "turn " << turn;
    for (int32_t g = 0; g < kGames; ++g) {
      // Every game's controls are the pilot's of what it observes.
      for (int32_t slot = 1; slot <= 4; ++slot) {
        const float* o = &seen[g * VELKOR_BATCH_OBSERVATION + 6 * (slot - 1)];
        const Controls c =
            EdgeStepControls(slot, {o[0], o[1], o[2], o[3], o[4], o[5]});
        const float* k = &controls[g * VELKOR_BATCH_CONTROLS + 3 * (slot - 1)];
        ASSERT_EQ(k[0], c.x) << "game " << g << " turn " << turn;
        ASSERT_EQ(k[1], c.y) << "game " << g << " turn " << turn;
        ASSERT_EQ(k[2], c.z) << "game " << g << " turn " << turn;
      }
    }
    for (int32_t g : {0, 2}) {
      const float* k = &controls[g * VELKOR_BATCH_CONTROLS];
      const float* want = &module_controls[turn * VELKOR_BATCH_CONTROLS];
      for (int i = 0; i < VELKOR_BATCH_CONTROLS; ++i) {
        if (k[i] != want[i]) {
          ++mismatched_turns;
          break;
        }
      }
    }
    velkor_batch_steer(batch, controls.data());
    velkor_batch_step(batch, 1);
    velkor_batch_count_turn(batch);
  }
  EXPECT_EQ(mismatched_turns, 0);
  velkor_batch_observe(batch, seen.data());
  for (int32_t g = 0; g < kGames; ++g) {
    EXPECT_EQ(seen[g * VELKOR_BATCH_OBSERVATION + 24], -1) << g;  // run over
    const float score = seen[g * VELKOR_BATCH_OBSERVATION + 25];
    if (seeds[g] == 0) {
      EXPECT_EQ(score, module_score) << g;  // bit for bit
    } else {
      // Other noise, the same promise: the stepping keeps its score.
      EXPECT_GT(score, 120000) << g;
    }
  }
  velkor_batch_destroy(batch);
}

TEST(BatchPilot, NullBatchOrControlsWriteNothing) {
  std::vector<float> controls(VELKOR_BATCH_CONTROLS, -5);
  std::vector<float> observation(VELKOR_BATCH_OBSERVATION, 0);
  velkor_batch_pilot(nullptr, controls.data());
  velkor_batch_pilot_of(nullptr, 1, controls.data());
  velkor_batch_pilot_of(observation.data(), 0, controls.data());
  velkor_batch_pilot_of(observation.data(), -1, controls.data());
  velkor_batch_pilot_of(observation.data(), 1, nullptr);
  for (float c : controls) EXPECT_EQ(c, -5);
  VelkorBatch* batch = velkor_batch_create(1, 1);
  ASSERT_NE(batch, nullptr);
  velkor_batch_pilot(batch, nullptr);
  velkor_batch_pilot(batch, controls.data());
  for (float c : controls) {
    EXPECT_GE(c, 0);
    EXPECT_LE(c, 255);
  }
  velkor_batch_destroy(batch);
}

}  // namespace
