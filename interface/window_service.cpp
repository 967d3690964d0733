/*
 * Serves the window's events, at once or when 10 ms have passed.
 */
#include "interface/window_service.h"

#include <chrono>

#include "interface/Unit1.h"

uint32_t calls_since_looked = 0;

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kServeInterval = std::chrono::milliseconds(10);
Clock::time_point last_served;

}  // namespace

void ServeWindow() {
  calls_since_looked = 0;
  last_served = Clock::now();
  MainWindow->ServeMessages();
}

void ServeWindowIfDue() {
  // Reset even when not due, so the next clock look is 256 calls away.
  calls_since_looked = 0;
  if (Clock::now() - last_served >= kServeInterval) ServeWindow();
}
