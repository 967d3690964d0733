// Replay files of the batch engine: a recorded run comes back bit for bit,
// controls the module ignores included; every kind of bad file is refused
// with its own code.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pilot/pilot.h"
#include "tests/support/batch_script.h"
#include "velkor_replay.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copying the bytes keeps the sign, the NaN payload and denormals exactly as listed, where a
// numeric conversion would turn the integer into a float of that value.
float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Comparing floats through their bits tells -0 from 0 and lets a NaN equal itself, neither of
// which == does.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Values the module ignores or takes at an edge, by their bits: NaNs with
// payloads (quiet, signalling, negative), infinities, -0, denormals, just
// outside 0..255, halves that round to even, huge ones.
const uint32_t kHostileBits[] = {
    0x7fc00000, 0x7fc12345, 0x7f800001, 0x7fa00000, 0xffc00000,
    0xffffffff, 0x7f800000, 0xff800000, 0x80000000, 0x00000001,
    0x807fffff, 0x437f0001, 0xbf000000, 0x3f000000, 0x42ff0000,
    0x43000000, 0x437f8000, 0x7f7fffff, 0x4f000000, 0x3effffff};

// A run of `turns` turns whose controls come from what the game shows (as
// the exactness tests' scripts steer), with hostile values mixed in where
// `hostile` says so; returns the controls given, turn after turn.
std::vector<float> FlyScript(VelkorBatch* batch, VelkorReplay* replay,
                             int32_t turns, int32_t steps, bool hostile) {
  // Returned so that the caller can compare the decoded controls with what went in, 12 floats a
  // turn: three controls for each of the four drones.
  std::vector<float> given;
  float observation[26];
  for (int32_t turn = 0; turn < turns; ++turn) {
    velkor_batch_observe(batch, observation);
    float controls[12];
    for (int32_t i = 0; i < 12; ++i) {
      // The hash is given only a fixed number, the turn and the control's index, so the script
      // draws afresh for every control without keeping a generator's state between turns.
      const uint64_t h = Hash(77, turn, i);
      const float target = static_cast<float>(h % 200) - 100;
      const int axis = i % 3;
      // The observation holds six floats a drone with its position first, so control 7 (drone 2,
      // axis 1) reads observation[13]. Sideways the control leans from the neutral 128 by half the
      // distance to the target: target 50 seen from 10 gives 128 + 0.5 * 40 = 148. The vertical
      // control is 200 or 140, above neutral both times, so that the drones take off.
      controls[i] =
          axis == 2 ? (h % 7 == 0 ? 200.0f : 140.0f)
                    : 128 + 0.5f * (target - observation[6 * (i / 3) + axis]);
      // About one control in five is replaced. The pick uses the hash shifted by 8 because the low
      // end is already tied by the test h % 5 == 0: with 20 values in the table, h % 20 could then
      // reach only entries 0, 5, 10 and 15.
      if (hostile && h % 5 == 0)
        controls[i] =
            FromBits(kHostileBits[(h >> 8) % std::size(kHostileBits)]);
    }
    // The replay and the batch get the same array, hostile bits included, so the recording holds
    // what was handed over and not what the module made of it.
    EXPECT_EQ(velkor_replay_add_turn(replay, controls), VELKOR_REPLAY_OK);
    given.insert(given.end(), controls, controls + 12);
    // Steer, step, count is the order of one turn. The next observation must come after all three,
    // since the next controls are computed from it.
    velkor_batch_steer(batch, controls);
    velkor_batch_step(batch, steps);
    velkor_batch_count_turn(batch);
  }
  return given;
}

// Asks for the size first, with no buffer and a capacity of 0, then encodes into a buffer of
// exactly that size. The replay must have been ended, or the first call answers that it has not
// and gives no size to allocate.
Bytes Encode(const VelkorReplay* replay) {
  int64_t size = -1;
  EXPECT_EQ(velkor_replay_encode(replay, nullptr, 0, &size),
            VELKOR_REPLAY_BUFFER_TOO_SMALL);
  Bytes bytes(static_cast<size_t>(size));
  EXPECT_EQ(velkor_replay_encode(replay, bytes.data(), size, &size),
            VELKOR_REPLAY_OK);
  return bytes;
}

