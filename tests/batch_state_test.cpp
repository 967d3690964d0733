// A game's state as bytes: a copy goes on exactly as the original, the bytes
// are the same on every processor, and a bad buffer is refused untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/game_digest.h"
#include "velkor_batch.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kStateBytes = 213;

Bytes Save(const VelkorBatch* batch, int32_t game) {
  Bytes bytes(static_cast<size_t>(velkor_batch_state_size(batch)));
  EXPECT_EQ(velkor_batch_save_state(batch, game, bytes.data()), 0);
  return bytes;
}

// `turns` turns of every game, game `game` steered with controls all over
// 0..255 (some out of range) from a fixed sequence, the others left as they
// are; returns each turn's observation of game `game`.
std::vector<float> PlayTurns(VelkorBatch* batch, int32_t game, int32_t turns,
                             uint32_t control_seed) {
  const size_t games = static_cast<size_t>(velkor_batch_games(batch));
  std::vector<float> seen, all(games * 26), controls(games * 12, -1);
  for (int32_t t = 0; t < turns; ++t) {
    for (size_t c = 0; c < 12; ++c) {
      control_seed = control_seed * 1664525u + 1013904223u;
      controls[game * 12 + c] =
          static_cast<float>(control_seed >> 22) * 0.3f - 10;  // -10 .. 297
    }
    velkor_batch_steer(batch, controls.data());
    velkor_batch_step(batch, 3);
    velkor_batch_count_turn(batch);
    velkor_batch_observe(batch, all.data());
    seen.insert(seen.end(), all.begin() + game * 26,
                all.begin() + game * 26 + 26);
  }
  return seen;
}

void SetDigest(Bytes& bytes) {
  const uint64_t digest = Fnv(kFnvStart, bytes.data(), bytes.size() - 8);
  for (int i = 0; i < 8; ++i)
    bytes[bytes.size() - 8 + i] = static_cast<uint8_t>(digest >> (8 * i));
}

TEST(BatchState, ACopyGoesOnBitForBitInAnyBatchAndGame) {
  VelkorBatch* original = velkor_batch_create(3, 2);
  VelkorBatch* copy = velkor_batch_create(5, 1);
  ASSERT_NE(original, nullptr);
  ASSERT_NE(copy, nullptr);
  velkor_batch_reset(original, -1, 12345);
  velkor_batch_reset(copy, -1, 99);
  PlayTurns(original, 1, 700, 1);  // mid-run: flying, falling, some points
  const Bytes saved = Save(original, 1);
  ASSERT_EQ(velkor_batch_load_state(copy, 4, saved.data()), 0);
  EXPECT_EQ(Save(copy, 4), saved);
  // The same controls from here: game 1 of the one, game 4 of the other.
  // Far enough to pass the end of the run, where both stand still.
  const std::vector<float> a = PlayTurns(original, 1, 2400, 7);
  const std::vector<float> b = PlayTurns(copy, 4, 2400, 7);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  EXPECT_EQ(a[a.size() - 2], -1) << "the run ended";
  EXPECT_EQ(Save(copy, 4), Save(original, 1));
  velkor_batch_destroy(original);
  velkor_batch_destroy(copy);
}

TEST(BatchState, TheBytesAreLittleEndianAndTheSameEverywhere) {
  VelkorBatch* batch = velkor_batch_create(1, 1);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(velkor_batch_state_size(batch), kStateBytes);
  velkor_batch_reset(batch, 0, 0x01020304);
  velkor_batch_count_turn(batch);
  const Bytes bytes = Save(batch, 0);
  const Bytes header = {'V', 'K', 'G', 'S', 1, 0, 0, 0, kStateBytes,
                        0,   0,   0,   1,   0, 0, 0};  // then the turn, 1
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), header);
  // The noise seed just before the digest.
  const Bytes seed = {4, 3, 2, 1};
  EXPECT_EQ(Bytes(bytes.end() - 12, bytes.end() - 8), seed);
  // A fresh game's whole state, as written on any processor.
  EXPECT_EQ(Fnv(kFnvStart, bytes.data(), bytes.size()), 0xa95b8d29edb59d7eu);
  velkor_batch_destroy(batch);
}

