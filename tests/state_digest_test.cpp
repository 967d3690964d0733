// The state digest of the batch engine (velkor_batch_digest, the end of
// every replay file): every field counts, in a fixed little-endian order, so
// that the fresh game's digest is one number on every processor, the
// big-endian ones included.
#include "batch/state_digest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "velkor_batch.h"

namespace {

// The digest sees every field of the state, and the fresh game's digest is
// one fixed number wherever it is worked out.
TEST(StateDigest, EveryFieldCountsInAFixedOrder) {
  const C_TELMARO fresh;
  const C_NOISE noise;
  EXPECT_EQ(StateDigest(fresh, noise), 0x2b19d29d9531c60eull)
      << std::hex << StateDigest(fresh, noise);
  VelkorBatch* batch = velkor_batch_create(1, 1);
  uint64_t digest = 0;
  EXPECT_EQ(velkor_batch_digest(batch, 0, &digest), 0);
  EXPECT_EQ(digest, StateDigest(fresh, noise));
  velkor_batch_destroy(batch);

  using Change = void (*)(C_TELMARO&, C_NOISE&);
  const Change changes[] = {
      [](C_TELMARO& a, C_NOISE&) { a.Turn = 1; },
      [](C_TELMARO& a, C_NOISE&) { a.DrawMode = kCountOnly; },
      [](C_TELMARO& a, C_NOISE&) { a.Total = -0.0f; },
      [](C_TELMARO&, C_NOISE& n) { n.NoiseSeed = 1u << 31; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[3].State = Flying; },
      [](C_TELMARO& a, C_NOISE&) {
        a.Craft[0].X = std::nextafter(a.Craft[0].X, 1.f);
      },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[1].Y += 1; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[2].Z = 0; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[3].VX = 1e-45f; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[0].VY = 1; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[1].VZ = -1; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[2].PrevZ = 0; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[3].CtrlX = 0; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[0].CtrlY = 255; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[1].CtrlZ = 128; },
      [](C_TELMARO& a, C_NOISE&) { a.Craft[2].Points = 40; },
      // Two drones swapped: the order of the slots counts.
      [](C_TELMARO& a, C_NOISE&) { std::swap(a.Craft[0], a.Craft[1]); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    C_TELMARO arena = fresh;
    C_NOISE changed = noise;
    changes[i](arena, changed);
    EXPECT_NE(StateDigest(arena, changed), StateDigest(fresh, noise))
        << "change " << i;
  }
}

}  // namespace
