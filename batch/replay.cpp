// Replay files: a run's seed, steps per turn and controls, zlib-compressed
// behind a small header, with the final state's digest and score; and the
// re-simulation of one into a game. The layout is docs/replay-format.md's.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "batch/game_access.h"
#include "batch/little_endian.h"
#include "batch/state_digest.h"
#include "batch/x87_default.h"
#include "velkor_replay.h"

namespace {

constexpr uint8_t kMagic[8] = {0x89, 'V', 'K', 'R', '\r', '\n', 0x1a, '\n'};
constexpr int64_t kHeaderBytes = 16;  // magic, version, body length
constexpr int32_t kControls = VELKOR_BATCH_CONTROLS;
constexpr int32_t kMaxValues = VELKOR_REPLAY_MAX_TURNS * kControls;
constexpr int32_t kMaxEngineBytes = 255;
// Engine length byte and text, seed, steps, turns; digest and score.
constexpr int64_t kFixedBodyBytes = 1 + 12 + 12;
// Each value: its kind and code bytes, and 4 bytes if it is no whole number.
constexpr int64_t kMaxBodyBytes =
    kFixedBodyBytes + kMaxEngineBytes + int64_t(kMaxValues) * (1 + 1 + 4);
// Anything longer is no file this library wrote: deflate's worst case.
const int64_t kMaxFileBytes =
    kHeaderBytes + kMaxBodyBytes + kMaxBodyBytes / 1000 * 2 + 1024;

// ParseBody refuses any kind byte above kWholeNumber, so that must stay the largest value here.
enum Kind : uint8_t { kOtherBits = 0, kWholeNumber = 1 };

// Values are stored and compared as bits, since as floats -0 would equal +0 and a NaN would differ
// from itself.
uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The code of a value that is exactly a whole number 0..255 (+0, not -0),
// else -1: such values take one byte, any other value its four.
int32_t WholeCode(uint32_t bits) {
  // Zero has an exponent field of 0, which the range test below would turn away.
  if (bits == 0) return 0;
  const uint32_t exponent = bits >> 23;  // the sign is 0 for these
  // Exponents 127 to 134 cover 1 up to just under 256. A negative value, -0 included, has its sign
  // bit in bit 8 of `exponent` and so fails here as too large.
  if (exponent < 127 || exponent > 127 + 7) return -1;
  // `shift` counts the fraction bits below the units place; any of them set means no whole number.
  // For 5.0 (0x40a00000) the exponent is 129 and shift 21: the low 21 bits are clear, and 0xa00000
  // >> 21 gives 5. For 2.5 (0x40200000) shift is 22 and bit 21 is set, so the result is -1.
  const uint32_t shift = 23 - (exponent - 127);
  if (bits & ((1u << shift) - 1)) return -1;
  return static_cast<int32_t>(((bits & 0x7fffff) | 0x800000) >> shift);
}

// The inverse of WholeCode: for each code 0..255, WholeCode(WholeBits(code)) is the code again.
uint32_t WholeBits(uint8_t code) { return BitsOf(static_cast<float>(code)); }

using Writer = LittleEndianWriter;

// Reads within [at, end); a read past the end gives zeros and marks the
// reader, so that a parse checks once at its end.
class Reader {
 public:
  Reader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}
  uint8_t U8() {
    if (at_ >= end_) {
      overrun_ = true;
      return 0;
    }
    return *at_++;
  }
  uint32_t U32() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
      value |= static_cast<uint32_t>(U8()) << shift;
    return value;
  }
  uint64_t U64() {
    const uint64_t low = U32();
    return low | static_cast<uint64_t>(U32()) << 32;
  }
  const uint8_t* Take(int64_t size) {
    // The size is compared with what is left before the pointer moves, so `at_` never passes
    // `end_`. After a failed Take the reader stands at the end, and later reads of a byte or more
    // fail as well. A Take of 0 bytes succeeds even at the end, which an empty engine text or a
    // run without other values relies on.
    if (end_ - at_ < size) {
      overrun_ = true;
      at_ = end_;
      return nullptr;
    }
    const uint8_t* taken = at_;
    at_ += size;
    return taken;
  }
  bool Overrun() const { return overrun_; }
  int64_t Left() const { return end_ - at_; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  bool overrun_ = false;
};

}  // namespace

