/* velkor_batch: many games of velkor_dll in one process, stepped together.
 *
 * Each game is a run of the module as a fresh load gives it: for any sequence
 * of calls, game i equals a process that loads velkor_dll and makes the same
 * calls (M_BEGIN, then per turn M_UPR x 4, M_HOD x k, M_OTRIS(2)), bit for
 * bit, whatever the number of threads and games. The engine computes under
 * the x87's default control word (64-bit precision, to nearest, exceptions
 * masked) in every thread; on the calling thread it is set for the duration
 * of a call and the caller's x87 environment is put back before it returns.
 *
 * Calls on one batch must not overlap. Bad arguments (a NULL batch, a game
 * index out of range, a negative step count) make a call do nothing.
 * No window is opened and no display is needed. */
#ifndef VELKOR_BATCH_H
#define VELKOR_BATCH_H

#include <stdint.h>

#ifdef __cplusplus
#define VELKOR_BATCH_EXTERN_C extern "C"
#else
#define VELKOR_BATCH_EXTERN_C
#endif
/* velkor_batch_EXPORTS: CMake's mark of the library's own sources. */
#if defined(_WIN32) && defined(velkor_batch_EXPORTS)
#define VELKOR_BATCH_API VELKOR_BATCH_EXTERN_C __declspec(dllexport)
#elif defined(_WIN32)
#define VELKOR_BATCH_API VELKOR_BATCH_EXTERN_C __declspec(dllimport)
#elif defined(velkor_batch_EXPORTS)
#define VELKOR_BATCH_API \
  VELKOR_BATCH_EXTERN_C __attribute__((visibility("default")))
#else
#define VELKOR_BATCH_API VELKOR_BATCH_EXTERN_C
#endif

typedef struct VelkorBatch VelkorBatch;

/* Values per game in velkor_batch_observe: for slot s (1..4) x, y, z, vx,
 * vy, vz from 6 (s - 1), then the turn at 24 and the score at 25. */
#define VELKOR_BATCH_OBSERVATION 26
/* Values per game in velkor_batch_steer: 4 slots x (x, y, z). */
#define VELKOR_BATCH_CONTROLS 12
/* The picture of velkor_batch_render: 800 x 800 pixels, R G B. */
#define VELKOR_BATCH_PICTURE_SIDE 800

/* `games` games (>= 1), each as a module just loaded on which M_BEGIN was
 * called: drones landed on their circle, turn 0, score 0, noise seed 0.
 * `threads`: threads for stepping, the calling thread counted; 0 gives one
 * per processor this process may run on (its CPU affinity, as taskset or a
 * cpuset sets it; the calling thread's, which the workers inherit), 1 the
 * calling thread alone. A count is capped at those processors and at the
 * number of games, beyond which threads would only wait for each other;
 * fewer start where the system refuses threads. NULL for games < 1,
 * threads < 0 or when memory runs out. */
VELKOR_BATCH_API VelkorBatch* velkor_batch_create(int32_t games,
                                                  int32_t threads);

/* Stops the worker threads and frees the batch; NULL is fine. */
VELKOR_BATCH_API void velkor_batch_destroy(VelkorBatch* batch);

/* Game `game` (every game for -1) starts afresh, as a new load and M_BEGIN;
 * `seed` is the noise generator's starting value, and 0 gives the module's
 * own run. */
VELKOR_BATCH_API void velkor_batch_reset(VelkorBatch* batch, int32_t game,
                                         uint32_t seed);

/* games x 4 slots x (x, y, z) control values, each taken by the rule of
 * M_UPR: a value in 0..255 is rounded to an integer, ties to even; one
 * outside that range, or NaN, leaves that control as it was. */
VELKOR_BATCH_API void velkor_batch_steer(VelkorBatch* batch,
                                         const float* controls);

/* Every game does `steps` times what M_HOD does (nothing once its run is
 * over). Each game is stepped by one thread from start to end. */
