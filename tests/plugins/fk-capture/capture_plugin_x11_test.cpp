// The capture plug-in on a real X server (run under xvfb-run): a test window with known content
// and its own cursor is captured by the window kind's client-area mode and by the monitor kind,
// with the cursor drawn where the pointer was warped to, and a button press made with XTEST
// reaches the plug-in's hook through XInput 2 and starts the ring.
#include <framekit.h>

#include "display/display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "plugin_host.h"

// Last: Xlib's macros (Bool, Status) would otherwise rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Bool
#undef Status

namespace {

using pluginhost::Rgba;
using pluginhost::Settings;
using pluginhost::Shown;

constexpr int kWinX = 40, kWinY = 30, kWinW = 64, kWinH = 48;
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kMagenta{255, 0, 255, 255};

// The clock the plug-in stamps clicks with: the hook thread reads the moment of the click, the
// drawing thread (this one) a moment 150 ms later, so that a stamped click always shows its ring.
std::atomic<uint64_t> click_moment{100000};
std::thread::id drawing_thread;
uint64_t SplitClock() {
    return std::this_thread::get_id() == drawing_thread ? click_moment.load() + 150 : click_moment.load();
}

unsigned long Pixel(Display* display, unsigned short r, unsigned short g, unsigned short b, XColor* color) {
    color->red = r;
    color->green = g;
    color->blue = b;
    color->flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), color);
    return color->pixel;
}

