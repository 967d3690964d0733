// Processors without the x86-64 vector forms take controls one at a time.
#include "simulation/control_rounding.h"

void TakeControls(const float* values, int32_t* kept, size_t count) {
  TakeEachControl(values, kept, count);
}

ControlVectors ChosenControlVectors() { return ControlVectors::kNone; }

bool HasControlVectors(ControlVectors form) {
  return form == ControlVectors::kNone;
}

void TakeControlsWith(ControlVectors, const float* values, int32_t* kept,
                      size_t count) {
  TakeEachControl(values, kept, count);
}