// The fingerprint of one game's state, used throughout to tell whether two games stand at the same
// point. A failed call is reported as a test failure and yields 0.
uint64_t Digest(const VelkorBatch* batch, int32_t game = 0) {
  uint64_t digest = 0;
  EXPECT_EQ(velkor_batch_digest(batch, game, &digest), 0);
  return digest;
}

// What a finished recording leaves for comparison once its batch and replay are destroyed.
struct Recorded {
  Bytes file;
  std::vector<float> controls;
  // Taken from the live game after its last turn, not read back from the file, so it is an
  // independent witness for the replay.
  uint64_t digest;
  float score;
};

// Plays and records one scripted run in game 0. The batch is reset with the same seed that the
// replay is created with, and stepped by the same number of steps per turn; a replay can only
// reach the recorded state if both agree.
Recorded Record(uint32_t seed, int32_t steps, int32_t turns, bool hostile) {
  VelkorBatch* batch = velkor_batch_create(1, 1);
  velkor_batch_reset(batch, 0, seed);
  VelkorReplay* replay = velkor_replay_create(seed, steps);
  Recorded r;
  r.controls = FlyScript(batch, replay, turns, steps, hostile);
  // The end is recorded from the game as it stands now, so this has to follow the last turn. The
  // digest and score read below belong to the same state, because nothing steps the batch in
  // between.
  EXPECT_EQ(velkor_replay_end(replay, batch, 0), VELKOR_REPLAY_OK);
  r.file = Encode(replay);
  r.digest = Digest(batch);
  float observation[26];
  velkor_batch_observe(batch, observation);
  // Element 24 of the observation is the turn and element 25 the total score, after the 24 floats
  // of the four drones.
  r.score = observation[25];
  velkor_replay_destroy(replay);
  velkor_batch_destroy(batch);
  return r;
}

TEST(Replay, ARecordedRunComesBackBitForBit) {
  const struct {
    uint32_t seed;
    int32_t steps, turns;
    bool hostile;
  } cases[] = {{0, 1, 3001, false},
               {0, 1, 3001, true},
               {0xdeadbeef, 3, 1200, true},
               {7, 1, 0, false},
               {1, 1000, 5, true}};
  // The cases include the limits: 3001 turns and 1000 steps a turn are the largest values a file
  // may hold, and the run of 0 turns has no controls at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.steps
                                    << " steps, " << c.turns << " turns");
    const Recorded r = Record(c.seed, c.steps, c.turns, c.hostile);
    VelkorReplay* read = nullptr;
    ASSERT_EQ(velkor_replay_decode(r.file.data(), r.file.size(), &read),
              VELKOR_REPLAY_OK);
    EXPECT_EQ(velkor_replay_seed(read), c.seed);
    EXPECT_EQ(velkor_replay_steps_per_turn(read), c.steps);
    EXPECT_EQ(velkor_replay_turns(read), c.turns);
    EXPECT_STREQ(velkor_replay_engine(read), velkor_batch_engine());
    std::vector<float> controls(r.controls.size());
    for (int32_t turn = 0; turn < c.turns; ++turn)
      ASSERT_EQ(velkor_replay_controls(read, turn, &controls[12 * turn]), 0);
    // The run of 0 turns leaves both vectors empty, and their data() may then be null, which
    // memcmp must not be given even for a length of 0.
    EXPECT_TRUE(controls.empty() ||
                std::memcmp(controls.data(), r.controls.data(),
                            controls.size() * sizeof(float)) == 0)
        << "the controls by their bits";
    uint64_t digest;
    float score;
    ASSERT_EQ(velkor_replay_final(read, &digest, &score), VELKOR_REPLAY_OK);
    EXPECT_EQ(digest, r.digest);
    EXPECT_EQ(Bits(score), Bits(r.score));
    // Encoding a decoded replay works without ending it again, and gives the same bytes, so
    // nothing in the file is lost by reading it.
    EXPECT_EQ(Encode(read), r.file) << "read and written again, the same";

    // Into a game of a bigger batch whose other games are elsewhere.
    VelkorBatch* batch = velkor_batch_create(3, 2);
    // Full controls for all three games, stepped 40 times, move game 1 away from its start too.
    // The replay has to put that game back to the recorded seed by itself before playing.
    std::vector<float> busy(3 * 12, 255);
    velkor_batch_steer(batch, busy.data());
    velkor_batch_step(batch, 40);
    const uint64_t others = Digest(batch, 0);
    // A turn count of -1 plays the whole run and then holds the game against the digest and score
    // in the file.
    EXPECT_EQ(velkor_replay_play(read, batch, 1, -1), VELKOR_REPLAY_OK);
    EXPECT_EQ(Digest(batch, 1), r.digest);
    EXPECT_EQ(Digest(batch, 0), others) << "only game 1 is replayed";
    velkor_batch_destroy(batch);
    velkor_replay_destroy(read);
  }
}

