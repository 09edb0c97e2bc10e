// A test hook that makes the next few calls of one kind fail with a chosen result.
#ifndef PLATFORM_SWGFX_FAILURE_HOOK_H
#define PLATFORM_SWGFX_FAILURE_HOOK_H

#include <atomic>

#include "swgfx/swgfx.h"

namespace swgfx {

struct FailureHook {
    std::atomic<int> count{0};
    std::atomic<HRESULT> hr{kOk};
    void set(HRESULT result, int n) {
        hr = result;
        count = result == kOk ? 0 : n;
    }
    // The injected result while the count lasts, else kOk.
    HRESULT take() { return count.load() > 0 && count.fetch_sub(1) > 0 ? hr.load() : kOk; }
};

}  // namespace swgfx

#endif  // PLATFORM_SWGFX_FAILURE_HOOK_H
