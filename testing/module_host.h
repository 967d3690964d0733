/* The platform side of a plain C host that runs on both builds of the
 * module (velkor_dll.so with dlopen, velkor_dll.dll with LoadLibrary): load
 * it, bind its exports, and set the x87 default settings, extended precision
 * and rounding to nearest, which the game then computes under. */
#ifndef VELKOR_TESTS_SUPPORT_MODULE_HOST_H
#define VELKOR_TESTS_SUPPORT_MODULE_HOST_H

#include <stdio.h>
#include <string.h>

#include "velkor_dll.h"

#ifdef _WIN32
#include <float.h>
#include <windows.h>
static inline void *OpenModule(const char *path) {
  return (void *)LoadLibraryA(path);
}
static inline void *FindExport(void *module, const char *name) {
  return (void *)GetProcAddress((HMODULE)module, name);
}
static inline void UseDefaultPrecision(void) {
  _controlfp(_PC_64 | _RC_NEAR, _MCW_PC | _MCW_RC);
}
#else
#include <dlfcn.h>
#include <fpu_control.h>
static inline void *OpenModule(const char *path) {
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
static inline void *FindExport(void *module, const char *name) {
  return dlsym(module, name);
}
static inline void UseDefaultPrecision(void) {
  fpu_control_t word = _FPU_DEFAULT;
  _FPU_SETCW(word);
}
#endif

/* Function pointers and data pointers have the same size on both targets. */
static inline int BindExport(void *module, void *field, const char *name,
                             const char *host) {
  void *address = FindExport(module, name);
  if (address == NULL) {
    fprintf(stderr, "%s: no export %s\n", host, name);
    return 0;
  }
  memcpy(field, &address, sizeof address);
  return 1;
}

/* Loads the module and binds all eight exports; says what failed, naming
 * the host, and returns 0 if anything did. */
static inline int LoadExports(const char *path, VelkorExports *m,
                              const char *host) {
  void *module = OpenModule(path);
  if (module == NULL) {
    fprintf(stderr, "%s: cannot load %s\n", host, path);
    return 0;
  }
#define VELKOR_BIND_(type, name, parameters) \
  if (!BindExport(module, &m->name, #name, host)) return 0;
  VELKOR_EXPORTS(VELKOR_BIND_)
#undef VELKOR_BIND_
  return 1;
}

#endif /* VELKOR_TESTS_SUPPORT_MODULE_HOST_H */
