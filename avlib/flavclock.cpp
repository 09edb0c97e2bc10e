/*
 * Returns calendar time in microseconds as the monotonic clock plus an offset fixed on first use;
 * an installed test clock source answers instead.
 */
#include "flavclock.h"

#include "flav_seams.h"

#include <ctime>
#include <atomic>
#include <mutex>

namespace {
int64_t toUsec(const timespec &ts)
{
    // e.g. 2 s and 500000 ns give 2000500 µs; nanoseconds below a microsecond are dropped.
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
int64_t g_anchor = 0;
std::once_flag g_once;
} // namespace

std::atomic<FL::ClockSource> FL::g_clockSource{nullptr};

int64_t flav_clock_usec()
{
    if (FL::ClockSource source = FL::g_clockSource.load())
        return source();
    // Two threads that ask first at once must agree on one anchor.
    std::call_once(g_once, [] {
        timespec rt, mono;
        clock_gettime(CLOCK_REALTIME, &rt);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        g_anchor = toUsec(rt) - toUsec(mono);
    });
    timespec mono;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return toUsec(mono) + g_anchor;
}
