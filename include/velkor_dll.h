/* velkor_dll: four drones in a closed cube arena, steered by a host.
 *
 * The arena is the cube -100..100 on x, y and z (z up), in arena units.
 * A host calls M_BEGIN once, then per turn typically: M_GET / M_GET_SKOR to
 * read each drone, M_UPR to steer it, M_HOD to advance one step and M_OTRIS
 * to draw and count the turn. A run lasts 3001 M_OTRIS calls; after that
 * M_GET_HOD returns -1 and M_HOD no longer moves anything.
 *
 * Slots are 1..4; any other slot makes a call do nothing. Nothing is
 * reported: bad input is ignored. One loaded module holds one run, and the
 * same calls always give the same run. Calls must come from one thread, the
 * one that called M_BEGIN, and must not overlap.
 */
#ifndef VELKOR_DLL_H
#define VELKOR_DLL_H

#include <stdint.h>

/* velkor_dll_EXPORTS: CMake's mark of the module's own sources. */
#if defined(_WIN32)
#define VELKOR_CALL __stdcall
#else
#define VELKOR_CALL
#endif
#if defined(_WIN32) && defined(velkor_dll_EXPORTS)
#define VELKOR_API __declspec(dllexport)
#elif defined(_WIN32)
#define VELKOR_API __declspec(dllimport)
#elif defined(velkor_dll_EXPORTS)
#define VELKOR_API __attribute__((visibility("default")))
#else
#define VELKOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The eight functions, each as X(return type, name, parameters), expanded
 * below into their declarations and into VelkorExports; a host that finds
 * them by name expands it to name and bind them all. */
/* clang-format off */
#define VELKOR_EXPORTS(X)                                                      \
  /* Creates the arena (drones landed on a circle of radius 50 at z = -100)    \
   * and opens the "TELMARO" window (off-screen where no display can be        \
   * opened). Only the first call acts. */                                     \
  X(void, M_BEGIN, (void))                                                     \
  /* Advances the simulation by one step: moves, collisions, scoring. Does     \
   * nothing once the run is over. */                                          \
  X(void, M_HOD, (void))                                                       \
  /* Sets the three control values of a drone, acting from the next M_HOD      \
   * on. Each value is taken only if it lies in 0..255 (then rounded to an     \
   * integer, ties to even); 128 is neutral, each unit away from it            \
   * accelerates by 0.01 units per step per step. ctrl_z >= 128 also makes a   \
   * landed drone take off. */                                                 \
  X(void, M_UPR, (int32_t slot, float ctrl_x, float ctrl_y, float ctrl_z))     \
  /* Writes a drone's position (arena units) to *x, *y, *z. */                 \
  X(void, M_GET, (int32_t slot, float *x, float *y, float *z))                 \
  /* Writes a drone's velocity (arena units per step) to *vx, *vy, *vz. */     \
  X(void, M_GET_SKOR, (int32_t slot, float *vx, float *vy, float *vz))         \
  /* Draws the picture (mode 1, or any low byte other than 2) or only counts   \
   * the turn (mode 2), then advances the turn counter. Only the low byte of   \
   * mode is read. */                                                          \
  X(void, M_OTRIS, (uint32_t mode))                                            \
  /* The turn counter: 0..3000 while the run lasts, -1 once it is over. */     \
  X(float, M_GET_HOD, (void))                                                  \
  /* The total score of the four drones. */                                    \
  X(float, M_GET_SCORE, (void))
/* clang-format on */

#define VELKOR_DECLARE_EXPORT_(type, name, parameters) \
  VELKOR_API type VELKOR_CALL name parameters;
VELKOR_EXPORTS(VELKOR_DECLARE_EXPORT_)
#undef VELKOR_DECLARE_EXPORT_

/* The eight as pointers, for a host that loads the module and finds them by
 * name (dlsym, GetProcAddress). */
#define VELKOR_EXPORT_POINTER_(type, name, parameters) \
  type(VELKOR_CALL *name) parameters;
typedef struct VelkorExports {
  VELKOR_EXPORTS(VELKOR_EXPORT_POINTER_)
} VelkorExports;
#undef VELKOR_EXPORT_POINTER_

#ifdef __cplusplus
}
#endif

#endif /* VELKOR_DLL_H */