// A run being recorded or one decoded from a file. Turns are appended while `ended` is false; once
// it is true, `digest` and `score_bits` hold the final state and no more turns are taken. `bits`
// has room for the longest run from the start, but only its first turns x kControls values are
// set.
struct VelkorReplay {
  uint32_t seed = 0;
  int32_t steps_per_turn = 1;
  int32_t turns = 0;
  bool ended = false;
  uint64_t digest = 0;
  uint32_t score_bits = 0;
  char engine[kMaxEngineBytes + 1] = {};
  std::unique_ptr<uint32_t[]> bits;  // turns x 12 values, turn after turn
};

namespace {

// Gives null where either allocation fails; the unique_ptr then frees the half-made replay. The
// values are left uninitialised, so `turns` must never count a turn that has not been written.
VelkorReplay* NewReplay() {
  std::unique_ptr<VelkorReplay> replay(new (std::nothrow) VelkorReplay);
  if (replay == nullptr) return nullptr;
  replay->bits.reset(new (std::nothrow) uint32_t[kMaxValues]);
  if (replay->bits == nullptr) return nullptr;
  return replay.release();
}

// Takes 64 bits so that a count read from a file as uint32_t keeps its value: 0xffffffff arrives
// as 4294967295, not as -1.
bool IsStepsPerTurn(int64_t steps) {
  return steps >= 1 && steps <= VELKOR_REPLAY_MAX_STEPS_PER_TURN;
}

// The uncompressed body (docs/replay-format.md): the values channel by
// channel, where a channel's neighbouring turns are alike and compress well.
int64_t BodySize(const VelkorReplay& replay, int64_t* others) {
  const int64_t values = int64_t(replay.turns) * kControls;
  int64_t count = 0;
  for (int64_t i = 0; i < values; ++i) count += WholeCode(replay.bits[i]) < 0;
  if (others != nullptr) *others = count;
  // Two bytes for each value, its kind and its code, and four more for each other value. With a
  // 6-character engine text, 2 turns of 12 controls and one value of 0.5 that is 25 + 6 + 48 + 4 =
  // 83 bytes.
  return kFixedBodyBytes + static_cast<int64_t>(std::strlen(replay.engine)) +
         values * 2 + count * 4;
}

// Fills exactly the bytes BodySize counted. `others` must be the count BodySize gave for this same
// replay, because it sets both the spacing of the byte planes and the place of the digest.
void WriteBody(const VelkorReplay& replay, int64_t others, uint8_t* body) {
  const int32_t turns = replay.turns;
  const size_t engine = std::strlen(replay.engine);
  Writer out(body);
  out.U8(static_cast<uint8_t>(engine));
  out.Bytes(replay.engine, engine);
  out.U32(replay.seed);
  out.U32(static_cast<uint32_t>(replay.steps_per_turn));
  out.U32(static_cast<uint32_t>(turns));
  // Three runs lie one behind the other: all kinds, all codes, then the bytes of the other values.
  // Each has its own pointer, so that one pass over the values fills all three.
  uint8_t* kinds = out.At();
  uint8_t* codes = kinds + int64_t(turns) * kControls;
  uint8_t* planes = codes + int64_t(turns) * kControls;
  int64_t other = 0;
  for (int32_t channel = 0; channel < kControls; ++channel) {
    for (int32_t turn = 0; turn < turns; ++turn) {
      // The replay keeps its values turn after turn and the body keeps them channel after channel,
      // so the index is turned round here; ParseBody turns it back.
      const uint32_t bits = replay.bits[int64_t(turn) * kControls + channel];
      const int32_t code = WholeCode(bits);
      *kinds++ = code < 0 ? kOtherBits : kWholeNumber;
      *codes++ = code < 0 ? 0 : static_cast<uint8_t>(code);
      if (code >= 0) continue;
      // The bytes of other values are split into four planes, all the lowest bytes first. With 3
      // such values, the second one (other = 1) puts its bytes at 1, 4, 7 and 10.
      for (int plane = 0; plane < 4; ++plane)
        planes[plane * others + other] =
            static_cast<uint8_t>(bits >> 8 * plane);
      ++other;
    }
  }
  // `planes` has stayed at the start of its run, unlike `kinds` and `codes`, so the end of the
  // planes is reckoned from it.
  Writer tail(planes + 4 * others);
  tail.U64(replay.digest);
  tail.U32(replay.score_bits);
}

// Reads what WriteBody wrote and accepts only that one form. The replay is filled in along the
// way, so after any result but VELKOR_REPLAY_OK it is half set and must be thrown away, as Decode
// does.
int32_t ParseBody(const uint8_t* body, int64_t size, VelkorReplay& replay) {
  Reader in(body, body + size);
  const uint8_t engine_bytes = in.U8();
  const uint8_t* engine = in.Take(engine_bytes);
  if (engine == nullptr) return VELKOR_REPLAY_CORRUPT;
  // Only printable ASCII passes. That also keeps a zero byte out of the text, so BodySize's strlen
  // finds the same length when the replay is encoded again.
  for (int32_t i = 0; i < engine_bytes; ++i) {
    if (engine[i] < 0x20 || engine[i] > 0x7e) return VELKOR_REPLAY_CORRUPT;
    replay.engine[i] = static_cast<char>(engine[i]);
  }
  // At most index 255, the last of the array's kMaxEngineBytes + 1 characters.
  replay.engine[engine_bytes] = '\0';
  replay.seed = in.U32();
  const uint32_t steps = in.U32();
  const uint32_t turns = in.U32();
  // The overrun is tested before the counts are used, since a read past the end would have given
  // zeros. The limit on turns keeps `values` within the room that NewReplay gave `bits`.
  if (in.Overrun() || !IsStepsPerTurn(steps) || turns > VELKOR_REPLAY_MAX_TURNS)
    return VELKOR_REPLAY_CORRUPT;
  replay.steps_per_turn = static_cast<int32_t>(steps);
  replay.turns = static_cast<int32_t>(turns);
  const int64_t values = int64_t(turns) * kControls;
  const uint8_t* kinds = in.Take(values);
  const uint8_t* codes = in.Take(values);
  if (kinds == nullptr || codes == nullptr) return VELKOR_REPLAY_CORRUPT;
  int64_t others = 0;
  for (int64_t i = 0; i < values; ++i) {
    // One encoding per run: a whole number is never kept as bits, and an
    // other value has code 0.
    if (kinds[i] > kWholeNumber || (kinds[i] == kOtherBits && codes[i] != 0))
      return VELKOR_REPLAY_CORRUPT;
    // The count must be complete before the planes can be found, as it is the distance from one
    // plane to the next; hence two passes over the values.
    others += kinds[i] == kOtherBits;
  }
  const uint8_t* planes = in.Take(4 * others);
  if (planes == nullptr) return VELKOR_REPLAY_CORRUPT;
  int64_t other = 0;
  for (int64_t i = 0; i < values; ++i) {
    // Undoes WriteBody's order: with 5 turns, i = 13 is turn 3 of channel 2. A replay of no turns
    // has no values, so the division by `turns` is not reached.
    const int64_t turn = i % turns, channel = i / turns;
    uint32_t bits = WholeBits(codes[i]);
    if (kinds[i] == kOtherBits) {
      bits = 0;
      for (int plane = 0; plane < 4; ++plane)
        bits |= uint32_t(planes[plane * others + other]) << 8 * plane;
      ++other;
      // A whole number written out as four bytes would be a second encoding of the same run, so it
      // is refused.
      if (WholeCode(bits) >= 0) return VELKOR_REPLAY_CORRUPT;
    }
    replay.bits[turn * kControls + channel] = bits;
  }
  replay.digest = in.U64();
  replay.score_bits = in.U32();
  // An overrun in the digest or score shows up only here. Bytes left over are refused too, so the
  // body's length must fit its contents exactly.
  if (in.Overrun() || in.Left() != 0) return VELKOR_REPLAY_CORRUPT;
  // A file always carries a final state, so a decoded replay can be played and encoded but not
  // added to.
  replay.ended = true;
  return VELKOR_REPLAY_OK;
}

// Inflates the whole stream into `body`, which holds `size` + 1 bytes: a
// stream that gives more than the `size` it declared fills the spare byte.
int32_t Inflate(const uint8_t* data, int64_t data_size, uint8_t* body,
                int64_t size) {
  // Zeroed, so that zlib uses its own allocation functions and sees no input before inflateInit.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return VELKOR_REPLAY_NO_MEMORY;
  stream.next_in = const_cast<uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(data_size);
  stream.next_out = body;
  stream.avail_out = static_cast<uInt>(size + 1);
  // One call with Z_FINISH does it all, since the whole input is there and the output has room for
  // everything that can be accepted.
  const int status = inflate(&stream, Z_FINISH);
  const int64_t produced = static_cast<int64_t>(stream.total_out);
  const uInt left = stream.avail_in;
  inflateEnd(&stream);
  if (status == Z_MEM_ERROR) return VELKOR_REPLAY_NO_MEMORY;
  // Tested before the truncation case below: a stream that overfills the output can also stop with
  // all its input used, and would then be taken for a short one.
  if (produced > size) return VELKOR_REPLAY_CORRUPT;
  if (status == Z_STREAM_END)  // shorter than declared, or data after it
    return produced == size && left == 0 ? VELKOR_REPLAY_OK
                                         : VELKOR_REPLAY_CORRUPT;
  if ((status == Z_BUF_ERROR || status == Z_OK) && left == 0)
    return VELKOR_REPLAY_TRUNCATED;  // all input used, the stream unfinished
  return VELKOR_REPLAY_CORRUPT;
}

// The checks run from the general to the particular: magic, length of the header, version, limits,
// stream, body. The first that fails names the error, and `*out` is set only when all of them
// pass.
int32_t Decode(const uint8_t* bytes, int64_t size, VelkorReplay** out) {
  // Compares as much of the magic as there is: 5 bytes that match its start are reported as
  // truncated, 5 others as the wrong magic.
  const int64_t magic = size < 8 ? size : 8;
  if (std::memcmp(bytes, kMagic, static_cast<size_t>(magic)) != 0)
    return VELKOR_REPLAY_WRONG_MAGIC;
  if (size < kHeaderBytes) return VELKOR_REPLAY_TRUNCATED;
  Reader header(bytes + 8, bytes + kHeaderBytes);
  const uint32_t version = header.U32();
  const uint32_t body_size = header.U32();
  // Comes before the limits, which are those of this version's layout; a newer file may break them
  // and should still be reported as newer.
  if (version > VELKOR_REPLAY_VERSION) return VELKOR_REPLAY_NEWER_VERSION;
  if (version == 0 || body_size < kFixedBodyBytes ||
      body_size > kMaxBodyBytes || size > kMaxFileBytes)
    return VELKOR_REPLAY_CORRUPT;
  // The limits above keep body_size + 1 from wrapping. The extra byte is the spare one that
  // Inflate needs.
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[body_size + 1]);
  std::unique_ptr<VelkorReplay> replay(NewReplay());
  if (body == nullptr || replay == nullptr) return VELKOR_REPLAY_NO_MEMORY;
  int32_t status =
      Inflate(bytes + kHeaderBytes, size - kHeaderBytes, body.get(), body_size);
  if (status == VELKOR_REPLAY_OK)
    status = ParseBody(body.get(), body_size, *replay);
  if (status == VELKOR_REPLAY_OK) *out = replay.release();
  return status;
}

