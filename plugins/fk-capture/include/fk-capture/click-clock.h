// The time of the latest click, written by the mouse-hook thread and read by the render thread,
// and the clock it is measured on.
#pragma once

#include <cstdint>

namespace fkcapture {

// Milliseconds now. The default is the engine's runtime clock; tests put a clock of their own in
// its place so that a ring's growth does not depend on how fast a machine runs.
using ClockMs = uint64_t (*)();
void SetClickClock(ClockMs clock);  // null restores the runtime clock
uint64_t ClickClockNow();

// The click clock's time of the latest left or right button press; 0 before the first one.
uint64_t LastClickTime();

// The mouse-hook callback: a left (0x201) or right (0x204) button press stamps the click time;
// negative codes and every other message are passed over. Always 0. Runs on the hook's thread.
long CursorHookProc(int code, unsigned int message, long lparam);

}  // namespace fkcapture
