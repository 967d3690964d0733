// The batch engine's C API: many games, each an arena with its own noise
// generator, stepped together by a pool of threads. Every call sets the x87's
// default control word on the calling thread for its duration, so a game
// gives the module's own results under default settings, whoever calls.
#include "velkor_batch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "batch/game_access.h"
#include "batch/game_state.h"
#include "batch/state_digest.h"
#if !defined(VELKOR_SINGLE_THREADED)
#include "batch/usable_cpus.h"
#endif
#if !defined(VELKOR_BAKED_GLYPHS)
#include "batch/font_match.h"
#endif
#include "batch/worker_pool.h"
#include "batch/x87_default.h"
#include "display/canvas.h"
#include "display/color.h"
#include "display/framebuffer.h"
#include "display/glyph_font.h"
#include "display/picture.h"
#include "pilot.h"
#include "simulation/arena.h"
#include "simulation/control_rounding.h"
#include "simulation/noise.h"

namespace {

// One game: what a loaded module holds of a run.
struct BatchGame {
  C_TELMARO Arena;
  C_NOISE Noise;
};

// Games per chunk of work in each kind of call: a few microseconds each, so
// that a chunk is worth handing out and a call ends soon after its last one.
// The pool splits a thread's share finer where it would otherwise have only a
// few chunks to give away.
constexpr int32_t kGamesPerStepChunk = 32;     // a step, some 85 ns a game
constexpr int32_t kGamesPerSteerChunk = 256;   // in vectors, some 6 ns a game
constexpr int32_t kGamesPerCopyChunk = 256;    // an observation, ~10 ns
constexpr int32_t kGamesPerCountChunk = 1024;  // a turn counted, ~3 ns

// The window's picture off-screen: its own framebuffer and font, made at
// the first render.
struct BatchPicture {
  Framebuffer Frame;
  GlyphFont Font;
  TCanvas Canvas{Frame, &Font, GetSystemColor(SystemColor::WindowText)};
  // The same font opened once more, which paints the picture again whenever
  // Font made a glyph for it: where an allocation fails, FreeType may go on
  // and make the glyph otherwise (unhinted) without a word, and a failure
  // that comes and goes hits one of the two at most.
  Framebuffer CheckFrame;
  GlyphFont CheckFont;
  TCanvas CheckCanvas{CheckFrame, &CheckFont,
                      GetSystemColor(SystemColor::WindowText)};
};

}  // namespace

struct VelkorBatch {
  int32_t games = 0;
  std::unique_ptr<BatchGame[]> game;
  BatchGame fresh;  // a game as M_BEGIN leaves it, copied by resets
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<BatchPicture> picture;
};

