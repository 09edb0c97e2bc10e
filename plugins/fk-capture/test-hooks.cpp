// The test build's extra entry (fk-capture-testing.so only; the shipped module exports none of it).
#include <cstdint>

#include "fk-capture/click-clock.h"
#include "kx-export.h"

// The clock the ring decoration measures clicks on (null restores the engine's runtime clock), so
// that a test host can show a ring at a chosen moment after a click.
extern "C" KX_EXPORT void fk_capture_set_click_clock(uint64_t (*clock)(void)) {
    fkcapture::SetClickClock(clock);
}