VELKOR_BATCH_API void velkor_batch_step(VelkorBatch* batch, int32_t steps);

/* Every game does what M_OTRIS(2) does: counts a turn; after 3000 turns the
 * run is over, the turn is -1 and the game stands still until it is reset. */
VELKOR_BATCH_API void velkor_batch_count_turn(VelkorBatch* batch);

/* games x VELKOR_BATCH_OBSERVATION singles (see above), the values M_GET,
 * M_GET_SKOR, M_GET_HOD and M_GET_SCORE give. */
VELKOR_BATCH_API void velkor_batch_observe(const VelkorBatch* batch,
                                           float* out);

/* games x 4 flight states (0 flying, 1 falling, 2 landed) into `states` and
 * games x 4 points of each drone (the score is their sum, formed in slot
 * order) into `points`; either may be NULL. */
VELKOR_BATCH_API void velkor_batch_drones(const VelkorBatch* batch,
                                          int32_t* states, float* points);

/* Draws game `game`'s picture as M_OTRIS(1) would draw it into the window,
 * score box and its text included, into 800 x 800 x 3 bytes, rows top to
 * bottom, R G B. Counts no turn. 0, or -1 for a bad game index, a NULL
 * `rgb`, or where the font for the text cannot be opened (none installed,
 * or memory ran out) or a glyph went without memory; then nothing is
 * written. The font is matched at the first render, in a short-lived child
 * process (fork), so that fontconfig running out of memory cannot crash or
 * hang the caller; it is given 10 s. A font not found is looked for again
 * at the next render. */
VELKOR_BATCH_API int32_t velkor_batch_render(VelkorBatch* batch, int32_t game,
                                             uint8_t* rgb);

/* A game's whole state (arena, drones, their controls, noise generator and
 * turn) as velkor_batch_state_size(batch) bytes, the same on every processor
 * (little-endian), with a version and a digest of their own; 0 for NULL. */
VELKOR_BATCH_API int32_t velkor_batch_state_size(const VelkorBatch* batch);

/* Writes game `game`'s state into `bytes` (velkor_batch_state_size bytes).
 * 0, or -1 for a bad game index or a NULL `bytes`. */
VELKOR_BATCH_API int32_t velkor_batch_save_state(const VelkorBatch* batch,
                                                 int32_t game, uint8_t* bytes);

/* Game `game` becomes the state in `bytes` (velkor_batch_state_size bytes
 * from velkor_batch_save_state, of this or any batch): it goes on exactly as
 * the saved game would have. 0, or -1 for a bad game index, a NULL `bytes`,
 * or bytes that are no state of this version (wrong magic, version or
 * length, a digest that does not match, a value no game can hold); then the
 * game is left as it was. */
VELKOR_BATCH_API int32_t velkor_batch_load_state(VelkorBatch* batch,
                                                 int32_t game,
                                                 const uint8_t* bytes);

/* games x VELKOR_BATCH_CONTROLS control values (0..255, whole numbers) that
 * the autopilot gives each game from its drones' positions and velocities,
 * as the autopilot example reads them: steered with velkor_batch_steer before
 * every step, they fly the example's run exactly. The pilot keeps no state
 * between calls. Nothing is written for a NULL batch or `controls`. */
VELKOR_BATCH_API void velkor_batch_pilot(const VelkorBatch* batch,
                                         float* controls);

/* The same pilot over observations instead of a batch's games: `games` x
 * VELKOR_BATCH_OBSERVATION values as velkor_batch_observe gives them (the
 * turn and the score are not read) in, games x VELKOR_BATCH_CONTROLS control
 * values out. Nothing is written for games < 1 or a NULL pointer. */
VELKOR_BATCH_API void velkor_batch_pilot_of(const float* observations,
                                            int32_t games, float* controls);

/* The number of games, or 0 for NULL. */
VELKOR_BATCH_API int32_t velkor_batch_games(const VelkorBatch* batch);

