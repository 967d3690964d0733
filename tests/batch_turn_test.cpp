// velkor_batch_play_turn and velkor_batch_restart against the separate calls
// they stand for, bit for bit: long scripts with bad control values, ends of
// runs, starts afresh and step limits, under x87 settings far from the
// default; and bad calls, which do nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "testing/fpu_settings.h"
#include "tests/support/batch_script.h"
#include "velkor_batch.h"

namespace {

// Plays the same games through two batches, one driven by the separate calls and one by the joined
// turn, and holds every output and each game's final digest equal. TurnArrays owns the buffers and
// hands out a VelkorBatchTurn that only points into them. The ends of episodes found in one turn
// become the restart flags of the next, so both batches must agree on each end to stay in step.
// The other tests cover outputs left NULL, refused calls and the mask of a restart.
constexpr int kTurnObservation = VELKOR_BATCH_TURN_OBSERVATION;
constexpr uint16_t kOddX87 = 0x047F;  // single precision, rounding down

// Rewards are compared as bits, since == would take 0.0 and -0.0 as equal and a NaN as unequal to
// itself.
uint64_t DoubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::vector<uint64_t> Digests(const VelkorBatch* batch, int32_t games) {
  std::vector<uint64_t> digests(games);
  for (int32_t g = 0; g < games; ++g) {
    velkor_batch_digest(batch, g, &digests[g]);
  }
  return digests;
}

// Every output of a turn, and the arrays it reads.
struct TurnArrays {
  // Sized by what one turn reads or writes per game. The vectors start at zero, so no game is
  // marked to start afresh and the elapsed counts begin at 0.
  explicit TurnArrays(int32_t games)
      : controls(size_t(games) * 12),
        restart(games),
        seeds(games),
        elapsed(games),
        observations(size_t(games) * kTurnObservation),
        rewards(games),
        terminated(games),
        truncated(games),
        states(size_t(games) * 4),
        points(size_t(games) * 4) {}

  // The result holds bare pointers, so it is good only while the vectors live and keep their size;
  // later changes to their contents are seen without calling this again. A limit of 0 leaves
  // elapsed null, as no count is needed then.
  VelkorBatchTurn Turn(int32_t games, int32_t steps, int64_t limit) {
    VelkorBatchTurn turn{};
    turn.games = games;
    turn.steps = steps;
    turn.controls = controls.data();
    turn.restart = restart.data();
    turn.seeds = seeds.data();
    turn.elapsed = limit > 0 ? elapsed.data() : nullptr;
    turn.limit = limit;
    turn.observations = observations.data();
    turn.rewards = rewards.data();
    turn.terminated = terminated.data();
    turn.truncated = truncated.data();
    turn.states = states.data();
    turn.points = points.data();
    return turn;
  }

