// The eight exports of velkor_dll.so, loaded with dlopen as a host does.
#pragma once

#include <dlfcn.h>

#include "velkor_dll.h"

// Load opens the library and looks up each inherited function pointer by its member's name,
// stopping at the first one missing; closing handle is left to the caller.
struct Module : VelkorExports {
  void* handle = nullptr;

  // Value-initialising the base makes the export pointers null until Load fills them.
  Module() : VelkorExports() {}

  bool Load(const char* path = VELKOR_MODULE_PATH) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
#define VELKOR_FIND_(type, name, parameters) \
  if (!Find(this->name, #name)) return false;
    VELKOR_EXPORTS(VELKOR_FIND_)
#undef VELKOR_FIND_
    return true;
  }

 private:
  template <class F>
  bool Find(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    return function != nullptr;
  }
};
