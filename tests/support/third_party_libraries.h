// The module's third-party libraries, for hosts that load and unload the
// module again and again: pinned, they stay mapped between loads, so that the
// little they keep for good stays reachable instead of being lost with them,
// and a leak check counts only ours.
#pragma once

#include <dlfcn.h>

// Pins those of them that are loaded now (with the module); the others stay
// as they are.
inline void PinThirdPartyLibraries() {
  for (const char* library : {"libfontconfig.so.1", "libfreetype.so.6",
                              "libxcb.so.1", "libxcb-shm.so.0"}) {
    dlopen(library, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}
