/*
 * Holds the globals the library shares and frees them, window first.
 */
#include "interface/library_state.h"

#include "interface/Unit1.h"
#include "simulation/arena.h"

C_TELMARO* Arena = nullptr;
TForm1* MainWindow = nullptr;
bool Begun = false;
bool BeginCalled = false;
C_NOISE Noise;

void ReleaseLibraryState() {
  if (MainWindow != nullptr) {
    MainWindow->Close();
    delete MainWindow;
    MainWindow = nullptr;
  }
  // Deleting null does nothing, so a repeated call is a no-op.
  delete Arena;
  Arena = nullptr;
}