// Part of a run, for a viewer that goes to a turn: the game as the
// recording left it at that turn.
TEST(Replay, PlayingTheFirstTurnsStopsThere) {
  const Recorded r = Record(5, 2, 300, true);
  VelkorReplay* read = nullptr;
  ASSERT_EQ(velkor_replay_decode(r.file.data(), r.file.size(), &read), 0);
  // Game 0 is flown turn by turn from the decoded controls and serves as the reference; game 1 is
  // set by the replay at each checkpoint.
  VelkorBatch* batch = velkor_batch_create(2, 1);
  velkor_batch_reset(batch, 0, 5);
  // The loop runs to 300 inclusive so that the state after the last turn is checked too. The break
  // below then stops before turn 300's controls are asked for, as the recording's turns are 0 to
  // 299.
  for (int32_t turn = 0; turn <= 300; ++turn) {
    // Checks at turns 0, 60, 120 and so on to 300. At turn 0 no turn is played, and game 1 must
    // equal the freshly seeded game.
    if (turn % 60 == 0) {
      ASSERT_EQ(velkor_replay_play(read, batch, 1, turn), VELKOR_REPLAY_OK);
      ASSERT_EQ(Digest(batch, 1), Digest(batch, 0)) << "turn " << turn;
    }
    if (turn == 300) break;
    // The replay fills only the first 12 floats, for game 0. The zeros in the other 12 steer game
    // 1 onto a different course between checkpoints, so each call must start over from the seed
    // and cannot continue from where the last one stopped.
    std::vector<float> both(24);
    velkor_replay_controls(read, turn, both.data());
    velkor_batch_steer(batch, both.data());
    // Two steps, as the run was recorded with; another number would part game 0 from the replayed
    // one.
    velkor_batch_step(batch, 2);
    velkor_batch_count_turn(batch);
  }
  velkor_batch_destroy(batch);
  velkor_replay_destroy(read);
}

