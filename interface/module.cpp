// The module's unload path: the window must not outlive the code that serves
// it. Nothing else is released; the arena simply goes with the process.
#include "interface/Unit1.h"
#include "interface/library_state.h"

namespace {

__attribute__((destructor)) void CloseWindowOnUnload() {
  if (MainWindow == nullptr) return;
  MainWindow->Close();
  MainWindow = nullptr;
}

}  // namespace
