#pragma once
#include <cstdint>

// Calendar time in microseconds that never goes back: anchored once on the wall clock, then
// counted on the monotonic clock.
int64_t flav_clock_usec();
