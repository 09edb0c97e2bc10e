// Desktop duplication and window capture through the exports on a real X server (the display
// layer's X11 backend under Xvfb): painted windows come back as the engine's textures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "export_host.h"
// Xlib last: its macros would clash with the engine's headers.
#include "x11_fixture.h"

using namespace x11test;

namespace {

class CaptureX11Test : public X11DisplayTest {
protected:
    void SetUp() override {
        X11DisplayTest::SetUp();
        fktest::CreateManualDevice();
    }
    void TearDown() override {
        fk_destroy_graphics();
        X11DisplayTest::TearDown();
    }
};

// The colour at (x, y) of a four-byte texture of that width, as 0xRRGGBB, read in the given
// channel order.
unsigned long ColourAt(const std::vector<uint8_t>& pixels, int width, int x, int y, bool bgra) {
    const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
    return bgra ? (unsigned long)p[2] << 16 | p[1] << 8 | p[0] : (unsigned long)p[0] << 16 | p[1] << 8 | p[2];
}

TEST_F(CaptureX11Test, DuplicatorGivesThePaintedScreenThenNoChangeUntilARepaint) {
    Window window = MakeWindow(200, 150, 40, 30, kRed);
    Paint(window, 20, 0, 20, 30, kBlue);
    const fkdisplay::Monitor monitor = First();
    EXPECT_FALSE(fk_graphics_check_monitor_hdr(reinterpret_cast<void*>(monitor.handle)));
    GraphicsScreenDuplicator* duplicator = fk_graphics_create_duplicator(reinterpret_cast<void*>(monitor.handle));
    ASSERT_NE(duplicator, nullptr);
    int status = 0;
    GraphicsTexture* frame = fk_graphics_duplicator_capture(duplicator, &status);
    ASSERT_NE(frame, nullptr);
    int w = 0, h = 0;
    fk_graphics_texture_get_size(frame, &w, &h);
    EXPECT_EQ(w, monitor.rect.width);
    EXPECT_EQ(h, monitor.rect.height);
    std::vector<uint8_t> pixels = fktest::TexturePixels(frame);
    EXPECT_EQ(ColourAt(pixels, w, 205, 160, true), kRed);
    EXPECT_EQ(ColourAt(pixels, w, 235, 160, true), kBlue);
    EXPECT_EQ(ColourAt(pixels, w, 195, 160, true), 0ul);
    fk_graphics_texture_release_ref(&frame);

    EXPECT_EQ(fk_graphics_duplicator_capture(duplicator, &status), nullptr);
    EXPECT_EQ(status, 0);
    Paint(window, 0, 0, 10, 10, kYellow);
    frame = fk_graphics_duplicator_capture(duplicator, &status);
    ASSERT_NE(frame, nullptr);
    pixels = fktest::TexturePixels(frame);
    EXPECT_EQ(ColourAt(pixels, w, 205, 155, true), kYellow);
    fk_graphics_texture_release_ref(&frame);
    EXPECT_EQ(status, 0);
    fk_graphics_duplicator_release_ref(&duplicator);
}

TEST_F(CaptureX11Test, CapturerGivesTheWholeWindowEvenWhenCovered) {
    ASSERT_TRUE(fk_graphics_winrt_capturer_is_suppored());
    Window window = MakeWindow(100, 100, 48, 32, kGreen);
    Paint(window, 0, 16, 48, 16, kWhite);
    MakeWindow(90, 90, 30, 30, kRed);  // covers the window's top-left corner
    GraphicsWinrtCapturer* capturer = fk_graphics_create_winrt_capturer(reinterpret_cast<void*>(window));
    ASSERT_NE(capturer, nullptr);
    EXPECT_EQ(fk_graphics_winrt_capturer_get_last_frame(capturer), nullptr);
    // Frames come on the backend's thread; the time limit is only a safety net.
    const auto give_up = std::chrono::steady_clock::now() + kFrameWait;
    GraphicsTexture* frame = nullptr;
    while (!frame && std::chrono::steady_clock::now() < give_up) {
        frame = fk_graphics_winrt_capturer_get_last_frame(capturer);
        if (!frame)
            std::this_thread::yield();
    }
    ASSERT_NE(frame, nullptr);
    int w = 0, h = 0;
    fk_graphics_texture_get_size(frame, &w, &h);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 32);
    const std::vector<uint8_t> pixels = fktest::TexturePixels(frame);
    EXPECT_EQ(ColourAt(pixels, w, 2, 2, false), kGreen);
    EXPECT_EQ(ColourAt(pixels, w, 40, 8, false), kGreen);
    EXPECT_EQ(ColourAt(pixels, w, 2, 30, false), kWhite);
    fk_graphics_texture_release_ref(&frame);
    fk_graphics_winrt_capturer_release_ref(&capturer);
    fk_graphics_draw();
}

}  // namespace
