// The module's unload path on Windows. FreeLibrary must take the window with
// it, since its procedure goes with our code, and frees the arena, whose heap
// outlives us. At process exit the system reclaims the window itself and no
// other thread is left to dispatch to it, so nothing is touched then: a
// window call under the loader lock at that point could only do harm.
#include <windows.h>

#include "interface/library_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  const bool freed_by_host =
      reason == DLL_PROCESS_DETACH && reserved == nullptr;
  if (!freed_by_host) return TRUE;
  ReleaseLibraryState();
  return TRUE;
}
