// The eight exports. Apart from M_BEGIN each forwards to the arena or copies
// fields out of it; with no arena yet (before M_BEGIN) they do nothing,
// write nothing and return 0. Where M_BEGIN ran and could not make the arena
// (no memory), M_GET_HOD gives -1, so that a host's loop on the turn ends.
#include <cstdint>
#include <new>

#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window_service.h"
#include "simulation/arena.h"
#include "simulation/extended.h"
#include "velkor_dll.h"

namespace {

void WriteIfThere(float* to, float value) {
  if (to != nullptr) *to = value;
}

// A stored single leaves as that single: on 32-bit x86 the result travels in
// an x87 register, which must not carry more than the stored bits.
float Returned(float value) {
  volatile float stored = value;
  return stored;
}

}  // namespace

extern "C" {

VELKOR_API void VELKOR_CALL M_BEGIN(void) {
  if (Begun) return;
  BeginCalled = true;
  TakeCallersX87Settings();  // the starting circle is worked out under them
  // A begin that failed before left its arena; a new attempt starts afresh.
  delete Arena;
  Arena = new (std::nothrow) C_TELMARO();
  if (Arena == nullptr) return;
  MainWindow = TForm1::Create();
  if (MainWindow == nullptr) return;
  MainWindow->Show();
  Begun = true;
}

VELKOR_API void VELKOR_CALL M_HOD(void) {
  if (Arena == nullptr) return;
  ServeWindowNowAndThen();
  TakeCallersX87Settings();
  Arena->Step(Noise);
}

VELKOR_API void VELKOR_CALL M_UPR(int32_t slot, float ctrl_x, float ctrl_y,
                                  float ctrl_z) {
  if (Arena == nullptr) return;
  Arena->SetControls(slot, ctrl_x, ctrl_y, ctrl_z);
}

VELKOR_API void VELKOR_CALL M_GET(int32_t slot, float* x, float* y, float* z) {
  if (Arena == nullptr || !IsSlot(slot)) return;
  const C_VELKOR& craft = Arena->CraftInSlot(slot);
  WriteIfThere(x, craft.X);
  WriteIfThere(y, craft.Y);
  WriteIfThere(z, craft.Z);
}

VELKOR_API void VELKOR_CALL M_GET_SKOR(int32_t slot, float* vx, float* vy,
                                       float* vz) {
  if (Arena == nullptr || !IsSlot(slot)) return;
  const C_VELKOR& craft = Arena->CraftInSlot(slot);
  WriteIfThere(vx, craft.VX);
  WriteIfThere(vy, craft.VY);
  WriteIfThere(vz, craft.VZ);
}

VELKOR_API void VELKOR_CALL M_OTRIS(uint32_t mode) {
  if (Arena == nullptr) return;
  const uint8_t low_byte = static_cast<uint8_t>(mode & 0xFFu);
  Arena->DrawMode = low_byte == kCountOnly ? kCountOnly : kDrawPicture;
  // Without a window (memory ran out in M_BEGIN) turns are counted all the
  // same, so that a host's loop still comes to its end.
  const bool paints = Arena->DrawMode == kDrawPicture && MainWindow != nullptr;
  if (!paints) {
    // Draw would leave the canvas alone and only count the turn; counting it
    // here spares taking the canvas, which is most of such a call's cost.
    ServeWindowNowAndThen();
    Arena->AdvanceTurn();
    return;
  }
  ServeWindow();  // before painting, so no exposure covers it
  Arena->Draw(MainWindow->Canvas());
  MainWindow->FinishDrawing();
}

VELKOR_API float VELKOR_CALL M_GET_HOD(void) {
  if (Arena == nullptr) return BeginCalled ? -1.0f : 0.0f;
  return Returned(static_cast<float>(Arena->Turn));
}

VELKOR_API float VELKOR_CALL M_GET_SCORE(void) {
  if (Arena == nullptr) return 0;
  return Returned(Arena->Total);
}

}  // extern "C"