// Runs the first `turns` turns of the replay in the given game, whose earlier state is lost. The
// final state is checked only after a full run of an ended replay; on a mismatch the game keeps
// the state it was played to.
__attribute__((noinline)) int32_t Play(const VelkorReplay& replay,
                                       C_TELMARO& arena, C_NOISE& noise,
                                       int32_t turns) {
  arena = C_TELMARO();
  noise = C_NOISE();
  noise.NoiseSeed = replay.seed;
  for (int32_t turn = 0; turn < turns; ++turn) {
    const uint32_t* bits = &replay.bits[int64_t(turn) * kControls];
    for (C_VELKOR& craft : arena.Craft) {
      float c[3];
      // Each craft takes the next three of the turn's values, in the order of arena.Craft, copied
      // as bits so that they reach SetControls just as they were recorded.
      std::memcpy(c, bits, sizeof c);
      craft.SetControls(c[0], c[1], c[2]);
      bits += 3;
    }
    // While Turn is negative the controls are set and the turn is advanced, but no step is
    // simulated.
    if (arena.Turn >= 0) {
      for (int32_t s = 0; s < replay.steps_per_turn; ++s) arena.Step(noise);
    }
    // DrawMode is among the fields PutGameFields gives to the digest, so the mode set here counts
    // towards the comparison below.
    arena.DrawMode = kCountOnly;
    arena.AdvanceTurn();
  }
  if (turns < replay.turns || !replay.ended) return VELKOR_REPLAY_OK;
  if (StateDigest(arena, noise) != replay.digest)
    return VELKOR_REPLAY_DIGEST_MISMATCH;
  // The digest already covers Total, so a failure here means that the score stored in the replay
  // does not belong to the state its digest describes.
  if (BitsOf(arena.Total) != replay.score_bits)
    return VELKOR_REPLAY_SCORE_MISMATCH;
  return VELKOR_REPLAY_OK;
}

}  // namespace