// The edge-stepping autopilot's whole run, steered from what the batch
// shows: a few kilobytes, and its score again on replay.
TEST(Replay, TheAutopilotsWholeRunTakesAFewKilobytes) {
  // The batch is not reset here: the replay is given seed 0, which has to be what a newly created
  // game starts from for the run to come back.
  VelkorBatch* batch = velkor_batch_create(1, 1);
  VelkorReplay* replay = velkor_replay_create(0, 1);
  float o[26];
  for (int32_t turn = 0; turn < VELKOR_REPLAY_MAX_TURNS; ++turn) {
    velkor_batch_observe(batch, o);
    float controls[12];
    for (int32_t slot = 1; slot <= 4; ++slot) {
      // Six floats a drone, slots counted from 1: slot 2 starts at o[6]. The position comes first
      // and the velocity after it, in the order of DroneState's fields.
      const float* d = &o[6 * (slot - 1)];
      const Controls c = EdgeStepControls(
          slot, DroneState{d[0], d[1], d[2], d[3], d[4], d[5]});
      // Slot 1 fills controls 0 to 2, slot 2 fills 3 to 5, and slot 4 ends at 11.
      controls[3 * slot - 3] = static_cast<float>(c.x);
      controls[3 * slot - 2] = static_cast<float>(c.y);
      controls[3 * slot - 1] = static_cast<float>(c.z);
    }
    ASSERT_EQ(velkor_replay_add_turn(replay, controls), VELKOR_REPLAY_OK);
    velkor_batch_steer(batch, controls);
    velkor_batch_step(batch, 1);
    velkor_batch_count_turn(batch);
  }
  // The recording is full but not yet ended, so this refusal comes from the limit on turns alone.
  const float ignored[12] = {};
  EXPECT_EQ(velkor_replay_add_turn(replay, ignored),
            VELKOR_REPLAY_NO_MORE_TURNS);
  ASSERT_EQ(velkor_replay_end(replay, batch, 0), VELKOR_REPLAY_OK);
  const Bytes file = Encode(replay);
  // 3001 turns of 12 floats are 144048 bytes as they stand, so the bound of 16384 holds only if
  // the file packs them to about a ninth or less.
  EXPECT_LT(file.size(), 16u * 1024) << file.size() << " bytes";
  std::printf("the autopilot's run: %zu bytes\n", file.size());
  VelkorReplay* read = nullptr;
  ASSERT_EQ(velkor_replay_decode(file.data(), file.size(), &read), 0);
  VelkorBatch* again = velkor_batch_create(1, 1);
  EXPECT_EQ(velkor_replay_play(read, again, 0, -1), VELKOR_REPLAY_OK);
  velkor_batch_observe(again, o);
  EXPECT_EQ(o[24], -1) << "the run is over";
  // Floats of this size lie 1/128 apart, so the tolerance of 0.01 admits just two neighbouring
  // values.
  EXPECT_NEAR(o[25], 122992.66, 0.01);
  velkor_replay_destroy(read);
  velkor_replay_destroy(replay);
  velkor_batch_destroy(again);
  velkor_batch_destroy(batch);
}

// Files the x87 engine wrote (tests/replay/): every engine that builds this
// test replays them to their digests, whatever its processor and arithmetic.
TEST(Replay, FilesOfTheX87EngineReplayOnThisOne) {
  const struct {
    const char* name;
    int32_t turns;
    float score;
  } files[] = {{"edge_stepping.vkr", 3001, 122992.656f},
               {"hostile_controls.vkr", 1500, 27.8315697f}};
  for (const auto& f : files) {
    // The files are read from the source tree, which must therefore be present where the test
    // runs.
    const std::string path =
        std::string(VELKOR_SOURCE_DIR) + "/tests/replay/" + f.name;
    VelkorReplay* replay = nullptr;
    ASSERT_EQ(velkor_replay_load(path.c_str(), &replay), VELKOR_REPLAY_OK)
        << path;
    EXPECT_EQ(velkor_replay_turns(replay), f.turns);
    VelkorBatch* batch = velkor_batch_create(1, 1);
    // Playing to the end also compares the digest and score that the file carries, so OK already
    // means that this engine reached the recorded state.
    EXPECT_EQ(velkor_replay_play(replay, batch, 0, -1), VELKOR_REPLAY_OK)
        << f.name;
    float o[26];
    velkor_batch_observe(batch, o);
    // An exact comparison on purpose: the expected values are written with enough digits to name
    // one float each.
    EXPECT_EQ(o[25], f.score) << f.name;
    velkor_batch_destroy(batch);
    velkor_replay_destroy(replay);
  }
}

