// The library's whole state: one arena, one window, and whether M_BEGIN has
// completed (plus the noise seed, simulation/noise.h). Set by M_BEGIN; held
// until the module is unloaded, which releases it (ReleaseLibraryState).
#pragma once

class C_TELMARO;
class TForm1;

extern C_TELMARO* Arena;
extern TForm1* MainWindow;
extern bool Begun;

// Closes the window and frees the form and the arena, for the module's
// unload path; the exports then find no arena and do nothing. Begun stays as
// it was.
void ReleaseLibraryState();
