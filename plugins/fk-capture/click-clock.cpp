/*
 * Keeps the time of the last left or right button press, in milliseconds from a clock that can be
 * swapped, for the decoration's ring to measure its age from. Writer and reader share only
 * atomics.
 */
#include "fk-capture/click-clock.h"

#include <framekit.h>

#include <atomic>

namespace fkcapture {

namespace {

uint64_t RuntimeMs() {
    return fk_os_gettime_ns() / 1000000u;
}

// One 64-bit value shared by two threads: it must be read and written whole.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the click time needs lock-free 64-bit atomics");
std::atomic<uint64_t> last_click{0};
std::atomic<ClockMs> clock_ms{RuntimeMs};

constexpr unsigned int kLeftButtonDown = 0x201;
constexpr unsigned int kRightButtonDown = 0x204;

}  // namespace

void SetClickClock(ClockMs clock) {
    // Null restores the runtime clock, so ClickClockNow always has a function to call.
    clock_ms = clock ? clock : RuntimeMs;
}

uint64_t ClickClockNow() {
    return clock_ms.load()();
}

uint64_t LastClickTime() {
    return last_click.load();
}

long CursorHookProc(int code, unsigned int message, long) {
    if (code < 0)
        return 0;
    if (message == kLeftButtonDown || message == kRightButtonDown)
        last_click = ClickClockNow();
    return 0;
}

}  // namespace fkcapture