// A file of `body` as a writer would make it, with the header's fields as
// given.
Bytes MakeFile(const Bytes& body, uint32_t version, uint32_t body_size) {
  // The 16-byte header is these eight bytes, then the version and the body's length, four bytes
  // each. The zlib stream follows at offset 16.
  Bytes file = {0x89, 'V', 'K', 'R', '\r', '\n', 0x1a, '\n'};
  // Written lowest byte first, so a length of 1001 becomes e9 03 00 00. body_size is taken as
  // given and not from the body, which lets a case declare a length that is untrue.
  for (uint32_t v : {version, body_size})
    for (int shift = 0; shift < 32; shift += 8) file.push_back(v >> shift);
  // compressBound gives the worst case for the buffer; compress2 then lowers packed to the length
  // really used, and only that much goes into the file. Bytes left over would count as data after
  // the stream.
  uLongf packed = compressBound(body.size());
  Bytes stream(packed);
  compress2(stream.data(), &packed, body.data(), body.size(), 9);
  file.insert(file.end(), stream.begin(), stream.begin() + packed);
  return file;
}

Bytes Inflated(const Bytes& file) {
  // The body's length, lowest byte first. The top byte is widened to unsigned before its shift,
  // since a set high bit would otherwise land in the sign of an int.
  const uint32_t size =
      file[12] | file[13] << 8 | file[14] << 16 | uint32_t(file[15]) << 24;
  Bytes body(size);
  // On input the room in the buffer, on return the bytes written by uncompress.
  uLongf length = size;
  EXPECT_EQ(
      uncompress(body.data(), &length, file.data() + 16, file.size() - 16),
      Z_OK);
  return body;
}

// Also holds decode to its contract for the output: a replay is handed out exactly when the code
// is OK. Destroying the null of a refused file does nothing.
int32_t DecodeCode(const Bytes& file) {
  VelkorReplay* replay = nullptr;
  const int32_t code = velkor_replay_decode(
      file.data(), static_cast<int64_t>(file.size()), &replay);
  EXPECT_EQ(replay == nullptr, code != VELKOR_REPLAY_OK);
  velkor_replay_destroy(replay);
  return code;
}