namespace {

// Runs body(first, last) for the games first..last-1 of every chunk of up
// to games_per_chunk games that the pool's threads take in turn. Each game
// stays on one thread for a whole call, and on the same one from call to
// call (its share) unless another thread takes over what its thread has not
// begun.
template <class Body>
void ForEachChunkOfGames(const VelkorBatch& batch, int32_t games_per_chunk,
                         const Body& body) {
  const WorkerPool::Task task = [](void* context, int first, int last) {
    (*static_cast<const Body*>(context))(first, last);
  };
  batch.pool->Run(task, const_cast<Body*>(&body), batch.games, games_per_chunk);
}

// The same, body(game) for each game of a chunk.
template <class Body>
void ForEachGame(const VelkorBatch& batch, int32_t games_per_chunk,
                 const Body& body) {
  ForEachChunkOfGames(batch, games_per_chunk,
                      [&body](int32_t first, int32_t last) {
                        for (int32_t i = first; i < last; ++i) body(i);
                      });
}

bool IsGame(const VelkorBatch* batch, int32_t game) {
  return batch != nullptr && game >= 0 && game < batch->games;
}

// The calls' bodies, kept out of line so that the x87 register stack is
// empty where the callers below switch the control word.
__attribute__((noinline)) VelkorBatch* Create(int32_t games, int32_t threads) {
  std::unique_ptr<VelkorBatch> batch(new (std::nothrow) VelkorBatch);
  if (batch == nullptr) return nullptr;
  batch->games = games;
  batch->game.reset(new (std::nothrow) BatchGame[static_cast<size_t>(games)]);
  if (batch->game == nullptr) return nullptr;
  // The starting circle is worked out once, under the default settings.
  batch->fresh = BatchGame();
  for (int32_t i = 0; i < games; ++i) batch->game[i] = batch->fresh;
#if defined(VELKOR_SINGLE_THREADED)
  threads = 1;
#else
  // Threads beyond the processors this process may run on, or beyond the
  // games, could only wait for one another.
  const int32_t usable = UsableCpus();
  if (threads == 0 || threads > usable) threads = usable;
#endif
  if (threads > games) threads = games;
  batch->pool.reset(new (std::nothrow) WorkerPool(threads));
  if (batch->pool == nullptr) return nullptr;
  return batch.release();
}

__attribute__((noinline)) void Step(VelkorBatch& batch, int32_t steps) {
  BatchGame* const games = batch.game.get();
  // Chunks of about the same work whatever the steps per call.
  const int32_t per_chunk = std::max(1, kGamesPerStepChunk / steps);
  ForEachGame(batch, per_chunk, [games, steps](int32_t i) {
    BatchGame& g = games[i];
    if (g.Arena.Turn < 0) return;  // the run is over: every step does nothing
    for (int32_t s = 0; s < steps; ++s) g.Arena.Step(g.Noise);
  });
}

// Games whose controls are taken together: their kept controls are copied
// out, taken in vectors (TakeControls: no branch on the values, which
// learners send at random) and copied back.
constexpr int32_t kGamesPerControlBlock = 64;

// Takes the controls of games first..last-1, a block at a time.
void SteerGames(BatchGame* games, const float* controls, int32_t first,
                int32_t last) {
  int32_t kept[kGamesPerControlBlock * VELKOR_BATCH_CONTROLS];
  for (int32_t block = first; block < last; block += kGamesPerControlBlock) {
    const int32_t end = std::min(block + kGamesPerControlBlock, last);
    int32_t* k = kept;
    for (int32_t i = block; i < end; ++i) {
      for (const C_VELKOR& craft : games[i].Arena.Craft) {
        k[0] = craft.CtrlX, k[1] = craft.CtrlY, k[2] = craft.CtrlZ;
        k += 3;
      }
    }
    TakeControls(controls + size_t(block) * VELKOR_BATCH_CONTROLS, kept,
                 size_t(end - block) * VELKOR_BATCH_CONTROLS);
    k = kept;
    for (int32_t i = block; i < end; ++i) {
      for (C_VELKOR& craft : games[i].Arena.Craft) {
        craft.CtrlX = k[0], craft.CtrlY = k[1], craft.CtrlZ = k[2];
        k += 3;
      }
    }
  }
}

__attribute__((noinline)) void Steer(VelkorBatch& batch,
                                     const float* controls) {
  BatchGame* const games = batch.game.get();
  ForEachChunkOfGames(batch, kGamesPerSteerChunk,
                      [games, controls](int32_t first, int32_t last) {
                        SteerGames(games, controls, first, last);
                      });
}

__attribute__((noinline)) void Observe(const VelkorBatch& batch, float* out) {
  const BatchGame* const games = batch.game.get();
  ForEachGame(batch, kGamesPerCopyChunk, [games, out](int32_t i) {
    const C_TELMARO& arena = games[i].Arena;
    float* o = out + static_cast<size_t>(i) * VELKOR_BATCH_OBSERVATION;
    for (const C_VELKOR& craft : arena.Craft) {
      o[0] = craft.X, o[1] = craft.Y, o[2] = craft.Z;
      o[3] = craft.VX, o[4] = craft.VY, o[5] = craft.VZ;
      o += 6;
    }
    o[0] = static_cast<float>(arena.Turn);
    o[1] = arena.Total;
  });
}

#if defined(VELKOR_BAKED_GLYPHS)
// The picture's glyphs are baked into the library: nothing to match, and
// nothing that memory running out could leave half made.
bool OpenPictureFonts(BatchPicture& picture) {
  return picture.Font.Open(kPictureFontFamily, kPictureFontPixels) &&
         picture.CheckFont.Open(kPictureFontFamily, kPictureFontPixels);
}
#else
// The picture's font, matched in child processes (batch/font_match.h) and
// opened here, twice.
bool OpenPictureFonts(BatchPicture& picture) {
  try {
    std::string file;
    int index = 0;
    return MatchFontInChild(kPictureFontFamily, &file, &index) &&
           picture.Font.OpenFile(file.c_str(), index, kPictureFontPixels) &&
           picture.CheckFont.OpenFile(file.c_str(), index, kPictureFontPixels);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
#endif

// Whether the picture of `arena` in picture.Frame came out whole.
bool PaintChecked(BatchPicture& picture, const C_TELMARO& arena) {
  const uint64_t made = picture.Font.GlyphsMade();
  const uint64_t without_memory = picture.Font.GlyphsWithoutMemory();
  PaintFourViewPicture(picture.Canvas, arena, true);
  if (picture.Font.GlyphsWithoutMemory() != without_memory) return false;
  if (picture.Font.GlyphsMade() == made) return true;
  PaintFourViewPicture(picture.CheckCanvas, arena, true);
  return picture.CheckFont.GlyphsWithoutMemory() == 0 &&
         picture.CheckFont.GlyphsMade() == picture.Font.GlyphsMade() &&
         std::memcmp(picture.Frame.pixels, picture.CheckFrame.pixels,
                     sizeof picture.Frame.pixels) == 0;
}

// The pilot's controls of one game's four drones, 6 values each from `drone`.
void PilotGame(const float* drone, float* controls) {
  for (int32_t slot = 1; slot <= kSlotCount; ++slot) {
    const DroneState state{drone[0], drone[1], drone[2],
                           drone[3], drone[4], drone[5]};
    const Controls c = EdgeStepControls(slot, state);
    controls[0] = static_cast<float>(c.x);
    controls[1] = static_cast<float>(c.y);
    controls[2] = static_cast<float>(c.z);
    drone += 6;
    controls += 3;
  }
}

void Pilot(const VelkorBatch& batch, float* controls) {
  const BatchGame* const games = batch.game.get();
  ForEachGame(batch, kGamesPerStepChunk, [games, controls](int32_t i) {
    float drones[kSlotCount * 6];
    float* d = drones;
    for (const C_VELKOR& craft : games[i].Arena.Craft) {
      d[0] = craft.X, d[1] = craft.Y, d[2] = craft.Z;
      d[3] = craft.VX, d[4] = craft.VY, d[5] = craft.VZ;
      d += 6;
    }
    PilotGame(drones,
              controls + static_cast<size_t>(i) * VELKOR_BATCH_CONTROLS);
  });
}

__attribute__((noinline)) int32_t Render(VelkorBatch& batch, int32_t game,
                                         uint8_t* rgb) {
  if (batch.picture == nullptr) {
    batch.picture.reset(new (std::nothrow) BatchPicture);
    if (batch.picture == nullptr) return -1;
  }
  BatchPicture& picture = *batch.picture;
  // Without its font, or where a glyph went without memory, there is no
  // picture, and the next render starts again with a picture made anew:
  // the fonts' own state may be what memory was missing for.
  if ((!picture.Font.IsOpen() && !OpenPictureFonts(picture)) ||
      !PaintChecked(picture, batch.game[game].Arena)) {
    batch.picture.reset();
    return -1;
  }
  for (const uint32_t pixel : picture.Frame.pixels) {
    rgb[0] = static_cast<uint8_t>(pixel >> 16);
    rgb[1] = static_cast<uint8_t>(pixel >> 8);
    rgb[2] = static_cast<uint8_t>(pixel);
    rgb += 3;
  }
  return 0;
}

// A learner's turn of every game in one pass (velkor_batch_play_turn): each
// chunk of games is steered, stepped, counted and read by one thread while
// it is in the cache, rather than in four passes over every game.
__attribute__((noinline)) int32_t PlayTurn(VelkorBatch& batch,
                                           const VelkorBatchTurn& turn) {
  BatchGame* const games = batch.game.get();
  const BatchGame& fresh = batch.fresh;
  std::atomic<int32_t> ended{0};
  // A step's chunks: few enough games that they stay in the first-level
  // cache from the steer to the reads.
  ForEachChunkOfGames(
      batch, kGamesPerStepChunk, [&](int32_t first, int32_t last) {
        // The turn's fields as locals, which no store through its arrays can
        // change: the compiler keeps them in registers.
        const VelkorBatchTurn t = turn;
        float before[kGamesPerStepChunk];
        bool restarted[kGamesPerStepChunk];
        // A game that starts afresh is steered too, and then replaced whole.
        SteerGames(games, t.controls, first, last);
        for (int32_t i = first; i < last; ++i) {
          BatchGame& g = games[i];
          restarted[i - first] = t.restart != nullptr && t.restart[i] != 0;
          if (restarted[i - first]) {
            g = fresh;
            g.Noise.NoiseSeed = t.seeds[i];
            continue;
          }
          before[i - first] = g.Arena.Total;
        }
        for (int32_t i = first; i < last; ++i) {
          BatchGame& g = games[i];
          if (restarted[i - first] || g.Arena.Turn < 0) continue;
          for (int32_t s = 0; s < t.steps; ++s) g.Arena.Step(g.Noise);
        }
        int32_t chunk_ended = 0;
        for (int32_t i = first; i < last; ++i) {
          const size_t at = static_cast<size_t>(i);
          C_TELMARO& arena = games[i].Arena;
          double reward = 0;
          bool over = false, cut = false;
          if (restarted[i - first]) {
            if (t.elapsed != nullptr) t.elapsed[i] = 0;
          } else {
            arena.DrawMode = kCountOnly;
            arena.AdvanceTurn();
            // As NumPy forms it from the two scores read as float32.
            reward = static_cast<double>(arena.Total) -
                     static_cast<double>(before[i - first]);
            over = arena.Turn < 0;
            if (t.elapsed != nullptr) cut = ++t.elapsed[i] >= t.limit;
          }
          const C_VELKOR* const craft = arena.Craft;
          if (t.observations != nullptr) {
            float* o = t.observations + at * VELKOR_BATCH_TURN_OBSERVATION;
            for (int32_t s = 0; s < kSlotCount; ++s, o += 6) {
              o[0] = craft[s].X, o[1] = craft[s].Y, o[2] = craft[s].Z;
              o[3] = craft[s].VX, o[4] = craft[s].VY, o[5] = craft[s].VZ;
            }
            o[0] = static_cast<float>(arena.Turn);
            o[1] = arena.Total;
            for (int32_t s = 0; s < kSlotCount; ++s) {
              o[2 + s] = static_cast<float>(craft[s].State);
            }
          }
          if (t.states != nullptr) {
            int32_t* states = t.states + at * kSlotCount;
            for (int32_t s = 0; s < kSlotCount; ++s) states[s] = craft[s].State;
          }
          if (t.points != nullptr) {
            float* points = t.points + at * kSlotCount;
            for (int32_t s = 0; s < kSlotCount; ++s)
              points[s] = craft[s].Points;
          }
          if (t.rewards != nullptr) t.rewards[i] = reward;
          if (t.terminated != nullptr) t.terminated[i] = over;
          if (t.truncated != nullptr) t.truncated[i] = cut;
          if (t.restart != nullptr) t.restart[i] = over || cut;
          chunk_ended += over || cut;
        }
        if (chunk_ended)
          ended.fetch_add(chunk_ended, std::memory_order_relaxed);
      });
  return ended.load(std::memory_order_relaxed);
}

}  // namespace

VELKOR_BATCH_API VelkorBatch* velkor_batch_create(int32_t games,
                                                  int32_t threads) {
  if (games < 1 || threads < 0) return nullptr;
  DefaultX87Scope x87;
  return Create(games, threads);
}

VELKOR_BATCH_API void velkor_batch_destroy(VelkorBatch* batch) {
  if (batch == nullptr) return;
  // A forked child's copy of the pool stays as it is: what it holds belongs
  // to the parent's threads.
  if (batch->pool->Inherited()) (void)batch->pool.release();
  delete batch;
}

VELKOR_BATCH_API void velkor_batch_reset(VelkorBatch* batch, int32_t game,
                                         uint32_t seed) {
  if (batch == nullptr || (game != -1 && !IsGame(batch, game))) return;
  BatchGame fresh = batch->fresh;
  fresh.Noise.NoiseSeed = seed;
  if (game != -1) {
    batch->game[game] = fresh;
    return;
  }
  for (int32_t i = 0; i < batch->games; ++i) batch->game[i] = fresh;
}

VELKOR_BATCH_API void velkor_batch_steer(VelkorBatch* batch,
                                         const float* controls) {
  if (batch == nullptr || controls == nullptr) return;
  DefaultX87Scope x87;
  Steer(*batch, controls);
}

VELKOR_BATCH_API void velkor_batch_step(VelkorBatch* batch, int32_t steps) {
  if (batch == nullptr || steps <= 0) return;
  DefaultX87Scope x87;
  Step(*batch, steps);
}

VELKOR_BATCH_API void velkor_batch_count_turn(VelkorBatch* batch) {
  if (batch == nullptr) return;
  // On the threads that step the same games: counting on the calling thread
  // alone would pull every game into its cache, and the next step back out.
  BatchGame* const games = batch->game.get();
  ForEachGame(*batch, kGamesPerCountChunk, [games](int32_t i) {
    C_TELMARO& arena = games[i].Arena;
    arena.DrawMode = kCountOnly;
    arena.AdvanceTurn();
  });
}

VELKOR_BATCH_API void velkor_batch_observe(const VelkorBatch* batch,
                                           float* out) {
  if (batch == nullptr || out == nullptr) return;
  DefaultX87Scope x87;
  Observe(*batch, out);
}

VELKOR_BATCH_API void velkor_batch_drones(const VelkorBatch* batch,
                                          int32_t* states, float* points) {
  if (batch == nullptr) return;
  for (int32_t i = 0; i < batch->games; ++i) {
    const C_TELMARO& arena = batch->game[i].Arena;
    for (int32_t s = 0; s < kSlotCount; ++s) {
      const size_t at = static_cast<size_t>(i) * kSlotCount + s;
      if (states != nullptr) states[at] = arena.Craft[s].State;
      if (points != nullptr) points[at] = arena.Craft[s].Points;
    }
  }
}

VELKOR_BATCH_API int32_t velkor_batch_render(VelkorBatch* batch, int32_t game,
                                             uint8_t* rgb) {
  if (!IsGame(batch, game) || rgb == nullptr) return -1;
  DefaultX87Scope x87;
  return Render(*batch, game, rgb);
}

VELKOR_BATCH_API void velkor_batch_pilot(const VelkorBatch* batch,
                                         float* controls) {
  if (batch == nullptr || controls == nullptr) return;
  Pilot(*batch, controls);
}

VELKOR_BATCH_API void velkor_batch_pilot_of(const float* observations,
                                            int32_t games, float* controls) {
  if (observations == nullptr || controls == nullptr || games < 1) return;
  for (int32_t i = 0; i < games; ++i) {
    PilotGame(observations + static_cast<size_t>(i) * VELKOR_BATCH_OBSERVATION,
              controls + static_cast<size_t>(i) * VELKOR_BATCH_CONTROLS);
  }
}

VELKOR_BATCH_API int32_t velkor_batch_games(const VelkorBatch* batch) {
  return batch == nullptr ? 0 : batch->games;
}

VELKOR_BATCH_API int32_t velkor_batch_threads(const VelkorBatch* batch) {
  return batch == nullptr ? 0 : batch->pool->Threads();
}

VELKOR_BATCH_API int32_t velkor_batch_state_size(const VelkorBatch* batch) {
  return batch == nullptr ? 0 : kGameStateBytes;
}

VELKOR_BATCH_API int32_t velkor_batch_save_state(const VelkorBatch* batch,
                                                 int32_t game, uint8_t* bytes) {
  if (!IsGame(batch, game) || bytes == nullptr) return -1;
  const BatchGame& g = batch->game[game];
  SaveGameState(g.Arena, g.Noise, bytes);
  return 0;
}

VELKOR_BATCH_API int32_t velkor_batch_load_state(VelkorBatch* batch,
                                                 int32_t game,
                                                 const uint8_t* bytes) {
  if (!IsGame(batch, game) || bytes == nullptr) return -1;
  BatchGame& g = batch->game[game];
  return LoadGameState(bytes, g.Arena, g.Noise) ? 0 : -1;
}

bool FindBatchGame(const VelkorBatch* batch, int32_t game, C_TELMARO*& arena,
                   C_NOISE*& noise) {
  if (!IsGame(batch, game)) return false;
  arena = &batch->game[game].Arena;
  noise = &batch->game[game].Noise;
  return true;
}

VELKOR_BATCH_API int32_t velkor_batch_digest(const VelkorBatch* batch,
                                             int32_t game, uint64_t* digest) {
  if (!IsGame(batch, game) || digest == nullptr) return -1;
  const BatchGame& g = batch->game[game];
  *digest = StateDigest(g.Arena, g.Noise);
  return 0;
}

#if defined(__x86_64__)
#define VELKOR_BATCH_PROCESSOR "x86_64"
#elif defined(__i386__)
#define VELKOR_BATCH_PROCESSOR "i386"
#elif defined(__aarch64__)
#define VELKOR_BATCH_PROCESSOR "aarch64"
#elif defined(__s390x__)
#define VELKOR_BATCH_PROCESSOR "s390x"
#elif defined(__wasm__)
#define VELKOR_BATCH_PROCESSOR "wasm32"
#else
#define VELKOR_BATCH_PROCESSOR "other"
#endif
#if VELKOR_PORTABLE_ARITHMETIC
#define VELKOR_BATCH_ARITHMETIC "portable"
#else
#define VELKOR_BATCH_ARITHMETIC "x87"
#endif

VELKOR_BATCH_API const char* velkor_batch_engine(void) {
  return "velkor_batch " VELKOR_BATCH_PROCESSOR " " VELKOR_BATCH_ARITHMETIC;
}

VELKOR_BATCH_API int32_t velkor_batch_play_turn(VelkorBatch* batch,
                                                const VelkorBatchTurn* turn) {
  if (batch == nullptr || turn == nullptr || turn->controls == nullptr ||
      turn->games != batch->games || turn->steps < 1 ||
      (turn->restart != nullptr && turn->seeds == nullptr)) {
    return -1;
  }
  DefaultX87Scope x87;
  return PlayTurn(*batch, *turn);
}

VELKOR_BATCH_API int32_t velkor_batch_restart(VelkorBatch* batch,
                                              const uint8_t* mask,
                                              const uint32_t* seeds) {
  if (batch == nullptr || seeds == nullptr) return -1;
  for (int32_t i = 0; i < batch->games; ++i) {
    if (mask != nullptr && mask[i] == 0) continue;
    batch->game[i] = batch->fresh;
    batch->game[i].Noise.NoiseSeed = seeds[i];
  }
  return 0;
}