VELKOR_BATCH_API const char* velkor_replay_error_text(int32_t code) {
  switch (code) {
    case VELKOR_REPLAY_OK:
      return "no error";
    case VELKOR_REPLAY_BAD_ARGUMENT:
      return "bad argument: a NULL pointer or a value out of range";
    case VELKOR_REPLAY_NO_MEMORY:
      return "out of memory";
    case VELKOR_REPLAY_IO_ERROR:
      return "the file cannot be opened, read or written";
    case VELKOR_REPLAY_TRUNCATED:
      return "truncated: the data ends before the replay does";
    case VELKOR_REPLAY_WRONG_MAGIC:
      return "wrong magic number: not a replay file";
    case VELKOR_REPLAY_NEWER_VERSION:
      return "a newer version of the replay format than this library reads";
    case VELKOR_REPLAY_CORRUPT:
      return "corrupted data: the compressed stream is damaged or holds "
             "values no replay has";
    case VELKOR_REPLAY_DIGEST_MISMATCH:
      return "the final state's digest disagrees with the replayed game's";
    case VELKOR_REPLAY_SCORE_MISMATCH:
      return "the final score disagrees with the replayed game's";
    case VELKOR_REPLAY_NO_MORE_TURNS:
      return "the replay takes no more turns: it is ended or holds a whole "
             "run";
    case VELKOR_REPLAY_NOT_ENDED:
      return "the replay has no final state yet: end it first";
    case VELKOR_REPLAY_BUFFER_TOO_SMALL:
      return "the buffer is too small for the replay";
    default:
      return "unknown replay error code";
  }
}