class CapturePluginX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        const int screen = DefaultScreen(display_);
        const Window root = RootWindow(display_, screen);

        // A window of green with a blue right half, mapped without a window manager.
        XColor green, blue, magenta, black;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = Pixel(display_, 0, 0xFFFF, 0, &green);
        window_ = XCreateWindow(display_, root, kWinX, kWinY, kWinW, kWinH, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, window_);
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        XSetForeground(display_, gc, Pixel(display_, 0, 0, 0xFFFF, &blue));
        XFillRectangle(display_, window_, gc, kWinW / 2, 0, kWinW / 2, kWinH);
        XFreeGC(display_, gc);

        // Its cursor: a solid magenta 6 x 6 square with the hotspot at its top-left corner.
        Pixmap bits = XCreatePixmap(display_, root, 6, 6, 1);
        GC bit_gc = XCreateGC(display_, bits, 0, nullptr);
        XSetForeground(display_, bit_gc, 1);
        XFillRectangle(display_, bits, bit_gc, 0, 0, 6, 6);
        XFreeGC(display_, bit_gc);
        Pixel(display_, 0xFFFF, 0, 0xFFFF, &magenta);
        Pixel(display_, 0, 0, 0, &black);
        cursor_ = XCreatePixmapCursor(display_, bits, bits, &magenta, &black, 0, 0);
        XFreePixmap(display_, bits);
        XDefineCursor(display_, window_, cursor_);
        Warp(10, 10);

        fk_graphics_info info{};
        info.shader_path = FK_TEST_SHADER_DIR;
        info.manual_draw = true;
        ASSERT_EQ(fk_create_graphics(&info), 0);
        ASSERT_TRUE(fk_open_plugin(&plugin_, FK_CAPTURE_PLUGIN));
    }
    void TearDown() override {
        for (FKVideoSource*& s : sources_)
            fk_video_source_release_ref(&s);
        fk_close_plugin(&plugin_);
        fk_destroy_graphics();
        if (display_) {
            XFreeCursor(display_, cursor_);
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }

    // Moves the pointer to a point of the window and waits until the server has done it.
    void Warp(int x, int y) {
        XWarpPointer(display_, None, window_, 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

    // The test window through the window kind in a capture mode, with the settings also handed
    // over as its cursor settings.
    FKVideoSource* WindowSource(int mode, Settings& s) {
        s.Int("hwnd", static_cast<int64_t>(window_)).Int("capture_mode", mode);
        FKVideoSource* source = Make("window_capturer", s.data, kWinW, kWinH);
        if (source)
            fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(s.data));
        return source;
    }

    FKVideoSource* Make(const char* kind, FrameKitData* settings, int w, int h) {
        FKVideoSource* source = fk_create_video_source(kind, settings, w, h);
        if (source)
            sources_.push_back(source);
        return source;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    Cursor cursor_ = 0;
    fk_plugin* plugin_ = nullptr;
    std::vector<FKVideoSource*> sources_;
};

TEST_F(CapturePluginX11, TheWindowKindCapturesTheClientAreaWithTheCursorAtThePointer) {
    Settings s;
    s.Bool("capture_cursor", true);
    FKVideoSource* source = WindowSource(0, s);
    ASSERT_NE(source, nullptr);
    Shown shown(source, kWinW, kWinH);
    shown.DrawCaptured();
    EXPECT_EQ(shown.At(20, 30), kGreen);
    EXPECT_EQ(shown.At(50, 30), kBlue);
    EXPECT_EQ(shown.At(10, 10), kMagenta);
    EXPECT_EQ(shown.At(15, 15), kMagenta);
    EXPECT_EQ(shown.At(17, 17), kGreen);

    Warp(40, 20);
    shown.Draw();
    EXPECT_EQ(shown.At(40, 20), kMagenta);
    EXPECT_EQ(shown.At(10, 10), kGreen) << "the cursor moved with the pointer";
}

TEST_F(CapturePluginX11, WindowCaptureModeOneCapturesTheWholeWindowWithTheCursor) {
    Settings s;
    s.Bool("capture_cursor", true);
    FKVideoSource* source = WindowSource(1, s);
    ASSERT_NE(source, nullptr);
    Shown shown(source, kWinW, kWinH);
    // Pictures come from the display layer's frame thread: frames are drawn until the window's
    // shows, with a generous limit as a safety net only.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    shown.DrawCaptured();
    while (shown.At(20, 30) != kGreen && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
        shown.Draw();
    }
    EXPECT_EQ(shown.At(20, 30), kGreen);
    EXPECT_EQ(shown.At(50, 30), kBlue);
    EXPECT_EQ(shown.At(10, 10), kMagenta);
}

TEST_F(CapturePluginX11, TheMonitorKindCapturesTheScreenWithTheCursor) {
    const std::vector<fkdisplay::Monitor> monitors = fkdisplay::display().Monitors();
    ASSERT_FALSE(monitors.empty());
    const fkdisplay::Monitor& monitor = monitors[0];
    Settings s;
    s.Str("device_id", monitor.interface_name.c_str());
    FKVideoSource* source = Make("monitor_capturer", s.data, monitor.mode_width, monitor.mode_height);
    ASSERT_NE(source, nullptr);
    Settings cursor;
    cursor.Bool("capture_cursor", true);
    fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(cursor.data));
    Shown shown(source, monitor.mode_width, monitor.mode_height);
    shown.DrawCaptured();
    EXPECT_EQ(shown.At(kWinX + 20, kWinY + 30), kGreen);
    EXPECT_EQ(shown.At(kWinX + 50, kWinY + 30), kBlue);
    EXPECT_EQ(shown.At(kWinX + 10, kWinY + 10), kMagenta);
    Warp(30, 40);
    shown.Draw();
    EXPECT_EQ(shown.At(kWinX + 30, kWinY + 40), kMagenta);
    EXPECT_EQ(shown.At(kWinX + 10, kWinY + 10), kGreen);
}

// The cursor lands over the captured pointer whatever size the item shows the picture at: the
// window (64 x 48) shown at full size, at half size, stretched to 64 x 24, and kept in its
// aspect in a 64 x 24 item (a 32 x 24 picture 16 pixels in). The pointer moves with XTest.
TEST_F(CapturePluginX11, TheCursorIsOverThePointerAtAnyItemSize) {
    const struct {
        const char* name;
        int width, height;
        bool keep_aspect;
        float sx, sy;  // item pixels per captured pixel
        int left;      // where the picture starts in the item
    } cases[] = {
        {"full", kWinW, kWinH, true, 1.0f, 1.0f, 0},
        {"half", kWinW / 2, kWinH / 2, true, 0.5f, 0.5f, 0},
        {"stretched", kWinW, kWinH / 2, false, 1.0f, 0.5f, 0},
        {"kept in aspect", kWinW, kWinH / 2, true, 0.5f, 0.5f, kWinW / 4},
    };
    const struct { int x, y; } points[] = {{8, 8}, {40, 20}, {50, 36}};
    for (const auto& c : cases) {
        Settings s;
        s.Bool("capture_cursor", true);
        s.Int("hwnd", static_cast<int64_t>(window_)).Int("capture_mode", 0);
        FKVideoSource* source = Make("window_capturer", s.data, c.width, c.height);
        ASSERT_NE(source, nullptr);
        fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(s.data));
        fk_video_source_set_keepaspect(source, c.keep_aspect);
        Shown shown(source, c.width, c.height);
        shown.DrawCaptured();
        for (const auto& p : points) {
            int root_x = 0, root_y = 0;
            Window child = 0;
            XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), p.x, p.y, &root_x, &root_y, &child);
            XTestFakeMotionEvent(display_, DefaultScreen(display_), root_x, root_y, CurrentTime);
            XSync(display_, False);
            shown.Draw();
            // The cursor's 6 x 6 square starts at the hotspot: its scaled middle is magenta, and
            // the picture beyond its far corner is not.
            const int x = c.left + static_cast<int>(p.x * c.sx), y = static_cast<int>(p.y * c.sy);
            const int mx = c.left + static_cast<int>((p.x + 3) * c.sx), my = static_cast<int>((p.y + 3) * c.sy);
            EXPECT_EQ(shown.At(mx, my), kMagenta) << c.name << " at " << p.x << "," << p.y;
            const int fx = c.left + static_cast<int>((p.x + 8) * c.sx), fy = static_cast<int>((p.y + 8) * c.sy);
            EXPECT_NE(shown.At(fx, fy), kMagenta) << c.name << " beyond " << p.x << "," << p.y;
            if (x > c.left + 1 && y > 1) {
                EXPECT_NE(shown.At(x - 2, y - 2), kMagenta) << c.name << " before " << p.x << "," << p.y;
            }
        }
    }
}