  std::vector<float> controls;
  // Both input and output: the turn reads it as the games to start afresh, then writes back the
  // games whose episode ended. Passed on unchanged, it restarts those games at the next turn.
  std::vector<uint8_t> restart;
  std::vector<uint32_t> seeds;
  // Turns played since each game's last start, carried from one turn to the next while there is a
  // limit.
  std::vector<int64_t> elapsed;
  std::vector<float> observations;
  std::vector<double> rewards;
  std::vector<uint8_t> terminated, truncated;
  std::vector<int32_t> states;
  std::vector<float> points;
};

struct TurnCase {
  int32_t games, threads;
  int64_t limit;  // 0: no step limit
};

class PlayTurn : public ::testing::TestWithParam<TurnCase> {};

// A learner's env twice: one batch through the separate calls (steer, step,
// count, then the starts afresh, then observe and drones), one through
// velkor_batch_play_turn. A game whose episode ended starts afresh at the
// next turn, as the script's own resets do.
TEST_P(PlayTurn, EqualsTheSeparateCallsBitForBit) {
  const TurnCase c = GetParam();
  // 3300 turns are enough for a run to finish, as a game left alone is first reported over at turn
  // 3000.
  const BatchScript script{Hash(c.games, 31), 3300, 3180};
  VelkorBatch* separate = velkor_batch_create(c.games, c.threads);
  VelkorBatch* joined = velkor_batch_create(c.games, c.threads);
  ASSERT_NE(separate, nullptr);
  ASSERT_NE(joined, nullptr);
  TurnArrays a(c.games);
  std::vector<float> before(size_t(c.games) * kObservation);
  std::vector<float> after(before.size()), points(size_t(c.games) * 4);
  std::vector<int32_t> states(size_t(c.games) * 4);
  std::vector<uint8_t> ended(c.games, 0);
  std::vector<int64_t> elapsed(c.games, 0);
  int32_t ends = 0, restarts = 0, cuts = 0;
  velkor_batch_observe(separate, before.data());
  for (int32_t turn = 0; turn < script.turns; ++turn) {
    // The joined turn refuses fewer than one step, so both batches get at least one.
    const int32_t steps = std::max(1, script.Steps(turn));
    for (int32_t g = 0; g < c.games; ++g) {
      script.Controls(g, turn, &before[size_t(g) * kObservation],
                      &a.controls[size_t(g) * 12]);
      // The || below skips ResetsAt for a game whose episode ended, so the seed needs a value of
      // its own beforehand.
      uint32_t seed = static_cast<uint32_t>(Hash(c.games, 8, g, turn));
      a.restart[g] = ended[g] || script.ResetsAt(g, turn, &seed);
      a.seeds[g] = seed;
      restarts += a.restart[g];
    }
    // A copy, because the joined turn overwrites a.restart with the games that ended, while the
    // checks below still need to know which games were started.
    const std::vector<uint8_t> restart = a.restart;
    // The start afresh comes after the count and before the observation, so a restarted game shows
    // its fresh state and not the turn just steered.
    velkor_batch_steer(separate, a.controls.data());
    velkor_batch_step(separate, steps);
    velkor_batch_count_turn(separate);
    velkor_batch_restart(separate, restart.data(), a.seeds.data());
    velkor_batch_observe(separate, after.data());
    velkor_batch_drones(separate, states.data(), points.data());

    const VelkorBatchTurn t = a.Turn(c.games, steps, c.limit);
    const uint32_t sse = Mxcsr();
    // The odd setting surrounds only the joined call: its results must not depend on the caller's
    // rounding, and the word must come back as it was. It is read before the default is put back,
    // or the check would see the default instead.
    SetX87ControlWord(kOddX87);
    const int32_t count = velkor_batch_play_turn(joined, &t);
    const uint16_t x87 = X87ControlWord();
    SetX87ControlWord(kDefaultX87);
    if (kHasX87) {
      ASSERT_EQ(x87, kOddX87);
    }
    ASSERT_EQ(Mxcsr(), sse);

    int32_t want_count = 0;
    for (int32_t g = 0; g < c.games; ++g) {
      const size_t at = size_t(g);
      // The rows differ in length: the joined observation has the same kObservation values
      // followed by the four drone states as floats.
      const float* got = &a.observations[at * kTurnObservation];
      const float* want = &after[at * kObservation];
      for (int v = 0; v < kObservation; ++v) {
        ASSERT_EQ(Bits(got[v]), Bits(want[v]))
            << "game " << g << " turn " << turn << " value " << v;
      }
      for (int s = 0; s < 4; ++s) {
        ASSERT_EQ(got[kObservation + s], float(states[at * 4 + s]));
        ASSERT_EQ(a.states[at * 4 + s], states[at * 4 + s]);
        ASSERT_EQ(Bits(a.points[at * 4 + s]), Bits(points[at * 4 + s]));
      }
      const bool restarted = restart[g] != 0;
      // The reward is the turn's gain in score, value 25, subtracted in double so that it is not
      // rounded to a float. A restarted game gets 0, since the earlier score belongs to the run
      // before.
      const double reward =
          restarted ? 0.0
                    : double(want[25]) - double(before[at * kObservation + 25]);
      ASSERT_EQ(DoubleBits(a.rewards[g]), DoubleBits(reward))
          << "game " << g << " turn " << turn;
      // Value 24 is negative once a run has ended.
      const bool over = !restarted && want[24] < 0;
      elapsed[g] = restarted ? 0 : elapsed[g] + 1;
      // With a limit of 1, turn 0 counts to 1 and is cut, turn 1 starts the game afresh at 0 and
      // is not cut, and turn 2 is cut again.
      const bool cut = !restarted && c.limit > 0 && elapsed[g] >= c.limit;
      ASSERT_EQ(a.terminated[g], over) << "game " << g << " turn " << turn;
      ASSERT_EQ(a.truncated[g], cut) << "game " << g << " turn " << turn;
      if (c.limit > 0) {
        ASSERT_EQ(a.elapsed[g], elapsed[g]);
      }
      ASSERT_EQ(a.restart[g], over || cut);
      ended[g] = over || cut;
      // A game both over and cut in the same turn counts once here, though it adds to ends and to
      // cuts.
      want_count += ended[g];
      ends += over, cuts += cut;
    }
    ASSERT_EQ(count, want_count) << "turn " << turn;
    // The next controls and rewards start from the separate batch's observation, so both batches
    // are steered alike.
    before = after;
  }
  EXPECT_EQ(Digests(joined, c.games), Digests(separate, c.games));
  // With limits of 700 and 1 the games are cut well before a run can finish, so ends are expected
  // only without a limit.
  if (c.limit == 0) {
    EXPECT_GT(ends, 0) << "runs came to their end";
  }
  // An end in the last turn has no start after it, so the surplus must come from cuts or the
  // script's own resets.
  EXPECT_GT(restarts, ends) << "and games started afresh";
  if (c.limit > 0) {
    EXPECT_GT(cuts, 0) << "the step limit truncated";
  }
  velkor_batch_destroy(separate);
  velkor_batch_destroy(joined);
}

INSTANTIATE_TEST_SUITE_P(
    GamesThreadsAndLimits, PlayTurn,
    ::testing::Values(TurnCase{1, 1, 0}, TurnCase{5, 2, 700},
                      TurnCase{70, 3, 0}, TurnCase{130, 4, 1}),
    [](const ::testing::TestParamInfo<TurnCase>& info) {
      return std::to_string(info.param.games) + "Games" +
             std::to_string(info.param.threads) + "Threads" +
             (info.param.limit > 0 ? "Limit" + std::to_string(info.param.limit)
                                   : std::string("NoLimit"));
    });

// Outputs left NULL are not written, and the turn is the same.
TEST(PlayTurnOutputs, NullOutputsAreLeftOut) {
  VelkorBatch* full = velkor_batch_create(3, 1);
  VelkorBatch* bare = velkor_batch_create(3, 1);
  ASSERT_NE(full, nullptr);
  ASSERT_NE(bare, nullptr);
  TurnArrays a(3);
  std::fill(a.controls.begin(), a.controls.end(), 200.0f);
  VelkorBatchTurn t = a.Turn(3, 2, 0);
  // The braces leave every pointer not set below null and the limit 0, so only the required fields
  // are given.
  VelkorBatchTurn nothing_out{};
  nothing_out.games = 3;
  nothing_out.steps = 2;
  nothing_out.controls = a.controls.data();
  for (int turn = 0; turn < 3005; ++turn) {
    const int32_t ended = velkor_batch_play_turn(full, &t);
    // Turns 0 to 2999 end nothing. From turn 3000 on all three games are reported over each turn,
    // as nothing starts them afresh.
    ASSERT_EQ(ended, turn >= 3000 ? 3 : 0) << turn;
    ASSERT_EQ(velkor_batch_play_turn(bare, &nothing_out), ended) << turn;
    // The bare turn has no restart array, so the flags the full one wrote must be cleared, or its
    // games would start afresh at turn 3001 and the two batches would part.
    std::fill(a.restart.begin(), a.restart.end(), 0);  // no starts afresh
  }
  EXPECT_EQ(Digests(bare, 3), Digests(full, 3));
  velkor_batch_destroy(full);
  velkor_batch_destroy(bare);
}

TEST(PlayTurnOutputs, BadCallsDoNothing) {
  EXPECT_EQ(velkor_batch_play_turn(nullptr, nullptr), -1);
  EXPECT_EQ(velkor_batch_restart(nullptr, nullptr, nullptr), -1);
  VelkorBatch* batch = velkor_batch_create(4, 2);
  ASSERT_NE(batch, nullptr);
  TurnArrays a(4);
  std::fill(a.controls.begin(), a.controls.end(), 250.0f);
  // One game is marked, so that a missing seeds array matters: with no game to start, bad[6] would
  // not test it.
  a.restart[1] = 1;
  const std::vector<uint64_t> start = Digests(batch, 4);
  const VelkorBatchTurn good = a.Turn(4, 1, 10);
  EXPECT_EQ(velkor_batch_play_turn(nullptr, &good), -1);
  EXPECT_EQ(velkor_batch_play_turn(batch, nullptr), -1);
  // Each copy spoils a single field of a good turn; for this batch of 4, games of 3 and 5 are one
  // too few and one too many.
  std::vector<VelkorBatchTurn> bad(7, good);
  bad[0].controls = nullptr;
  bad[1].games = 3;
  bad[2].games = 5;
  bad[3].steps = 0;
  bad[4].steps = -1;
  bad[5].steps = INT32_MIN;
  bad[6].seeds = nullptr;  // a start afresh without its seed
  // A value set beforehand, so that any write by a refused call shows in the comparison below.
  std::fill(a.observations.begin(), a.observations.end(), -7.0f);
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(velkor_batch_play_turn(batch, &bad[i]), -1) << i;
  }
  EXPECT_EQ(velkor_batch_restart(batch, a.restart.data(), nullptr), -1);
  EXPECT_EQ(Digests(batch, 4), start) << "no game changed";
  EXPECT_EQ(a.observations, std::vector<float>(a.observations.size(), -7.0f));
  EXPECT_EQ(a.restart, (std::vector<uint8_t>{0, 1, 0, 0}));
  EXPECT_EQ(a.elapsed, std::vector<int64_t>(4, 0));
  velkor_batch_destroy(batch);
}