// Null stands both for a step count out of range and for memory that ran out. The caller frees the
// replay with velkor_replay_destroy.
VELKOR_BATCH_API VelkorReplay* velkor_replay_create(uint32_t seed,
                                                    int32_t steps_per_turn) {
  if (!IsStepsPerTurn(steps_per_turn)) return nullptr;
  VelkorReplay* replay = NewReplay();
  if (replay == nullptr) return nullptr;
  replay->seed = seed;
  replay->steps_per_turn = steps_per_turn;
  // Cuts the text to kMaxEngineBytes characters and always ends it with a zero, so its length fits
  // the body's single length byte.
  std::snprintf(replay->engine, sizeof replay->engine, "%s",
                velkor_batch_engine());
  return replay;
}

VELKOR_BATCH_API void velkor_replay_destroy(VelkorReplay* replay) {
  delete replay;
}

VELKOR_BATCH_API int32_t velkor_replay_add_turn(VelkorReplay* replay,
                                                const float* controls) {
  if (replay == nullptr || controls == nullptr)
    return VELKOR_REPLAY_BAD_ARGUMENT;
  if (replay->ended || replay->turns == VELKOR_REPLAY_MAX_TURNS)
    return VELKOR_REPLAY_NO_MORE_TURNS;
  // Copied as bytes, so NaN payloads and signed zeros are kept. The count goes up only afterwards.
  std::memcpy(&replay->bits[int64_t(replay->turns) * kControls], controls,
              kControls * sizeof(float));
  ++replay->turns;
  return VELKOR_REPLAY_OK;
}

