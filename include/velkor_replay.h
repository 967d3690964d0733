/* velkor_replay: a game's run kept as its inputs, part of velkor_batch.
 *
 * A replay holds the seed, the steps per turn and the twelve control values
 * of every turn, by their bits (NaN and out-of-range values included), and
 * ends with the digest and the score of the final state. Replaying it into a
 * game of any batch gives that run again, bit for bit. The file format is
 * described in docs/replay-format.md.
 *
 * Recording:
 *   VelkorReplay* replay = velkor_replay_create(seed, steps_per_turn);
 *   velkor_batch_reset(batch, game, seed);
 *   each turn: velkor_replay_add_turn(replay, controls + 12 * game);
 *              velkor_batch_steer, velkor_batch_step(steps_per_turn),
 *              velkor_batch_count_turn
 *   velkor_replay_end(replay, batch, game);
 *   velkor_replay_save(replay, "run.vkr");
 * Replaying:
 *   velkor_replay_load("run.vkr", &replay);
 *   velkor_replay_play(replay, batch, game, -1);   (VELKOR_REPLAY_OK: same)
 *
 * Functions that can fail return VELKOR_REPLAY_OK (0) or one of the negative
 * codes below, which velkor_replay_error_text names. Bad arguments (NULL
 * pointers, indexes out of range) give VELKOR_REPLAY_BAD_ARGUMENT and change
 * nothing. Calls on one replay must not overlap; distinct replays may be
 * used from distinct threads. */
#ifndef VELKOR_REPLAY_H
#define VELKOR_REPLAY_H

#include <stdint.h>

#include "velkor_batch.h"

typedef struct VelkorReplay VelkorReplay;

/* The newest format version this library reads and the one it writes. */
#define VELKOR_REPLAY_VERSION 1
/* A run is at most this many turns (it is over after the 3001st). */
#define VELKOR_REPLAY_MAX_TURNS 3001
/* At most this many steps per turn, so that any file replays in well under
 * a second. */
#define VELKOR_REPLAY_MAX_STEPS_PER_TURN 1000

#define VELKOR_REPLAY_OK 0
#define VELKOR_REPLAY_BAD_ARGUMENT (-1)
#define VELKOR_REPLAY_NO_MEMORY (-2)
#define VELKOR_REPLAY_IO_ERROR (-3)      /* errno tells more */
#define VELKOR_REPLAY_TRUNCATED (-4)     /* the data ends too soon */
#define VELKOR_REPLAY_WRONG_MAGIC (-5)   /* not a replay file */
#define VELKOR_REPLAY_NEWER_VERSION (-6) /* a format this library predates */
#define VELKOR_REPLAY_CORRUPT (-7) /* damaged, or holds impossible values */
#define VELKOR_REPLAY_DIGEST_MISMATCH (-8) /* the replayed state differs */
#define VELKOR_REPLAY_SCORE_MISMATCH (-9)  /* the replayed score differs */
#define VELKOR_REPLAY_NO_MORE_TURNS (-10)  /* 3001 turns held, or ended */
#define VELKOR_REPLAY_NOT_ENDED (-11)      /* no final state recorded yet */
#define VELKOR_REPLAY_BUFFER_TOO_SMALL (-12)

/* A sentence naming what the code means ("the data ends too soon: the file
 * is truncated"), never NULL; an unknown code has a text too. */
VELKOR_BATCH_API const char* velkor_replay_error_text(int32_t code);

/* An empty replay for a run started from `seed` (as velkor_batch_reset takes
 * it) with `steps_per_turn` steps (1..VELKOR_REPLAY_MAX_STEPS_PER_TURN) after
 * each turn's controls. NULL for a step count out of range or when memory
 * runs out. */
VELKOR_BATCH_API VelkorReplay* velkor_replay_create(uint32_t seed,
                                                    int32_t steps_per_turn);

