// Click timing: the hook callback stamps left and right presses on the click clock, through the
// mouse-hook library's own thread too, and the ring drawn from that stamp grows and goes.
#include "fk-capture/click-clock.h"
#include "fk-capture/decoration.h"

#include "mousehook/mousehook.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>

namespace fkcapture {
namespace {

std::atomic<uint64_t> fake_now{0};
uint64_t FakeClock() {
    return fake_now.load();
}

class ClickClock : public ::testing::Test {
protected:
    void SetUp() override { SetClickClock(FakeClock); }
    void TearDown() override { SetClickClock(nullptr); }
};

TEST_F(ClickClock, LeftAndRightPressesStampTheClickTimeAndNothingElseDoes) {
    const struct {
        int code;
        unsigned int message;
        bool stamps;
    } cases[] = {
        {0, 0x201u, true},  {0, 0x204u, true},  {0, 0x202u, false}, {0, 0x205u, false},
        {0, 0x207u, false}, {0, 0x200u, false}, {0, 0x20Au, false}, {-1, 0x201u, false},
    };
    uint64_t now = 1000;
    fake_now = now;
    ASSERT_EQ(CursorHookProc(0, 0x201u, 0), 0);
    for (const auto& c : cases) {
        const uint64_t before = LastClickTime();
        now += 50;
        fake_now = now;
        EXPECT_EQ(CursorHookProc(c.code, c.message, 0), 0);
        EXPECT_EQ(LastClickTime(), c.stamps ? now : before) << c.code << " " << std::hex << c.message;
    }
}

TEST_F(ClickClock, AnInjectedPressThroughTheHookThreadStartsARing) {
    ASSERT_TRUE(add_mouse_hook_proc(CursorHookProc));
    fake_now = 777000;
    ASSERT_TRUE(mousehook_inject(0x204u));  // returns once the hook thread delivered it
    EXPECT_EQ(LastClickTime(), 777000u);
    ASSERT_TRUE(remove_mouse_hook_proc(CursorHookProc));

    DecorationSettings settings;
    settings.radius = 32;
    settings.animation = CursorAnimation::kRing;
    settings.animation_color = 0xFFFFFFFFu;
    auto centre_and_ring = [&](uint64_t since_click, int* centre_alpha, int* ring_alpha) {
        fake_now = 777000 + since_click;
        DecorationMoment moment;
        moment.now_ms = ClickClockNow();
        moment.click_ms = LastClickTime();
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(PaintDecoration(64, settings, moment, &bgra));
        *centre_alpha = bgra[(32 * 64 + 32) * 4 + 3];
        *ring_alpha = bgra[(32 * 64 + 32 + 14) * 4 + 3];  // 14 pixels right of the centre
    };
    int centre, ring;
    centre_and_ring(150, &centre, &ring);  // diameter 32: the band from 12 to 16 pixels out
    EXPECT_EQ(centre, 0);
    EXPECT_EQ(ring, 255);
    centre_and_ring(301, &centre, &ring);
    EXPECT_EQ(centre, 0);
    EXPECT_EQ(ring, 0);

    // Once removed, presses no longer reach the callback.
    ASSERT_TRUE(add_mouse_hook_proc(+[](int, unsigned int, long) -> long { return 0; }));
    fake_now = 900000;
    mousehook_inject(0x201u);
    EXPECT_EQ(LastClickTime(), 777000u);
}

TEST(ClickClockDefault, TheDefaultClockIsTheRuntimesMonotonicMilliseconds) {
    auto monotonic_ms = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    };
    const uint64_t before = monotonic_ms();
    const uint64_t now = ClickClockNow();
    const uint64_t after = monotonic_ms();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace fkcapture