// Takes the final state from the batch's game, which should be the one that played the recorded
// turns: velkor_replay_play compares its own result with this digest and score.
VELKOR_BATCH_API int32_t velkor_replay_end(VelkorReplay* replay,
                                           const VelkorBatch* batch,
                                           int32_t game) {
  C_TELMARO* arena;
  C_NOISE* noise;
  if (replay == nullptr || !FindBatchGame(batch, game, arena, noise))
    return VELKOR_REPLAY_BAD_ARGUMENT;
  if (replay->ended) return VELKOR_REPLAY_NO_MORE_TURNS;
  replay->digest = StateDigest(*arena, *noise);
  replay->score_bits = BitsOf(arena->Total);
  replay->ended = true;
  return VELKOR_REPLAY_OK;
}

// Needs an ended replay. `*size` is set as soon as the compressed length is known, even when the
// buffer is too small, so a call with NULL and a capacity of 0 asks for the size. That call does
// the full compression too.
VELKOR_BATCH_API int32_t velkor_replay_encode(const VelkorReplay* replay,
                                              uint8_t* bytes, int64_t capacity,
                                              int64_t* size) {
  if (replay == nullptr || size == nullptr || capacity < 0 ||
      (bytes == nullptr && capacity > 0))
    return VELKOR_REPLAY_BAD_ARGUMENT;
  if (!replay->ended) return VELKOR_REPLAY_NOT_ENDED;
  int64_t others;
  const int64_t body_size = BodySize(*replay, &others);
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[body_size]);
  // The most that compress2 can need for this body; compress2 then replaces it with the length
  // really used.
  uLongf packed_size = compressBound(static_cast<uLong>(body_size));
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[packed_size]);
  if (body == nullptr || packed == nullptr) return VELKOR_REPLAY_NO_MEMORY;
  WriteBody(*replay, others, body.get());
  // Level 9, zlib's default window and memory: Python's zlib.compress(body,
  // 9) gives the same bytes with the same zlib.
  const int status = compress2(packed.get(), &packed_size, body.get(),
                               static_cast<uLong>(body_size), 9);
  if (status != Z_OK) return VELKOR_REPLAY_NO_MEMORY;
  *size = kHeaderBytes + static_cast<int64_t>(packed_size);
  // Nothing has been written to `bytes` yet, so a buffer that is too small is left untouched.
  if (capacity < *size) return VELKOR_REPLAY_BUFFER_TOO_SMALL;
  Writer out(bytes);
  out.Bytes(kMagic, sizeof kMagic);
  out.U32(VELKOR_REPLAY_VERSION);
  out.U32(static_cast<uint32_t>(body_size));
  out.Bytes(packed.get(), packed_size);
  return VELKOR_REPLAY_OK;
}

VELKOR_BATCH_API int32_t velkor_replay_save(const VelkorReplay* replay,
                                            const char* path) {
  if (replay == nullptr || path == nullptr) return VELKOR_REPLAY_BAD_ARGUMENT;
  int64_t size = 0;
  int32_t status = velkor_replay_encode(replay, nullptr, 0, &size);
  // With a capacity of 0 this is the answer when all goes well, since the header alone takes 16
  // bytes; any other status is a real error.
  if (status != VELKOR_REPLAY_BUFFER_TOO_SMALL) return status;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
  if (bytes == nullptr) return VELKOR_REPLAY_NO_MEMORY;
  status = velkor_replay_encode(replay, bytes.get(), size, &size);
  if (status != VELKOR_REPLAY_OK) return status;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return VELKOR_REPLAY_IO_ERROR;
  const bool written = std::fwrite(bytes.get(), 1, static_cast<size_t>(size),
                                   file) == static_cast<size_t>(size);
  // Closed whether or not the write succeeded. The result counts because buffered bytes may reach
  // the disk only now, and a full disk may show up only here.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? VELKOR_REPLAY_OK : VELKOR_REPLAY_IO_ERROR;
}

VELKOR_BATCH_API int32_t velkor_replay_decode(const uint8_t* bytes,
                                              int64_t size,
                                              VelkorReplay** replay) {
  if (replay == nullptr) return VELKOR_REPLAY_BAD_ARGUMENT;
  *replay = nullptr;
  if (size < 0 || (bytes == nullptr && size > 0))
    return VELKOR_REPLAY_BAD_ARGUMENT;
  // Answered here, so that Decode is never given the NULL pointer that an empty input may come
  // with.
  if (size == 0) return VELKOR_REPLAY_TRUNCATED;
  return Decode(bytes, size, replay);
}