TEST(BatchState, BadBuffersAreRefusedAndLeaveTheGameAsItWas) {
  VelkorBatch* batch = velkor_batch_create(2, 1);
  ASSERT_NE(batch, nullptr);
  velkor_batch_reset(batch, -1, 5);
  PlayTurns(batch, 0, 300, 3);
  const Bytes good = Save(batch, 0);
  const Bytes before = Save(batch, 1);
  // Bytes written at `at`; with the digest redone, a well-formed buffer
  // that holds a value no game can reach.
  const struct {
    const char* what;
    size_t at;
    Bytes written;
    bool digest_redone;
  } cases[] = {
      {"magic", 0, {'X'}, true},
      {"version", 4, {2}, true},
      {"length", 8, {kStateBytes + 1}, true},
      {"a position bit", 30, {0x55}, false},
      {"the digest", kStateBytes - 1, {0}, false},
      {"turn 3001", 12, {0xb9, 0x0b, 0, 0}, true},
      {"turn -2", 12, {0xfe, 0xff, 0xff, 0xff}, true},
      {"drawing mode 0", 16, {0}, true},
      {"flight state 3", 21, {3}, true},
      {"control x 256 of slot 1", 21 + 1 + 28, {0, 1, 0, 0}, true},
      {"control z -1 of slot 4",
       21 + 3 * 45 + 1 + 28 + 8,
       {0xff, 0xff, 0xff, 0xff},
       true},
  };
  for (const auto& c : cases) {
    Bytes bad = good;
    std::memcpy(&bad[c.at], c.written.data(), c.written.size());
    if (c.digest_redone) SetDigest(bad);
    EXPECT_EQ(velkor_batch_load_state(batch, 1, bad.data()), -1) << c.what;
    EXPECT_EQ(Save(batch, 1), before) << c.what;
  }
  // The same edits with values a game can hold are taken.
  Bytes last_turn = good;
  last_turn[12] = 0xb8, last_turn[13] = 0x0b;  // turn 3000
  last_turn[21 + 3 * 45 + 1 + 28 + 8] = 255;   // control z 255 of slot 4
  SetDigest(last_turn);
  EXPECT_EQ(velkor_batch_load_state(batch, 1, last_turn.data()), 0);
  EXPECT_EQ(Save(batch, 1), last_turn);
  ASSERT_EQ(velkor_batch_load_state(batch, 1, before.data()), 0);
  // Cut short: the rest of the buffer is zeros, or the state of another
  // game.
  for (size_t length : {0, 4, 12, 100, kStateBytes - 8, kStateBytes - 1}) {
    Bytes cut(kStateBytes, 0);
    std::memcpy(cut.data(), good.data(), length);
    EXPECT_EQ(velkor_batch_load_state(batch, 1, cut.data()), -1) << length;
    std::memcpy(cut.data() + length, before.data() + length,
                kStateBytes - length);
    if (length > 12 && length < kStateBytes - 8) {  // two games mixed up
      EXPECT_EQ(velkor_batch_load_state(batch, 1, cut.data()), -1) << length;
    }
  }
  EXPECT_EQ(Save(batch, 1), before);
  velkor_batch_destroy(batch);
}

TEST(BatchState, BadArgumentsAreRefused) {
  Bytes bytes(kStateBytes, 7);
  EXPECT_EQ(velkor_batch_state_size(nullptr), 0);
  EXPECT_EQ(velkor_batch_save_state(nullptr, 0, bytes.data()), -1);
  EXPECT_EQ(velkor_batch_load_state(nullptr, 0, bytes.data()), -1);
  VelkorBatch* batch = velkor_batch_create(2, 1);
  ASSERT_NE(batch, nullptr);
  for (int32_t game : {-1, 2, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(velkor_batch_save_state(batch, game, bytes.data()), -1) << game;
    EXPECT_EQ(velkor_batch_load_state(batch, game, bytes.data()), -1) << game;
  }
  EXPECT_EQ(bytes, Bytes(kStateBytes, 7)) << "a refused save writes nothing";
  EXPECT_EQ(velkor_batch_save_state(batch, 0, nullptr), -1);
  EXPECT_EQ(velkor_batch_load_state(batch, 0, nullptr), -1);
  velkor_batch_destroy(batch);
}

}  // namespace
