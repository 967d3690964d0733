// The eight exports of velkor_dll.so, loaded with dlopen as a host does.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

// Load opens the library and looks up each export by name, so the pointers may be called only
// after it has returned true. Nothing here closes handle; that is left to the caller.
struct Module {
  void* handle = nullptr;
  void (*M_BEGIN)() = nullptr;
  void (*M_HOD)() = nullptr;
  void (*M_UPR)(int32_t, float, float, float) = nullptr;
  void (*M_GET)(int32_t, float*, float*, float*) = nullptr;
  void (*M_GET_SKOR)(int32_t, float*, float*, float*) = nullptr;
  void (*M_OTRIS)(uint32_t) = nullptr;
  float (*M_GET_HOD)() = nullptr;
  float (*M_GET_SCORE)() = nullptr;

  bool Load(const char* path = VELKOR_MODULE_PATH) {
    // RTLD_NOW makes unresolved functions fail here rather than at their first call.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    // Stops at the first missing name, leaving later pointers null.
    return Find(M_BEGIN, "M_BEGIN") && Find(M_HOD, "M_HOD") &&
           Find(M_UPR, "M_UPR") && Find(M_GET, "M_GET") &&
           Find(M_GET_SKOR, "M_GET_SKOR") && Find(M_OTRIS, "M_OTRIS") &&
           Find(M_GET_HOD, "M_GET_HOD") && Find(M_GET_SCORE, "M_GET_SCORE");
  }

 private:
  template <class F>
  bool Find(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    return function != nullptr;
  }
};
