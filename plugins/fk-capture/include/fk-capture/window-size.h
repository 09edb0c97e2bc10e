// The size the window source captures a client area at.
#pragma once

#include <cstdint>

namespace fkcapture {

// The width rounded down to a multiple of 8 and the height down to an even number, either
// becoming 8 when that gives 0, so that encoders downstream always get sizes they take.
void WindowCaptureSize(int32_t client_width, int32_t client_height, int32_t* width, int32_t* height);

}  // namespace fkcapture