// velkor_batch_restart is velkor_batch_reset for the games of its mask, or
// for every game without one.
TEST(Restart, StartsTheGamesOfItsMaskAsResetWould) {
  VelkorBatch* batch = velkor_batch_create(4, 1);
  VelkorBatch* reset = velkor_batch_create(4, 1);
  ASSERT_NE(batch, nullptr);
  ASSERT_NE(reset, nullptr);
  // Both batches first fly 30 steps alike, so that a game left out of the mask differs from one
  // started afresh.
  std::vector<float> climb(4 * 12, 200);
  for (VelkorBatch* b : {batch, reset}) {
    velkor_batch_steer(b, climb.data());
    velkor_batch_step(b, 30);
  }
  const uint32_t seeds[] = {11, 0, 4000000000u, 9};
  // Any nonzero byte selects a game: 1 and 7 start games 0 and 2 with seeds 11 and 4000000000, the
  // latter beyond a signed 32-bit value. The seeds of games 1 and 3 are passed over.
  const uint8_t mask[] = {1, 0, 7, 0};
  EXPECT_EQ(velkor_batch_restart(batch, mask, seeds), 0);
  velkor_batch_reset(reset, 0, 11);
  velkor_batch_reset(reset, 2, 4000000000u);
  EXPECT_EQ(Digests(batch, 4), Digests(reset, 4));
  // Without a mask all four games start, game 1 with seed 0, which is a seed like any other.
  EXPECT_EQ(velkor_batch_restart(batch, nullptr, seeds), 0);
  for (int32_t g = 0; g < 4; ++g) velkor_batch_reset(reset, g, seeds[g]);
  EXPECT_EQ(Digests(batch, 4), Digests(reset, 4));
  velkor_batch_destroy(batch);
  velkor_batch_destroy(reset);
}

}  // namespace
