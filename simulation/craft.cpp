/*
 * Filters new controls against the current ones, and runs each step under an arithmetic and a
 * noise form chosen once, before any formula.
 */
#include "simulation/craft.h"

#include "simulation/control_rounding.h"
#include "simulation/craft_step.h"
#include "simulation/extended.h"
#include "simulation/noise.h"

void C_VELKOR::SetControls(float ctrl_x, float ctrl_y, float ctrl_z) {
  CtrlX = TakeControl(ctrl_x, CtrlX);
  CtrlY = TakeControl(ctrl_y, CtrlY);
  CtrlZ = TakeControl(ctrl_z, CtrlZ);
}

void C_VELKOR::Step(C_NOISE& noise) {
  WithArithmetic([this, &noise](auto arithmetic) {
    using Arithmetic = decltype(arithmetic);
    // Nested because WithNoiseTerm needs the arithmetic's type, known only in here.
    WithNoiseTerm<Arithmetic>([this, &noise](auto noise_term) {
      craft_step::Step(
          *this, noise,
          craft_step::Constants<Arithmetic, decltype(noise_term)>());
    });
  });
}