/* The number of threads that step, the calling thread counted, or 0 for
 * NULL: what velkor_batch_create started, and 1 in a forked child, where the
 * calling thread steps alone. */
VELKOR_BATCH_API int32_t velkor_batch_threads(const VelkorBatch* batch);

/* FNV-1a (64 bits) over every field of game `game`'s state (arena, drones,
 * their controls, noise generator, turn), each little-endian in a fixed
 * order: the same state gives the same digest on every processor. The
 * digest replay files end with (docs/replay-format.md). 0, or -1 for a bad
 * game index or a NULL `digest`. */
VELKOR_BATCH_API int32_t velkor_batch_digest(const VelkorBatch* batch,
                                             int32_t game, uint64_t* digest);

/* The engine's name, its processor and its extended arithmetic ("velkor_batch
 * x86_64 x87", "velkor_batch wasm32 portable"), as replay files record it. */
VELKOR_BATCH_API const char* velkor_batch_engine(void);

/* Values per game of a learner's observation in velkor_batch_play_turn: the
 * VELKOR_BATCH_OBSERVATION values, then the four drones' flight states. */
#define VELKOR_BATCH_TURN_OBSERVATION 30

/* One turn of every game as a learner's environment takes it, for
 * velkor_batch_play_turn: what goes in, and where what comes out goes. Each
 * array holds one value (or row) per game; an output left NULL is not
 * written. */
typedef struct VelkorBatchTurn {
  int32_t games; /* the batch's games: the arrays' length */
  int32_t steps; /* simulation steps per turn, >= 1 */
  /* games x VELKOR_BATCH_CONTROLS control values, as velkor_batch_steer
   * takes them. */
  const float* controls;
  /* In: nonzero for a game that starts afresh with its noise seed from
   * `seeds` (as velkor_batch_reset) instead of playing the turn. Out: 1 for
   * a game whose episode ended in the turn (terminated or truncated), else
   * 0. NULL: no game starts afresh. */
  uint8_t* restart;
  const uint32_t* seeds; /* read where `restart` is nonzero */
  /* Turns played since each game's start: counted up by a turn, 0 after a
   * start afresh. NULL: no step limit, nothing truncated. */
  int64_t* elapsed;
  int64_t limit; /* a game is truncated once `elapsed` reaches it */
  /* Out: games x VELKOR_BATCH_TURN_OBSERVATION, after the turn. */
  float* observations;
  /* Out: the score after the turn minus the score before it, each widened
   * to double and subtracted in double; 0 for a game that started afresh. */
  double* rewards;
  uint8_t* terminated; /* out: 1 where the run is over (turn -1) */
  uint8_t* truncated;  /* out: 1 where `elapsed` reached `limit` */
  int32_t* states;     /* out: games x 4, as velkor_batch_drones */
  float* points;       /* out: games x 4, as velkor_batch_drones */
} VelkorBatchTurn;

/* One turn of every game in one pass over the games: each game is steered,
 * makes its steps, counts its turn (velkor_batch_steer, velkor_batch_step,
 * velkor_batch_count_turn, bit for bit) and is read, while its state is in
 * the processor's cache; or it starts afresh, as `restart` says. The number
 * of games whose episode ended, or -1 for a NULL batch, `turn` or `controls`,
 * `games` other than the batch's, `steps` < 1, or `restart` without `seeds`;
 * then nothing is done or written. */
VELKOR_BATCH_API int32_t velkor_batch_play_turn(VelkorBatch* batch,
                                                const VelkorBatchTurn* turn);

/* Game i starts afresh with the noise seed seeds[i], as velkor_batch_reset
 * starts it, wherever mask[i] is nonzero (every game for a NULL mask). 0, or
 * -1 for a NULL batch or `seeds` (nothing done). */
VELKOR_BATCH_API int32_t velkor_batch_restart(VelkorBatch* batch,
                                              const uint8_t* mask,
                                              const uint32_t* seeds);

#endif /* VELKOR_BATCH_H */
