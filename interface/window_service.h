// The library serves its window's events itself where the platform has no
// host message loop for it. Every drawing call does; the calls that run many
// times a frame do it now and then, so that a host that never draws still
// gets its window served while a step stays a few nanoseconds: every 256th
// call looks at the clock, and serves if 10 ms have passed since the window
// was last served. A pump costs microseconds under X; served at every 256th
// call it would add tens of nanoseconds to each step of a fast host.
#pragma once

#include <cstdint>

#include "interface/library_state.h"

// Serves MainWindow's events now; it must exist.
void ServeWindow();

// The clock's part of ServeWindowNowAndThen, at every 256th call.
void ServeWindowIfDue();

// Counts the calls since the clock was last looked at.
extern uint32_t calls_since_looked;

// For the calls that run many times a frame: inline, so that a step pays one
// count and compare, no call.
inline void ServeWindowNowAndThen() {
  constexpr uint32_t kLookEvery = 256;
  if (MainWindow == nullptr || ++calls_since_looked < kLookEvery) return;
  ServeWindowIfDue();
}