TEST(Replay, EveryKindOfBadFileIsRefusedByName) {
  const Recorded good = Record(3, 1, 40, true);
  const Bytes body = Inflated(good.file);
  const uint32_t n = static_cast<uint32_t>(body.size());
  // The body opens with one byte for the length of the engine's name, followed by the name.
  const size_t engine = body[0];
  // Behind the name come four bytes that are skipped here, then the steps per turn and the number
  // of turns, four bytes each. With a name of 3 bytes the steps lie at 8, the turns at 12, the
  // kinds at 16 and the codes at 16 + 480 = 496: one kind and one code byte for each of the 40 *
  // 12 controls.
  const size_t steps_at = 1 + engine + 4, turns_at = steps_at + 4;
  const size_t kinds_at = turns_at + 4, codes_at = kinds_at + 40 * 12;
  // Overwrites bytes in place and packs the body again. The declared length and the stream's
  // checksum stay right, so the file can be refused only for the changed field itself.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    Bytes changed = body;
    std::copy(bytes.begin(), bytes.end(), changed.begin() + at);
    return MakeFile(changed, 1, n);
  };
  auto cut = [&](size_t size) {
    return Bytes(good.file.begin(), good.file.begin() + size);
  };
  Bytes flipped = good.file, trailing = good.file, text(40, 'a');
  flipped[good.file.size() / 2] ^= 0x10;
  trailing.push_back(0);
  // Both bodies are packed into valid streams but declared as n bytes long, one byte off either
  // way.
  Bytes short_body = body;
  short_body.resize(body.size() - 1);
  Bytes long_body = body;
  long_body.push_back(0);
  // Finds a control of kind 0, one kept by its bits, whose code byte must stay 0. The recording
  // has hostile values mixed in so that such a control exists; without one, the last case below
  // would have nothing to spoil.
  int first_other = -1;
  for (size_t i = 0; i < 40 * 12; ++i)
    if (body[kinds_at + i] == 0 && first_other < 0) first_other = i;
  ASSERT_GE(first_other, 0);
  // The order of the checks shows in the codes: the PNG has only 12 bytes, fewer than a header,
  // and is still refused for its magic, while 4 correct bytes count as truncated. The 41 turns
  // stand against a body for 40, and ba 0b is 3002, one above the limit.
  const struct {
    const char* what;
    Bytes file;
    int32_t code;
    const char* named;
  } cases[] = {
      {"empty", {}, VELKOR_REPLAY_TRUNCATED, "truncated"},
      {"half the magic", cut(4), VELKOR_REPLAY_TRUNCATED, "truncated"},
      {"no body length", cut(13), VELKOR_REPLAY_TRUNCATED, "truncated"},
      {"header only", cut(16), VELKOR_REPLAY_TRUNCATED, "truncated"},
      {"half the stream", cut(16 + (good.file.size() - 16) / 2),
       VELKOR_REPLAY_TRUNCATED, "truncated"},
      {"no checksum's last byte", cut(good.file.size() - 1),
       VELKOR_REPLAY_TRUNCATED, "truncated"},
      {"text", text, VELKOR_REPLAY_WRONG_MAGIC, "magic"},
      {"a PNG",
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0},
       VELKOR_REPLAY_WRONG_MAGIC,
       "magic"},
      {"version 2", MakeFile(body, 2, n), VELKOR_REPLAY_NEWER_VERSION, "newer"},
      {"version 0", MakeFile(body, 0, n), VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"a flipped bit", flipped, VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"a byte after the stream", trailing, VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"a body shorter than declared", MakeFile(short_body, 1, n),
       VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"a body longer than declared", MakeFile(long_body, 1, n),
       VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"a body length beyond any run", MakeFile(body, 1, 1u << 30),
       VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"an engine name that is not text", with(1, {0x07}),
       VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"0 steps a turn", with(steps_at, {0, 0, 0, 0}), VELKOR_REPLAY_CORRUPT,
       "corrupted"},
      {"1001 steps a turn", with(steps_at, {0xe9, 0x03, 0, 0}),
       VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"more turns than the body holds", with(turns_at, {41, 0, 0, 0}),
       VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"3002 turns", with(turns_at, {0xba, 0x0b, 0, 0}), VELKOR_REPLAY_CORRUPT,
       "corrupted"},
      {"a kind of value no writer uses", with(kinds_at, {2}),
       VELKOR_REPLAY_CORRUPT, "corrupted"},
      {"a code beside bits", with(codes_at + first_other, {9}),
       VELKOR_REPLAY_CORRUPT, "corrupted"},
  };
  for (const auto& c : cases) {
    const int32_t code = DecodeCode(c.file);
    EXPECT_EQ(code, c.code) << c.what << ": " << velkor_replay_error_text(code);
    EXPECT_NE(std::string(velkor_replay_error_text(code)).find(c.named),
              std::string::npos)
        << c.what;
  }

  // Files that read well but do not replay to their end: the digest, or the
  // score, changed by the writer.
  const struct {
    const char* what;
    // The body ends with the digest in 8 bytes and the score in 4, so 12 from the end is the
    // digest's first byte and 4 from the end the score's.
    size_t from_end;
    int32_t code;
    const char* named;
  } disagreeing[] = {
      {"digest", 12, VELKOR_REPLAY_DIGEST_MISMATCH, "digest"},
      {"score", 4, VELKOR_REPLAY_SCORE_MISMATCH, "score"},
  };
  for (const auto& c : disagreeing) {
    Bytes changed = body;
    changed[changed.size() - c.from_end] ^= 1;
    const Bytes file = MakeFile(changed, 1, n);
    VelkorReplay* replay = nullptr;
    // Decoding succeeds, since the file is well formed; only playing it through can show that its
    // ending is wrong.
    ASSERT_EQ(velkor_replay_decode(file.data(), file.size(), &replay), 0);
    VelkorBatch* batch = velkor_batch_create(1, 1);
    const int32_t code = velkor_replay_play(replay, batch, 0, -1);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_NE(std::string(velkor_replay_error_text(code)).find(c.named),
              std::string::npos);
    // A mismatch does not undo the replay: the game stays where the recorded controls led it.
    EXPECT_EQ(Digest(batch), good.digest) << "the game is the replayed one";
    velkor_batch_destroy(batch);
    velkor_replay_destroy(replay);
  }
}

