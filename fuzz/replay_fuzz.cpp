// libFuzzer target of the replay reader (velkor_replay_decode). Any input
// either gives a replay or a decoding error, never a crash; a replay read
// is written again to the same bytes when read back, holds what it was read
// with, and replays into a game to its end, where the game's digest is the
// file's when the reader says it matched. The mutator works on the
// inflated body too, so that the fuzzer gets past zlib's checksum.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "velkor_replay.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

VelkorBatch* Game() {
  static VelkorBatch* batch = velkor_batch_create(1, 1);
  return batch;
}

std::vector<uint8_t> Encode(const VelkorReplay* replay) {
  int64_t size = 0;
  Require(velkor_replay_encode(replay, nullptr, 0, &size) ==
          VELKOR_REPLAY_BUFFER_TOO_SMALL);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  Require(velkor_replay_encode(replay, bytes.data(), size, &size) ==
          VELKOR_REPLAY_OK);
  return bytes;
}

void CheckReplay(const VelkorReplay* replay) {
  const int32_t turns = velkor_replay_turns(replay);
  const int32_t steps = velkor_replay_steps_per_turn(replay);
  Require(turns >= 0 && turns <= VELKOR_REPLAY_MAX_TURNS);
  Require(steps >= 1 && steps <= VELKOR_REPLAY_MAX_STEPS_PER_TURN);
  const std::vector<uint8_t> bytes = Encode(replay);
  VelkorReplay* again = nullptr;
  Require(velkor_replay_decode(bytes.data(), bytes.size(), &again) ==
          VELKOR_REPLAY_OK);
  Require(Encode(again) == bytes);
  Require(velkor_replay_seed(again) == velkor_replay_seed(replay));
  for (int32_t turn = 0; turn < turns; ++turn) {
    float a[12], b[12];
    Require(velkor_replay_controls(replay, turn, a) == VELKOR_REPLAY_OK);
    Require(velkor_replay_controls(again, turn, b) == VELKOR_REPLAY_OK);
    Require(std::memcmp(a, b, sizeof a) == 0);
  }
  velkor_replay_destroy(again);

  // Long runs of many steps would only slow the fuzzer down.
  if (int64_t(turns) * steps > 20000) return;
  VelkorBatch* batch = Game();
  if (turns > 0)
    Require(velkor_replay_play(replay, batch, 0, turns / 2) ==
            VELKOR_REPLAY_OK);
  const int32_t played = velkor_replay_play(replay, batch, 0, -1);
  Require(played == VELKOR_REPLAY_OK ||
          played == VELKOR_REPLAY_DIGEST_MISMATCH ||
          played == VELKOR_REPLAY_SCORE_MISMATCH);
  uint64_t file_digest = 0, game_digest = 1;
  Require(velkor_replay_final(replay, &file_digest, nullptr) == 0);
  Require(velkor_batch_digest(batch, 0, &game_digest) == 0);
  Require((file_digest == game_digest) ==
          (played != VELKOR_REPLAY_DIGEST_MISMATCH));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelkorReplay* replay = reinterpret_cast<VelkorReplay*>(&replay);
  const int32_t code = velkor_replay_decode(data, size, &replay);
  Require(velkor_replay_error_text(code) != nullptr);
  if (code != VELKOR_REPLAY_OK) {
    Require(replay == nullptr);
    Require(
        code == VELKOR_REPLAY_TRUNCATED || code == VELKOR_REPLAY_WRONG_MAGIC ||
        code == VELKOR_REPLAY_NEWER_VERSION || code == VELKOR_REPLAY_CORRUPT);
    return 0;
  }
  CheckReplay(replay);
  velkor_replay_destroy(replay);
  return 0;
}

// Three times in four, a file whose stream inflates has its body mutated
// and compressed again (with the header's length kept right, mostly); else
// the bytes as they are.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size,
                                          size_t max_size, unsigned seed) {
  constexpr size_t kHeader = 16;
  if (seed % 4 == 0 || size <= kHeader)
    return LLVMFuzzerMutate(data, size, max_size);
  std::vector<uint8_t> body(256 * 1024);
  uLongf body_size = body.size();
  if (uncompress(body.data(), &body_size, data + kHeader, size - kHeader) !=
      Z_OK)
    return LLVMFuzzerMutate(data, size, max_size);
  body_size = LLVMFuzzerMutate(body.data(), body_size, body.size());
  uLongf packed = compressBound(body_size);
  std::vector<uint8_t> stream(packed);
  if (compress2(stream.data(), &packed, body.data(), body_size, 1 + seed % 9) !=
          Z_OK ||
      kHeader + packed > max_size)
    return LLVMFuzzerMutate(data, size, max_size);
  if (seed % 16 != 1) {
    for (int shift = 0; shift < 32; shift += 8)
      data[12 + shift / 8] = static_cast<uint8_t>(body_size >> shift);
  }
  std::memcpy(data + kHeader, stream.data(), packed);
  return kHeader + packed;
}
