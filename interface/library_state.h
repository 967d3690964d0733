// The library's whole state: one arena, one window, and whether M_BEGIN has
// completed (plus the noise seed). Set by M_BEGIN and never released.
#pragma once

class C_TELMARO;
class TForm1;

extern C_TELMARO* Arena;
extern TForm1* MainWindow;
extern bool Begun;