TEST(Replay, FilesOnDisk) {
  const Recorded r = Record(11, 1, 100, true);
  VelkorReplay* read = nullptr;
  ASSERT_EQ(velkor_replay_decode(r.file.data(), r.file.size(), &read), 0);
  const std::string path = testing::TempDir() + "replay_test.vkr";
  ASSERT_EQ(velkor_replay_save(read, path.c_str()), VELKOR_REPLAY_OK);
  VelkorReplay* loaded = nullptr;
  ASSERT_EQ(velkor_replay_load(path.c_str(), &loaded), VELKOR_REPLAY_OK);
  EXPECT_EQ(Encode(loaded), r.file);
  velkor_replay_destroy(loaded);

  // Half of a valid file, as an interrupted write would leave it.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(r.file.data(), 1, r.file.size() / 2, file);
  std::fclose(file);
  EXPECT_EQ(velkor_replay_load(path.c_str(), &loaded), VELKOR_REPLAY_TRUNCATED);
  // The pointer still held the replay destroyed above, so load must clear it when it fails.
  EXPECT_EQ(loaded, nullptr);
  // A file far longer than any replay is refused without being read whole.
  file = std::fopen(path.c_str(), "wb");
  // The file begins with a complete, valid replay, so the refusal can come only from what follows
  // it.
  std::fwrite(r.file.data(), 1, r.file.size(), file);
  const std::vector<uint8_t> megabyte(1 << 20);
  std::fwrite(megabyte.data(), 1, megabyte.size(), file);
  std::fclose(file);
  EXPECT_EQ(velkor_replay_load(path.c_str(), &loaded), VELKOR_REPLAY_CORRUPT);
  std::remove(path.c_str());

  // The file has just been removed, so this is the case of a path that does not exist.
  EXPECT_EQ(velkor_replay_load(path.c_str(), &loaded), VELKOR_REPLAY_IO_ERROR);
  EXPECT_EQ(velkor_replay_save(read, testing::TempDir().c_str()),
            VELKOR_REPLAY_IO_ERROR)
      << "a folder";
  // On some systems a folder can be opened for reading and fails only at the first read, so load
  // has to report read errors as well as failed opens.
  EXPECT_EQ(velkor_replay_load(testing::TempDir().c_str(), &loaded),
            VELKOR_REPLAY_IO_ERROR);
  velkor_replay_destroy(read);
}

