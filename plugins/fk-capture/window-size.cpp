/*
 * Rounds a client size to what the window source captures: 1023 x 767 becomes 1016 x 766, and
 * negative or tiny sides become 8.
 */
#include "fk-capture/window-size.h"

#include <algorithm>

namespace fkcapture {

void WindowCaptureSize(int32_t client_width, int32_t client_height, int32_t* width, int32_t* height) {
    *width = std::max<int32_t>(client_width, 0) & ~7;
    *height = std::max<int32_t>(client_height, 0) & ~1;
    if (*width == 0)
        *width = 8;
    if (*height == 0)
        *height = 8;
}

}  // namespace fkcapture
