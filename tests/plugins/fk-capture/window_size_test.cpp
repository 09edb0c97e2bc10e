// The window source's capture size for a client area.
#include "fk-capture/window-size.h"

#include <gtest/gtest.h>

namespace fkcapture {
namespace {

// For example, 1917 x 1079 rounds down to 1912 x 1078. A width under 8 or a height under 2 becomes
// 8, as in 5 → 8 and 1 → 8. Zero or negative sizes give 8 x 8.
TEST(WindowCaptureSize, WidthToAMultipleOfEightHeightToEvenAndEightForNothing) {
    const struct {
        int32_t cw, ch, w, h;
    } cases[] = {
        {1917, 1079, 1912, 1078}, {5, 100, 8, 100}, {100, 1, 96, 8}, {0, 0, 8, 8}, {8, 2, 8, 2},
        {16, 3, 16, 2},           {-4, -2, 8, 8},
    };
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        WindowCaptureSize(c.cw, c.ch, &w, &h);
        EXPECT_EQ(w, c.w) << c.cw << "x" << c.ch;
        EXPECT_EQ(h, c.h) << c.cw << "x" << c.ch;
    }
}

}  // namespace
}  // namespace fkcapture
