// A game's whole state as bytes: what a host needs to copy a game or to come
// back to it later. Little-endian whatever the processor, so the bytes are
// the same everywhere; a header (magic, version, length) and an FNV-1a digest
// of everything before it let a bad, truncated or foreign buffer be refused.
#pragma once

#include <cstdint>

#include "simulation/arena.h"
#include "simulation/noise.h"

// Every field of a game, in the one order that saved states and the replay
// files' state digest both take them: `out` has U8, U32, I32 and F32, each
// writing its value's bytes least significant first.
template <class Out>
void PutGameFields(Out& out, const C_TELMARO& arena, const C_NOISE& noise) {
  out.I32(arena.Turn);
  out.U8(arena.DrawMode);
  out.F32(arena.Total);
  for (const C_VELKOR& craft : arena.Craft) {
    out.U8(craft.State);
    out.F32(craft.X), out.F32(craft.Y), out.F32(craft.Z);
    out.F32(craft.VX), out.F32(craft.VY), out.F32(craft.VZ);
    out.F32(craft.PrevZ);
    out.I32(craft.CtrlX), out.I32(craft.CtrlY), out.I32(craft.CtrlZ);
    out.F32(craft.Points);
  }
  out.U32(noise.NoiseSeed);
}

// Bytes of one saved game.
constexpr int32_t kGameStateBytes = 12 + 9 + kSlotCount * 45 + 4 + 8;

// Writes kGameStateBytes bytes.
void SaveGameState(const C_TELMARO& arena, const C_NOISE& noise,
                   uint8_t* bytes);

// Reads kGameStateBytes bytes written by SaveGameState; false, and nothing
// changed, when they are not a state of this version or hold a value no game
// can reach (a flight state, turn, drawing mode or control out of range).
bool LoadGameState(const uint8_t* bytes, C_TELMARO& arena, C_NOISE& noise);
