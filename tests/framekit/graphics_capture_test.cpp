// Desktop duplication and whole-window capture through the exports, over the synthetic display
// that the tests script: pictures, "no change", losses, refusals, windows that resize and close,
// and frames arriving on the display's thread while the engine draws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "export_host.h"
#include "framekit.h"
#include "graphics/d3d11/graphics-winrt-capturer-d3d11.h"
#include "graphics_fixture.h"
#include "display/display-synthetic.h"

namespace fd = fkdisplay;
namespace syn = fkdisplay::synthetic;

namespace {

// Handle of the scripted primary monitor. It is also used by tests that add no monitor spec of
// their own.
constexpr fd::MonitorHandle kPrimary = 0x10001;

// The exports take monitor and window handles as void*, so numeric handles are cast through here.
void* Handle(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

using fktest::LogCapture;

// A picture with a distinct colour per pixel, so that any shift or swap shows.
fd::Image Pattern(int32_t width, int32_t height) {
    // Starts from an all-zero image and writes every pixel. Bits 16-23 hold x*7 mod 256, bits 8-15
    // hold y*5 mod 256, bits 0-7 hold (x+y) mod 256, and the top byte is 0xFF. Because 7 and 5 are
    // odd, no two pixels of a picture up to 256×256 share a colour. For example, (10,10) gives
    // 0xFF463214.
    fd::Image image = fd::Image::Filled(width, height, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.Set(x, y,
                      0xFF000000u | uint32_t(x * 7 % 256) << 16 | uint32_t(y * 5 % 256) << 8 | uint32_t((x + y) % 256));
    return image;
}

class CaptureTest : public ::testing::Test {
protected:
    // The synthetic display is reset before the device is created, so no monitors, windows or
    // flags from an earlier test are seen. TearDown destroys the device first and then clears the
    // display.
    void SetUp() override {
        syn::Reset();
        fktest::CreateManualDevice();
    }
    void TearDown() override {
        fk_destroy_graphics();
        syn::Reset();
    }
};

// ---- Desktop duplication ------------------------------------------------------------------------

TEST_F(CaptureTest, DuplicatorDeliversTheScriptedPictureThenNoChangeUntilTheDesktopChanges) {
    syn::MonitorSpec spec;
    spec.handle = kPrimary;
    spec.device_name = "\\\\.\\DISPLAY1";
    spec.interface_name = "test-monitor";
    spec.rect = {0, 0, 64, 48};
    syn::AddMonitor(spec);
    const fd::Image pattern = Pattern(64, 48);
    syn::SetMonitorPicture(kPrimary, pattern);

    GraphicsScreenDuplicator* duplicator = fk_graphics_create_duplicator(Handle(kPrimary));
    ASSERT_NE(duplicator, nullptr);
    int status = 0;
    GraphicsTexture* frame = fk_graphics_duplicator_capture(duplicator, &status);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(status, 0);
    // A count of 1 means the host holds the only reference to the captured texture.
    EXPECT_EQ(frame->RefCount(), 1);
    int w = 0, h = 0;
    fk_graphics_texture_get_size(frame, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    // B8G8R8A8: the desktop's bytes as they are, the unused byte opaque.
    const std::vector<uint8_t> pixels = fktest::TexturePixels(frame);
    // A byte-for-byte comparison with pattern.pixels checks the layout and, because every colour
    // is distinct, that no pixel moved.
    EXPECT_EQ(pixels, pattern.pixels);
    fk_graphics_texture_release_ref(&frame);

    // No change: null, the status untouched.
    for (int i = 0; i < 2; ++i) {
        // With no desktop change the capture gives null, and status keeps the 0 it had.
        EXPECT_EQ(fk_graphics_duplicator_capture(duplicator, &status), nullptr);
        EXPECT_EQ(status, 0);
    }
    syn::FillMonitor(kPrimary, 0xFF102030);
    frame = fk_graphics_duplicator_capture(duplicator, &status);
    ASSERT_NE(frame, nullptr);
    // The fill sets every pixel, so sampling (10,10) on a 64-pixel row is enough. The fill
    // 0xFF102030 must read back with 0x30 first.
    EXPECT_EQ(fktest::PixelAt(fktest::TexturePixels(frame), 64, 10, 10), (fktest::Rgba{0x30, 0x20, 0x10, 0xFF}));
    fk_graphics_texture_release_ref(&frame);
    // Only one duplication was opened across all captures, so a "no change" result does not reopen
    // it.
    EXPECT_EQ(syn::DuplicationsOpened(kPrimary), 1);
    fk_graphics_duplicator_release_ref(&duplicator);
    EXPECT_EQ(duplicator, nullptr);
}

TEST_F(CaptureTest, DuplicatorReopensAfterAnAccessLoss) {
    GraphicsScreenDuplicator* duplicator = fk_graphics_create_duplicator(Handle(kPrimary));
    int status = 0;
    GraphicsTexture* frame = fk_graphics_duplicator_capture(duplicator, &status);
    ASSERT_NE(frame, nullptr);
    fk_graphics_texture_release_ref(&frame);
    syn::LoseAccess(kPrimary);
    // The capture that meets the loss gives it up; the next one opens a new duplication.
    EXPECT_EQ(fk_graphics_duplicator_capture(duplicator, &status), nullptr);
    // Unlike the refusal cases below, a loss leaves the status at 0.
    EXPECT_EQ(status, 0);
    frame = fk_graphics_duplicator_capture(duplicator, &status);
    EXPECT_NE(frame, nullptr);
    EXPECT_EQ(status, 0);
    // A count of 2 shows that the reopen happened in the capture after the loss.
    EXPECT_EQ(syn::DuplicationsOpened(kPrimary), 2);
    fk_graphics_texture_release_ref(&frame);
    fk_graphics_duplicator_release_ref(&duplicator);
}

TEST_F(CaptureTest, DuplicatorThatCannotOpenReportsWhy) {
    struct Case {
        const char* what;
        uintptr_t handle;
        bool unsupported;
        int status;
        const char* log_prefix;
    };
    // Each row pairs a refusal with the exact status and log prefix the engine gives for it.
    // 0xDEAD is a handle that no monitor was added with.
    const Case cases[] = {
        {"a handle of no monitor", 0xDEAD, false, 256,
         "device_duplicator_get_monitor_index: Failed to get desc (887A0002)"},
        {"an unsupported monitor", kPrimary, true, 1, "InitDuplicator: DuplicateOutput failed, 0x887A0004"},
    };
    for (const Case& c : cases) {
        // The flag is set before the duplicator exists because the first open, at construction,
        // already depends on it.
        syn::SetDuplicationUnsupported(kPrimary, c.unsupported);
        // A fresh capture is scoped to the loop body, so each case counts only its own lines.
        LogCapture log;
        GraphicsScreenDuplicator* duplicator = fk_graphics_create_duplicator(Handle(c.handle));
        // The duplicator is returned even when it cannot open. Each capture then tries again,
        // gives null and sets the status.
        ASSERT_NE(duplicator, nullptr) << c.what;
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            EXPECT_EQ(fk_graphics_duplicator_capture(duplicator, &status), nullptr) << c.what;
            EXPECT_EQ(status, c.status) << c.what;
        }
        // Once at construction and once per capture.
        EXPECT_EQ(log.count_starting(c.log_prefix), 3) << c.what;
        fk_graphics_duplicator_release_ref(&duplicator);
    }
    // Cleared after the loop so the primary monitor is left supported.
    syn::SetDuplicationUnsupported(kPrimary, false);
}

TEST_F(CaptureTest, HdrCheckFollowsTheMonitorsFlag) {
    syn::MonitorSpec spec;
    spec.handle = 0x20002;
    spec.device_name = "\\\\.\\DISPLAY2";
    spec.rect = {1920, 0, 32, 32};
    spec.hdr = true;
    syn::AddMonitor(spec);
    // The check reads the monitor's flag at each call, so toggling it below changes the answer
    // without recreating anything. An unknown handle gives false.
    EXPECT_TRUE(fk_graphics_check_monitor_hdr(Handle(0x20002)));
    EXPECT_FALSE(fk_graphics_check_monitor_hdr(Handle(kPrimary)));
    EXPECT_FALSE(fk_graphics_check_monitor_hdr(Handle(0xDEAD)));
    syn::SetMonitorHdr(0x20002, false);
    EXPECT_FALSE(fk_graphics_check_monitor_hdr(Handle(0x20002)));
    syn::SetMonitorHdr(kPrimary, true);
    EXPECT_TRUE(fk_graphics_check_monitor_hdr(Handle(kPrimary)));
}

// ---- Whole-window capture --------------------------------------------------------------------------

constexpr fd::WindowHandle kWindow = 0x4400001;

// The window rect is at (100,100). The client rect sits 4 pixels in and 20 down, and is 8 narrower
// and 24 shorter. For 40×30 that is a 32×6 client, yet the frames captured below are 40×30, the
// whole window.
void AddWindow(int32_t width, int32_t height, uint32_t fill) {
    syn::WindowSpec spec;
    spec.handle = kWindow;
    spec.window = {100, 100, width, height};
    spec.client = {104, 120, width - 8, height - 24};
    spec.fill = fill;
    syn::AddWindow(spec);
}

// Takes bits 16-23, 8-15 and 0-7 of the colour in that order and forces the last byte to 255,
// which is how these tests compare read-back pixels with fill colours. For example, 0xFF0000FF
// gives {0x00, 0x00, 0xFF, 255}.
fktest::Rgba RgbaOf(uint32_t bgrx) {
    return {uint8_t(bgrx >> 16), uint8_t(bgrx >> 8), uint8_t(bgrx), 255};
}

TEST_F(CaptureTest, FirstFrameCallIsNullAndLaterCallsGiveCopies) {
    EXPECT_TRUE(fk_graphics_winrt_capturer_is_suppored());
    AddWindow(40, 30, 0xFF0000FF);
    GraphicsWinrtCapturer* capturer = fk_graphics_create_winrt_capturer(Handle(kWindow));
    ASSERT_NE(capturer, nullptr);
    // Listed by the device with a reference of its own.
    EXPECT_EQ(capturer->RefCount(), 2);
    // No capture is open until the first get_last_frame call. That call opens one and returns
    // null, since no frame has arrived yet.
    EXPECT_EQ(syn::OpenWindowCaptures(kWindow), 0);
    EXPECT_EQ(fk_graphics_winrt_capturer_get_last_frame(capturer), nullptr);
    EXPECT_EQ(syn::OpenWindowCaptures(kWindow), 1);
    // Waits until the display's thread has delivered pending frames, so the next call finds one.
    syn::WaitFramesDelivered();
    GraphicsTexture* first = fk_graphics_winrt_capturer_get_last_frame(capturer);
    ASSERT_NE(first, nullptr);
    // The copy handed back is held by the host alone, separate from the device's reference to the
    // capturer.
    EXPECT_EQ(first->RefCount(), 1);
    int w = 0, h = 0;
    fk_graphics_texture_get_size(first, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    // (39,29) is the bottom-right pixel, outside the client rect, yet it carries the fill because
    // the whole window is captured.
    EXPECT_EQ(fktest::PixelAt(fktest::TexturePixels(first), 40, 39, 29), RgbaOf(0xFF0000FF));

    // A new picture: the next copy has it, the host's earlier copy keeps its own.
    const fd::Image pattern = Pattern(40, 30);
    syn::SetWindowPicture(kWindow, pattern);
    syn::WaitFramesDelivered();
    GraphicsTexture* second = fk_graphics_winrt_capturer_get_last_frame(capturer);
    ASSERT_NE(second, nullptr);
    const std::vector<uint8_t> pixels = fktest::TexturePixels(second);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(fktest::PixelAt(pixels, 40, x, y), RgbaOf(pattern.At(x, y))) << x << "," << y;
    // first still shows the old fill after the new picture, so each call returns a separate copy
    // rather than a shared surface.
    EXPECT_EQ(fktest::PixelAt(fktest::TexturePixels(first), 40, 0, 0), RgbaOf(0xFF0000FF));
    fk_graphics_texture_release_ref(&first);
    fk_graphics_texture_release_ref(&second);
    fk_graphics_winrt_capturer_release_ref(&capturer);
}

TEST_F(CaptureTest, CapturerThatCannotStartLogsOnceAndStaysNull) {
    struct Case {
        const char* what;
        bool window;
        bool supported;
        const char* line;
    };
    const Case cases[] = {
        {"not a window", false, true, "init winrt capturer failed, "},
        {"no whole-window capture", true, false, "init winrt capturer failed, unsupport winrt"},
    };
    // Reset before each case so the support flag and the window from the previous case are gone.
    for (const Case& c : cases) {
        syn::Reset();
        syn::SetWholeWindowCaptureSupported(c.supported);
        EXPECT_EQ(fk_graphics_winrt_capturer_is_suppored(), c.supported) << c.what;
        // In the "not a window" case nothing is added, so kWindow names no window.
        if (c.window)
            AddWindow(20, 20, 0xFFFFFFFF);
        LogCapture log;
        GraphicsWinrtCapturer* capturer = fk_graphics_create_winrt_capturer(Handle(kWindow));
        ASSERT_NE(capturer, nullptr) << c.what;
        // Three calls, with deliveries waited on between them, must all give null while the whole
        // log holds one line.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fk_graphics_winrt_capturer_get_last_frame(capturer), nullptr) << c.what;
            syn::WaitFramesDelivered();
        }
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].first, FK_LOG_WARNING);
        EXPECT_EQ(lines[0].second.compare(0, strlen(c.line), c.line), 0) << lines[0].second;
        EXPECT_EQ(syn::OpenWindowCaptures(kWindow), 0);
        fk_graphics_winrt_capturer_release_ref(&capturer);
    }
}

TEST_F(CaptureTest, ResizeRecreatesThePoolOnce) {
    AddWindow(40, 30, 0xFF00FF00);
    GraphicsWinrtCapturer* capturer = fk_graphics_create_winrt_capturer(Handle(kWindow));
    // The cast reaches pool_recreations, which the exports do not expose.
    auto* d3d = static_cast<GraphicsWinrtCapturerD3D11*>(capturer);
    EXPECT_EQ(fk_graphics_winrt_capturer_get_last_frame(capturer), nullptr);
    syn::WaitFramesDelivered();
    auto size_of_last = [&] {
        GraphicsTexture* frame = fk_graphics_winrt_capturer_get_last_frame(capturer);
        EXPECT_NE(frame, nullptr);
        std::pair<int, int> size{0, 0};
        if (frame)
            fk_graphics_texture_get_size(frame, &size.first, &size.second);
        fk_graphics_texture_release_ref(&frame);
        return size;
    };
    EXPECT_EQ(size_of_last(), std::make_pair(40, 30));
    // The new client rect keeps the same 4/20 offsets and 8/24 shrink, now for a 60×50 window.
    syn::MoveWindow(kWindow, {100, 100, 60, 50}, {104, 120, 52, 26});
    syn::WaitFramesDelivered();
    // The frame that shows the resize still comes on a surface of the old pool size.
    EXPECT_EQ(size_of_last(), std::make_pair(40, 30));
    // The pool is recreated once, on the frame that showed the new size.
    EXPECT_EQ(d3d->pool_recreations(), 1);
    syn::FillWindow(kWindow, 0xFFFF0000);
    syn::WaitFramesDelivered();
    // A fresh fill after the resize arrives at the new 60×50 size.
    EXPECT_EQ(size_of_last(), std::make_pair(60, 50));
    syn::FillWindow(kWindow, 0xFF0000FF);
    syn::WaitFramesDelivered();
    // Further frames of the same size leave the count at 1.
    EXPECT_EQ(d3d->pool_recreations(), 1);
    fk_graphics_winrt_capturer_release_ref(&capturer);
}

TEST_F(CaptureTest, ReleasedCapturerGoesAtTheNextRenderPass) {
    AddWindow(16, 16, 0xFFFFFFFF);
    GraphicsWinrtCapturer* capturer = fk_graphics_create_winrt_capturer(Handle(kWindow));
    fk_graphics_winrt_capturer_get_last_frame(capturer);
    EXPECT_EQ(syn::OpenWindowCaptures(kWindow), 1);
    fk_graphics_winrt_capturer_release_ref(&capturer);
    EXPECT_EQ(capturer, nullptr);
    // Still held by the device's list until the render pass unlists it.
    EXPECT_EQ(syn::OpenWindowCaptures(kWindow), 1);
    // This render pass unlists the released capturer, which closes its capture.
    fk_graphics_draw();
    EXPECT_EQ(syn::OpenWindowCaptures(kWindow), 0);
}

TEST_F(CaptureTest, CapturerReleasedAfterTheDeviceOnlyLosesTheReference) {
    AddWindow(16, 16, 0xFFFFFFFF);
    GraphicsWinrtCapturer* capturer = fk_graphics_create_winrt_capturer(Handle(kWindow));
    fk_graphics_winrt_capturer_get_last_frame(capturer);
    syn::WaitFramesDelivered();
    GraphicsTexture* frame = fk_graphics_winrt_capturer_get_last_frame(capturer);
    ASSERT_NE(frame, nullptr);
    fk_graphics_texture_release_ref(&frame);
    // Destroying the device ends the capture while the host still holds the capturer.
    fk_destroy_graphics();
    // The capture ended with the device; the host's object gives nothing more.
    EXPECT_EQ(syn::OpenWindowCaptures(kWindow), 0);
    syn::FillWindow(kWindow, 0xFF123456);
    syn::WaitFramesDelivered();
    // Later pictures do not reach it. The release below still works and nulls the pointer.
    EXPECT_EQ(fk_graphics_winrt_capturer_get_last_frame(capturer), nullptr);
    fk_graphics_winrt_capturer_release_ref(&capturer);
    EXPECT_EQ(capturer, nullptr);
}

// Frames arrive on the display's thread while the drawing thread copies the last frame and draws
// it: every copy the host gets is one whole picture.
TEST_F(CaptureTest, FramesArrivingWhileTheEngineDrawsStayWhole) {
    AddWindow(48, 36, 0xFF000000);
    GraphicsWinrtCapturer* capturer = fk_graphics_create_winrt_capturer(Handle(kWindow));
    GraphicsScene* scene = fk_create_graphics_scene(48, 36, false);
    GraphicsView* view = fk_create_graphics_view(nullptr, 48, 36, 0, false);
    GraphicsTexItem* item = fk_create_graphics_tex_item(48, 36);
    fk_graphics_scene_add_item(scene, item);
    fk_graphics_view_set_scene(view, scene);

    // Shared with the tick callback on the drawing thread. The counters are atomic because the
    // main thread reads them while that thread runs.
    struct Checker {
        GraphicsWinrtCapturer* capturer;
        GraphicsTexItem* item;
        std::atomic<int> copies{0};
        std::atomic<int> torn{0};
    } checker{capturer, item};
    // The item's tick runs on the drawing thread, as a capture plug-in's would.
    fk_graphics_item_set_tick_callback(
        item,
        [](void* user) {
            auto* c = static_cast<Checker*>(user);
            // Each tick takes a copy. Every fill is one colour, so any pixel that differs from
            // pixel 0 marks a copy that mixes two pictures.
            GraphicsTexture* frame = fk_graphics_winrt_capturer_get_last_frame(c->capturer);
            if (!frame)
                return;
            const std::vector<uint8_t> pixels = fktest::TexturePixels(frame);
            for (size_t i = 4; i < pixels.size(); i += 4)
                if (memcmp(&pixels[i], &pixels[0], 4) != 0) {
                    ++c->torn;
                    break;
                }
            ++c->copies;
            // Showing the copy through the item makes the draw read it while the display's thread
            // writes new frames.
            fk_graphics_item_update_tex(c->item, frame);
            fk_graphics_texture_release_ref(&frame);
        },
        &checker);

    std::atomic<bool> stop{false};
    std::thread drawing([&] {
        // Draws back to back until stop is set, since a manual-draw device draws only when
        // fk_graphics_draw is called.
        while (!stop.load())
            fk_graphics_draw();
    });
    // New pictures keep coming until the drawing thread has taken many copies; the time limit is
    // only a safety net.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Sends at least 300 pictures, and more until 50 copies have been taken. Each fill is
    // i*0x010305 masked to 24 bits; for example, i = 2 gives 0xFF02060A.
    for (uint32_t i = 0; i < 300 || checker.copies.load() < 50; ++i) {
        syn::FillWindow(kWindow, 0xFF000000u | (i * 0x010305u & 0xFFFFFF));
        // Waiting on every eighth picture keeps the main thread from running many frames ahead of
        // the display's thread.
        if (i % 8 == 0)
            syn::WaitFramesDelivered();
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the drawing thread took only " << checker.copies.load() << " copies";
            break;
        }
    }
    // The last wait lets pending deliveries finish before the drawing thread stops.
    syn::WaitFramesDelivered();
    stop.store(true);
    drawing.join();
    EXPECT_GE(checker.copies.load(), 50);
    EXPECT_EQ(checker.torn.load(), 0);

    // The callback points at checker on this stack, so it is cleared before the objects are
    // released.
    fk_graphics_item_set_tick_callback(item, nullptr, nullptr);
    fk_graphics_view_release_ref(&view);
    fk_graphics_scene_release_ref(&scene);
    // The item is released through a GraphicsItem* variable, which is what the item release export
    // takes. In C++ the conversion needs no cast.
    GraphicsItem* as_item = item;
    fk_graphics_item_release_ref(&as_item);
    fk_graphics_winrt_capturer_release_ref(&capturer);
}

}  // namespace
