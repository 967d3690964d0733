// The module's unload path: the window must not outlive the code that serves
// it, and nothing of ours may stay allocated once our globals are unmapped.
// Calls that still come in afterwards (exit handlers) find no arena and do
// nothing, as before M_BEGIN.
#include "interface/library_state.h"

namespace {

__attribute__((destructor)) void ReleaseOnUnload() { ReleaseLibraryState(); }

}  // namespace
