// The library's whole state: one arena, one window, whether M_BEGIN has
// completed, and the noise generator, which starts at load and which a
// retried M_BEGIN does not reseed. Set by M_BEGIN; held until the module is
// unloaded, which releases it (ReleaseLibraryState).
#pragma once

#include "simulation/noise.h"

class C_TELMARO;
class TForm1;

extern C_TELMARO* Arena;
extern TForm1* MainWindow;
extern bool Begun;
// M_BEGIN has been called, whether or not it completed.
extern bool BeginCalled;
extern C_NOISE Noise;

// Closes the window and frees the form and the arena, for the module's
// unload path; the exports then find no arena and do nothing. Begun stays as
// it was.
void ReleaseLibraryState();
