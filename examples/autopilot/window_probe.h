// Whether the module's window can be on a screen, asked before M_BEGIN: the
// module keeps its window off-screen where the display does not answer (a
// stale DISPLAY, a server gone), and pacing a run for a window nobody sees
// only makes it take 50 seconds.
#pragma once

// True when the display named by DISPLAY takes a connection. `why` gets a
// short reason when it is false (for the line that says the run is not
// paced), and stays unset when DISPLAY is empty: no window is expected then.
bool WindowCanBeShown(const char** why);