TEST_F(CapturePluginX11, AnXTestButtonPressReachesTheHookAndStartsTheRing) {
    void* module = fk_load_library(FK_CAPTURE_PLUGIN);
    ASSERT_NE(module, nullptr);
    auto set_clock =
        reinterpret_cast<void (*)(uint64_t(*)(void))>(fk_library_proc(module, "fk_capture_set_click_clock"));
    ASSERT_NE(set_clock, nullptr);
    drawing_thread = std::this_thread::get_id();
    set_clock(SplitClock);

    Settings s;
    s.Bool("capture_cursor", true)
        .Uint("cursor_shadow_radius", 16)
        .Str("cursor_animation", "ring")
        .Uint("cursor_animation_color", 0xFF0000FFu);  // opaque red
    FKVideoSource* source = WindowSource(0, s);
    ASSERT_NE(source, nullptr);
    Warp(20, 20);
    Shown shown(source, kWinW, kWinH);
    shown.DrawCaptured();
    EXPECT_EQ(shown.At(14, 20), kGreen) << "no click yet";

    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    // The hook thread stamps the press on its own time; frames are drawn until the ring shows,
    // with a generous limit as a safety net only.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ring = false;
    while (!ring && std::chrono::steady_clock::now() < give_up) {
        shown.Draw();
        ring = shown.At(14, 20) == Rgba{255, 0, 0, 255};
        if (!ring)
            std::this_thread::yield();
    }
    EXPECT_TRUE(ring) << "the ring 6 pixels left of the pointer";
    EXPECT_EQ(shown.At(18, 20), kGreen) << "the ring is hollow";

    set_clock(nullptr);
    fk_free_library(module);
}

}  // namespace