TEST(Replay, BadArgumentsAndCallsOutOfOrderChangeNothing) {
  float controls[12] = {};
  uint64_t digest = 0;
  int64_t size = 0;
  uint8_t byte = 0;
  // A non-null address that is never followed, so that the check for null below proves that decode
  // cleared it even though the arguments were bad.
  VelkorReplay* out = reinterpret_cast<VelkorReplay*>(&byte);
  for (int32_t steps : {0, -1, VELKOR_REPLAY_MAX_STEPS_PER_TURN + 1})
    EXPECT_EQ(velkor_replay_create(0, steps), nullptr) << steps;
  velkor_replay_destroy(nullptr);
  EXPECT_EQ(velkor_replay_add_turn(nullptr, controls),
            VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_end(nullptr, nullptr, 0), VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_encode(nullptr, nullptr, 0, &size),
            VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_save(nullptr, "x"), VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_decode(&byte, 1, nullptr),
            VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_decode(nullptr, 5, &out), VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(velkor_replay_decode(&byte, -1, &out), VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_load(nullptr, &out), VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_play(nullptr, nullptr, 0, -1),
            VELKOR_REPLAY_BAD_ARGUMENT);
  // The getters have no error code to return, so null gives a neutral value. For turns it is -1,
  // as 0 is a valid count.
  EXPECT_EQ(velkor_replay_turns(nullptr), -1);
  EXPECT_EQ(velkor_replay_seed(nullptr), 0u);
  EXPECT_EQ(velkor_replay_steps_per_turn(nullptr), 0);
  EXPECT_STREQ(velkor_replay_engine(nullptr), "");
  EXPECT_EQ(velkor_replay_controls(nullptr, 0, controls),
            VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_final(nullptr, &digest, nullptr),
            VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_batch_digest(nullptr, 0, &digest), -1);
  EXPECT_STRNE(velkor_replay_error_text(12345), nullptr);

  VelkorReplay* replay = velkor_replay_create(9, 1);
  VelkorBatch* batch = velkor_batch_create(2, 1);
  ASSERT_NE(replay, nullptr);
  EXPECT_EQ(velkor_batch_digest(batch, 2, &digest), -1);
  EXPECT_EQ(velkor_batch_digest(batch, 0, nullptr), -1);
  EXPECT_EQ(velkor_replay_add_turn(replay, nullptr),
            VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_add_turn(replay, controls), VELKOR_REPLAY_OK);
  // The same size query that Encode makes; before the end is recorded it is refused.
  EXPECT_EQ(velkor_replay_encode(replay, nullptr, 0, &size),
            VELKOR_REPLAY_NOT_ENDED);
  EXPECT_EQ(velkor_replay_final(replay, &digest, nullptr),
            VELKOR_REPLAY_NOT_ENDED);
  // The batch has games 0 and 1. A refused end must leave the recording open, which the successful
  // call after it shows.
  for (int32_t game : {-1, 2, INT32_MIN})
    EXPECT_EQ(velkor_replay_end(replay, batch, game),
              VELKOR_REPLAY_BAD_ARGUMENT);
  // End takes the game as it stands: this batch was never steered or stepped, although one turn
  // was recorded, and the call still succeeds.
  EXPECT_EQ(velkor_replay_end(replay, batch, 1), VELKOR_REPLAY_OK);
  EXPECT_EQ(velkor_replay_end(replay, batch, 1), VELKOR_REPLAY_NO_MORE_TURNS);
  EXPECT_EQ(velkor_replay_add_turn(replay, controls),
            VELKOR_REPLAY_NO_MORE_TURNS);
  EXPECT_EQ(velkor_replay_turns(replay), 1);
  for (int32_t turn : {-1, 1, INT32_MAX})
    EXPECT_EQ(velkor_replay_controls(replay, turn, controls),
              VELKOR_REPLAY_BAD_ARGUMENT);
  // A null buffer is accepted only with a capacity of 0, as a question for the size. With a
  // capacity of 10 it is an error.
  EXPECT_EQ(velkor_replay_encode(replay, nullptr, 10, &size),
            VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_encode(replay, &byte, -1, &size),
            VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_encode(replay, &byte, 1, &size),
            VELKOR_REPLAY_BUFFER_TOO_SMALL);
  EXPECT_EQ(byte, 0) << "nothing written into a buffer too small";
  // The size needed is reported even when the buffer is too small, and it exceeds the 16 bytes of
  // the header.
  EXPECT_GT(size, 16);
  const uint64_t before = Digest(batch, 0);
  // With one turn recorded, -1, 0 and 1 are the counts that may be played. The arguments must be
  // checked before the game is reset, or the digest compared below would change.
  for (int32_t turns : {-2, 2, INT32_MIN})
    EXPECT_EQ(velkor_replay_play(replay, batch, 0, turns),
              VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(velkor_replay_play(replay, batch, 2, -1),
            VELKOR_REPLAY_BAD_ARGUMENT);
  EXPECT_EQ(Digest(batch, 0), before);
  velkor_batch_destroy(batch);
  velkor_replay_destroy(replay);
}

}  // namespace
