// The module's unload path: the window must not outlive the code that serves
// it, and nothing of ours may stay allocated once our globals are unmapped.
// Calls that still come in afterwards (exit handlers) find no arena and do
// nothing, as before M_BEGIN.
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "simulation/arena.h"

namespace {

__attribute__((destructor)) void ReleaseOnUnload() {
  if (MainWindow != nullptr) {
    MainWindow->Close();
    delete MainWindow;
    MainWindow = nullptr;
  }
  delete Arena;
  Arena = nullptr;
}

}  // namespace