/* Frees the replay; NULL is fine. */
VELKOR_BATCH_API void velkor_replay_destroy(VelkorReplay* replay);

/* Appends one turn: the 12 values passed to velkor_batch_steer for the game
 * (x, y, z of slot 1 first), kept by their bits. VELKOR_REPLAY_NO_MORE_TURNS
 * once the replay holds VELKOR_REPLAY_MAX_TURNS turns or has ended. */
VELKOR_BATCH_API int32_t velkor_replay_add_turn(VelkorReplay* replay,
                                                const float* controls);

/* Ends the recording: keeps the digest and the score of game `game` of
 * `batch` as it is now, after the last turn. */
VELKOR_BATCH_API int32_t velkor_replay_end(VelkorReplay* replay,
                                           const VelkorBatch* batch,
                                           int32_t game);

/* The ended replay as file bytes. `*size` becomes the number of bytes the
 * encoding takes; they are written to `bytes` if `capacity` holds them,
 * else VELKOR_REPLAY_BUFFER_TOO_SMALL (so a call with capacity 0 and NULL
 * bytes asks for the size). VELKOR_REPLAY_NOT_ENDED before
 * velkor_replay_end. */
VELKOR_BATCH_API int32_t velkor_replay_encode(const VelkorReplay* replay,
                                              uint8_t* bytes, int64_t capacity,
                                              int64_t* size);

/* Writes the ended replay to the file `path` (replacing it). */
VELKOR_BATCH_API int32_t velkor_replay_save(const VelkorReplay* replay,
                                            const char* path);

/* Reads `size` bytes of a replay file into a new replay, *replay (NULL on
 * failure): VELKOR_REPLAY_TRUNCATED, _WRONG_MAGIC, _NEWER_VERSION or
 * _CORRUPT for data that is no replay this library reads. */
VELKOR_BATCH_API int32_t velkor_replay_decode(const uint8_t* bytes,
                                              int64_t size,
                                              VelkorReplay** replay);

/* velkor_replay_decode of the file `path`; VELKOR_REPLAY_IO_ERROR where it
 * cannot be read. */
VELKOR_BATCH_API int32_t velkor_replay_load(const char* path,
                                            VelkorReplay** replay);

/* Game `game` of `batch` starts afresh from the replay's seed and plays its
 * first `turns` turns (-1: all of them), each as the recording did: steer,
 * steps per turn, count the turn. After all the turns of an ended replay
 * the game's digest and score are checked against the replay's
 * (VELKOR_REPLAY_DIGEST_MISMATCH, _SCORE_MISMATCH); the game is left as the
 * replay made it either way. */
VELKOR_BATCH_API int32_t velkor_replay_play(const VelkorReplay* replay,
                                            VelkorBatch* batch, int32_t game,
                                            int32_t turns);

/* The turns held, or -1 for NULL. */
VELKOR_BATCH_API int32_t velkor_replay_turns(const VelkorReplay* replay);

/* The seed and the steps per turn (0 for NULL). */
VELKOR_BATCH_API uint32_t velkor_replay_seed(const VelkorReplay* replay);
VELKOR_BATCH_API int32_t
velkor_replay_steps_per_turn(const VelkorReplay* replay);

/* The engine that wrote the replay, as velkor_batch_engine named it ("" for
 * NULL). Lives as long as the replay. */
VELKOR_BATCH_API const char* velkor_replay_engine(const VelkorReplay* replay);

/* Turn `turn`'s 12 control values, bit for bit, into `controls`. */
VELKOR_BATCH_API int32_t velkor_replay_controls(const VelkorReplay* replay,
                                                int32_t turn, float* controls);

/* The final state's digest and score (either pointer may be NULL);
 * VELKOR_REPLAY_NOT_ENDED before velkor_replay_end. */
VELKOR_BATCH_API int32_t velkor_replay_final(const VelkorReplay* replay,
                                             uint64_t* digest, float* score);

#endif /* VELKOR_REPLAY_H */