VELKOR_BATCH_API int32_t velkor_replay_load(const char* path,
                                            VelkorReplay** replay) {
  if (replay == nullptr) return VELKOR_REPLAY_BAD_ARGUMENT;
  *replay = nullptr;
  if (path == nullptr) return VELKOR_REPLAY_BAD_ARGUMENT;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return VELKOR_REPLAY_IO_ERROR;
  // One byte beyond the longest replay: a longer file is refused unread.
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow)
                                       uint8_t[kMaxFileBytes + 1]);
  if (bytes == nullptr) {
    std::fclose(file);
    return VELKOR_REPLAY_NO_MEMORY;
  }
  // A file of kMaxFileBytes + 1 bytes or more gives a size above the limit, which Decode refuses
  // before it inflates anything.
  const size_t size =
      std::fread(bytes.get(), 1, static_cast<size_t>(kMaxFileBytes + 1), file);
  // A short read is normal at the end of the file; only ferror tells it from a failed one. It must
  // be asked before the file is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return VELKOR_REPLAY_IO_ERROR;
  return velkor_replay_decode(bytes.get(), static_cast<int64_t>(size), replay);
}

VELKOR_BATCH_API int32_t velkor_replay_play(const VelkorReplay* replay,
                                            VelkorBatch* batch, int32_t game,
                                            int32_t turns) {
  C_TELMARO* arena;
  C_NOISE* noise;
  // FindBatchGame comes after the NULL test and before the turn limits, and a failed check leaves
  // the game as it was. Of the negative turn counts only -1 is let through.
  if (replay == nullptr || !FindBatchGame(batch, game, arena, noise) ||
      turns < -1 || turns > replay->turns)
    return VELKOR_REPLAY_BAD_ARGUMENT;
  if (turns == -1) turns = replay->turns;
  // Lives until Play has returned, so the whole simulation and the comparison of its result run
  // inside it.
  DefaultX87Scope x87;
  return Play(*replay, *arena, *noise, turns);
}

// The getters from here on accept NULL. A turn count of -1 cannot come from a real replay, nor can
// 0 steps per turn, but a seed of 0 can.
VELKOR_BATCH_API int32_t velkor_replay_turns(const VelkorReplay* replay) {
  return replay == nullptr ? -1 : replay->turns;
}

VELKOR_BATCH_API uint32_t velkor_replay_seed(const VelkorReplay* replay) {
  return replay == nullptr ? 0 : replay->seed;
}

VELKOR_BATCH_API int32_t
velkor_replay_steps_per_turn(const VelkorReplay* replay) {
  return replay == nullptr ? 0 : replay->steps_per_turn;
}

// The text belongs to the replay and is gone once that is destroyed; a caller who needs it longer
// must copy it.
VELKOR_BATCH_API const char* velkor_replay_engine(const VelkorReplay* replay) {
  return replay == nullptr ? "" : replay->engine;
}

VELKOR_BATCH_API int32_t velkor_replay_controls(const VelkorReplay* replay,
                                                int32_t turn, float* controls) {
  if (replay == nullptr || controls == nullptr || turn < 0 ||
      turn >= replay->turns)
    return VELKOR_REPLAY_BAD_ARGUMENT;
  std::memcpy(controls, &replay->bits[int64_t(turn) * kControls],
              kControls * sizeof(float));
  return VELKOR_REPLAY_OK;
}

// Either output may be NULL where the caller does not want it. The score is copied as bits, just
// as velkor_replay_end or the file gave it.
VELKOR_BATCH_API int32_t velkor_replay_final(const VelkorReplay* replay,
                                             uint64_t* digest, float* score) {
  if (replay == nullptr) return VELKOR_REPLAY_BAD_ARGUMENT;
  if (!replay->ended) return VELKOR_REPLAY_NOT_ENDED;
  if (digest != nullptr) *digest = replay->digest;
  if (score != nullptr) std::memcpy(score, &replay->score_bits, sizeof *score);
  return VELKOR_REPLAY_OK;
}
