// The capture plug-in as a host drives it: loaded by path through fk_open_plugin, sources made and
// drawn through the engine's exports on the manual-draw device, the desktop laid out with the
// display layer's synthetic backend, clicks injected through the mouse hook. Frames are read from
// a scene's RGBA output.
#include <framekit.h>
#include "mousehook/mousehook.h"
#include "display/display-synthetic.h"

#include "plugin_host.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace synth = fkdisplay::synthetic;
using fkdisplay::CursorImage;
using fkdisplay::CursorKind;
using fkdisplay::Rect;
using pluginhost::Opaque;
using pluginhost::Rgba;
using pluginhost::Settings;
using pluginhost::Shown;

// Handle of the one synthetic monitor that SetUp registers for every test; kSecond is added only
// where a test needs a second monitor next to it.
constexpr fkdisplay::MonitorHandle kMonitor = 0x20001;
constexpr fkdisplay::MonitorHandle kSecond = 0x20002;
// The whole-monitor sources are made at this size, and the monitor kinds write these values back
// into the creation settings as "width" and "height".
constexpr int kMonitorW = 64;
constexpr int kMonitorH = 48;
constexpr uint32_t kBlue = 0xFF0000FFu;  // BGRX as a 32-bit value: 0xXXRRGGBB
// Written in the same layout as kBlue; several tests split or refill the monitor between the two
// colours so a moved or refreshed capture shows up as a colour change at a fixed sample point.
constexpr uint32_t kGreen = 0xFF00FF00u;

// ---- Log lines at level 20 ----

std::mutex log_mutex;
// Filled by RecordLog under log_mutex, cleared in SetUp and before each creation case, and read
// only through the Warnings() copy.
std::vector<std::string> warnings;

// Keeps warning-level lines only and formats each into a 512-byte buffer, so vsnprintf truncates a
// longer message rather than overflowing it.
void RecordLog(int level, const char* format, va_list args, void*) {
    if (level != FK_LOG_WARNING)
        return;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(log_mutex);
    warnings.push_back(text);
}

// ---- The plug-in's click clock ----

std::atomic<uint64_t> fake_now{0};
// Installed into the plug-in through set_clock_, so click times and ring ages come from fake_now
// and not from real time; the atomic lets the hook thread read it while the test thread sets it.
uint64_t FakeClock() {
    return fake_now.load();
}

// Builds a kArgb cursor of one colour over all w * h pixels, with the size_t cast taken before the
// multiplication; with the default hotspot the cursor's top-left pixel lands on the pointer
// position.
CursorImage ArgbCursor(int w, int h, uint32_t argb, int hotspot_x = 0, int hotspot_y = 0) {
    CursorImage image;
    image.kind = CursorKind::kArgb;
    image.width = w;
    image.height = h;
    image.hotspot_x = hotspot_x;
    image.hotspot_y = hotspot_y;
    image.color.assign(static_cast<size_t>(w) * h, argb);
    return image;
}

// The plug-in and its library handle live for the whole suite, while the synthetic desktop, the
// warning list and the graphics device are rebuilt for each test.
class CapturePlugin : public ::testing::Test {
protected:
    // The log handle is set before the plug-in is opened so load-time warnings are caught; the
    // same path is loaded once more as a library only to reach the clock-setter export.
    static void SetUpTestSuite() {
        fk_set_log_handle(RecordLog, nullptr);
        ASSERT_TRUE(fk_open_plugin(&plugin_, FK_CAPTURE_PLUGIN));
        module_ = fk_load_library(FK_CAPTURE_PLUGIN);
        ASSERT_NE(module_, nullptr);
        // The cast must match the export's signature: it takes a function returning uint64_t, with
        // no arguments.
        set_clock_ =
            reinterpret_cast<void (*)(uint64_t(*)(void))>(fk_library_proc(module_, "fk_capture_set_click_clock"));
        ASSERT_NE(set_clock_, nullptr);
    }
    static void TearDownTestSuite() {
        // The clock is taken back to null first, while the library is still loaded, and only then
        // are the library handle and the plug-in released.
        set_clock_(nullptr);
        fk_free_library(module_);
        fk_close_plugin(&plugin_);
    }

    // Every test starts from one blue 64 x 48 monitor at the origin, a hidden cursor, both buttons
    // up and no warnings.
    void SetUp() override {
        synth::Reset();
        synth::RemoveAllMonitors();
        synth::MonitorSpec m;
        m.handle = kMonitor;
        m.device_name = "\\\\.\\DISPLAY1";
        m.interface_name = "test-monitor-1";
        m.rect = {0, 0, kMonitorW, kMonitorH};
        m.fill = kBlue;
        synth::AddMonitor(m);
        // With the cursor hidden, a source with cursor capture on still shows the plain monitor
        // until a test calls SetCursor.
        synth::HideCursor();
        synth::SetButtons(false, false);
        {
            std::lock_guard<std::mutex> lock(log_mutex);
            warnings.clear();
        }
        // manual_draw means frames are produced only when a test draws through Shown; a nonzero
        // result from fk_create_graphics fails the test before any source is made.
        fk_graphics_info info{};
        info.shader_path = FK_TEST_SHADER_DIR;
        info.manual_draw = true;
        ASSERT_EQ(fk_create_graphics(&info), 0);
        // Installed after the device exists and again for every test, so each test's clicks are
        // stamped from fake_now.
        set_clock_(FakeClock);
    }
    // Sources are released before the device they draw on is destroyed.
    void TearDown() override {
        for (FKVideoSource*& s : sources_)
            fk_video_source_release_ref(&s);
        fk_destroy_graphics();
    }

    // A source the fixture releases; null when refused.
    FKVideoSource* Make(const char* kind, FrameKitData* settings, int w, int h) {
        // Only sources that were made are recorded, so TearDown releases each one exactly once and
        // refused kinds leave nothing behind.
        FKVideoSource* source = fk_create_video_source(kind, settings, w, h);
        if (source)
            sources_.push_back(source);
        return source;
    }

    // The area of the whole test monitor, with cursor settings applied.
    FKVideoSource* MonitorArea(FrameKitData* cursor_settings) {
        // Settings covering the whole monitor; the optional cursor settings are handed over as a
        // pointer cast to intptr_t, and a null argument skips that call.
        Settings s;
        s.Int("x", 0).Int("y", 0).Uint("width", kMonitorW).Uint("height", kMonitorH);
        FKVideoSource* source = Make("monitor_area_capturer", s.data, kMonitorW, kMonitorH);
        if (source && cursor_settings)
            fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(cursor_settings));
        return source;
    }

    // Returns a copy taken under the lock, so callers compare it without holding log_mutex.
    static std::vector<std::string> Warnings() {
        std::lock_guard<std::mutex> lock(log_mutex);
        return warnings;
    }

    // Static because the plug-in is opened once for the suite; the per-test sources sit in
    // sources_ instead.
    static fk_plugin* plugin_;
    static void* module_;
    static void (*set_clock_)(uint64_t (*)(void));
    std::vector<FKVideoSource*> sources_;
};

fk_plugin* CapturePlugin::plugin_ = nullptr;
void* CapturePlugin::module_ = nullptr;
void (*CapturePlugin::set_clock_)(uint64_t (*)(void)) = nullptr;

// Each case clears the warnings first; a non-empty expected text means the kind must refuse with
// exactly that one warning, while an empty text means it must be made with no warning at all.
TEST_F(CapturePlugin, CreationRefusalsAndSizeWriteBack) {
    const struct {
        const char* kind;
        const char* device_id;  // null: not set
        const char* warning;    // null: refused silently; "" made
    } cases[] = {
        {"monitor_duplicator", nullptr, "Create duplicator failed, plz input device_id"},
        {"monitor_duplicator", "nope", "Create duplicator failed, cannot find available device: nope"},
        {"monitor_capturer", nullptr, "Create gdi minitor capture failed, plz input device_id"},
        {"monitor_capturer", "nope", "Create gdi monitor capturer failed, cannot find available device: nope"},
        {"monitor_duplicator", "test-monitor-1", ""},
        {"monitor_capturer", "\\\\.\\DISPLAY1", ""},  // the device name, no interface name matching
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.device_id ? c.device_id : "(none)"));
        {
            std::lock_guard<std::mutex> lock(log_mutex);
            warnings.clear();
        }
        Settings s;
        if (c.device_id)
            s.Str("device_id", c.device_id);
        // The requested 16 x 16 size is ignored by the monitor kinds: the matched monitor's size
        // is written back into s.
        FKVideoSource* source = Make(c.kind, s.data, 16, 16);
        if (*c.warning) {
            EXPECT_EQ(source, nullptr);
            EXPECT_EQ(Warnings(), std::vector<std::string>{c.warning});
        } else {
            ASSERT_NE(source, nullptr);
            EXPECT_TRUE(Warnings().empty());
            // Example: asking for 16 x 16 on test-monitor-1 leaves width 64 and height 48 in the
            // settings the host passed in.
            EXPECT_EQ(fk_core_data_get_uint(s.data, "width"), uint64_t(kMonitorW));
            EXPECT_EQ(fk_core_data_get_uint(s.data, "height"), uint64_t(kMonitorH));
            EXPECT_EQ(fk_video_source_get_type(source), 0);
            // get_properties hands out the kept settings.
            FrameKitData* props = fk_video_source_get_property(source);
            // get_property hands back the very settings object the source was created with; the
            // test then drops the reference it obtained.
            EXPECT_EQ(props, s.data);
            fk_core_data_release_ref(&props);
        }
    }

    // An area of width 0 is refused without a word; areas and windows have their types.
    Settings empty;
    // A zero width is refused with no warning, so the list checked next stays empty.
    empty.Int("x", 0).Int("y", 0).Uint("width", 0).Uint("height", 10);
    EXPECT_EQ(Make("monitor_area_capturer", empty.data, 16, 16), nullptr);
    EXPECT_TRUE(Warnings().empty());
    Settings area;
    // Made without "x" or "y" at all, and reported as type 1.
    area.Uint("width", 8).Uint("height", 8);
    FKVideoSource* a = Make("monitor_area_capturer", area.data, 8, 8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fk_video_source_get_type(a), 1);
    Settings window;
    // Handle 0x77 is not a registered synthetic window, yet the window kind is still made,
    // reported as type 2 and kept at its aspect ratio.
    window.Int("hwnd", 0x77);
    FKVideoSource* w = Make("window_capturer", window.data, 8, 8);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(fk_video_source_get_type(w), 2);
    EXPECT_TRUE(fk_video_source_is_keepaspect(w));
}

// If device names were matched first, the 64 x 48 first monitor would win; the written-back 32 x
// 24 shows the second monitor's interface name matched.
TEST_F(CapturePlugin, InterfaceNamesAreMatchedBeforeDeviceNames) {
    // The second monitor's interface name is the first one's device name.
    synth::MonitorSpec m;
    m.handle = kSecond;
    m.device_name = "\\\\.\\DISPLAY2";
    m.interface_name = "\\\\.\\DISPLAY1";
    // Placed right of the first monitor, so the two rectangles do not overlap.
    m.rect = {kMonitorW, 0, 32, 24};
    synth::AddMonitor(m);
    Settings s;
    s.Str("device_id", "\\\\.\\DISPLAY1");
    ASSERT_NE(Make("monitor_capturer", s.data, 8, 8), nullptr);
    EXPECT_EQ(fk_core_data_get_uint(s.data, "width"), 32u);
    EXPECT_EQ(fk_core_data_get_uint(s.data, "height"), 24u);
}

TEST_F(CapturePlugin, MonitorAndAreaCaptureTheDesktopAndTheOriginUpdateMovesTheArea) {
    // Left half (x below 32) blue, right half green, so one sample per half tells whether the
    // whole monitor is captured.
    fkdisplay::Image picture = fkdisplay::Image::Filled(kMonitorW, kMonitorH, kBlue);
    for (int y = 0; y < kMonitorH; ++y)
        for (int x = 32; x < kMonitorW; ++x)
            picture.Set(x, y, kGreen);
    synth::SetMonitorPicture(kMonitor, picture);

    Settings monitor;
    monitor.Str("device_id", "test-monitor-1");
    FKVideoSource* whole = Make("monitor_capturer", monitor.data, kMonitorW, kMonitorH);
    ASSERT_NE(whole, nullptr);
    Shown shown(whole, kMonitorW, kMonitorH);
    shown.DrawCaptured();
    EXPECT_EQ(shown.At(5, 5), Opaque(kBlue));
    EXPECT_EQ(shown.At(40, 40), Opaque(kGreen));

    Settings area;
    area.Int("x", 0).Int("y", 0).Uint("width", 16).Uint("height", 16);
    // A 16 x 16 area at the origin lies in the blue half.
    FKVideoSource* part = Make("monitor_area_capturer", area.data, 16, 16);
    ASSERT_NE(part, nullptr);
    Shown shown_part(part, 16, 16);
    shown_part.DrawCaptured();
    EXPECT_EQ(shown_part.At(8, 8), Opaque(kBlue));
    Settings moved;
    // Only the origin is updated: sample 8,8 then reads desktop 48,18, in the green half.
    moved.Int("x", 40).Int("y", 10);
    fk_video_source_update(part, moved.data);
    shown_part.Draw();
    EXPECT_EQ(shown_part.At(8, 8), Opaque(kGreen));
    // The update changes neither the area's size nor the settings it was created with.
    EXPECT_EQ(fk_core_data_get_uint(area.data, "width"), 16u) << "the size stays";
}

// Renaming through AddMonitor with the same handle replaces the monitor in place, keeping its
// rectangle but changing its fill to green.
TEST_F(CapturePlugin, DuplicatorFallsBackToDesktopGrabsForGoodAfterElevenFailedCreations) {
    Settings s;
    s.Str("device_id", "test-monitor-1");
    FKVideoSource* source = Make("monitor_duplicator", s.data, kMonitorW, kMonitorH);
    ASSERT_NE(source, nullptr);
    // The monitor is renamed in place: its "device_id" finds nothing, so no duplicator can be made,
    // while the desktop grabs still see its rectangle.
    synth::MonitorSpec renamed;
    renamed.handle = kMonitor;
    renamed.device_name = "\\\\.\\DISPLAY9";
    renamed.interface_name = "renamed";
    renamed.rect = {0, 0, kMonitorW, kMonitorH};
    renamed.fill = kGreen;
    synth::AddMonitor(renamed);
    Shown shown(source, kMonitorW, kMonitorH);
    shown.Draw();  // the placeholder
    // After the placeholder draw, draws 1 to 11 each fail to make a duplicator and show opaque
    // black; the next draw is the first desktop grab.
    for (int tick = 1; tick <= 11; ++tick) {
        shown.Draw();
        ASSERT_EQ(shown.At(10, 10), (Rgba{0, 0, 0, 255})) << "tick " << tick << ": nothing captured yet";
    }
    shown.Draw();
    EXPECT_EQ(shown.At(10, 10), Opaque(kGreen)) << "the twelfth tick grabs the desktop";

    // For good: the name comes back, and the desktop grabs stay.
    synth::MonitorSpec back = renamed;
    back.device_name = "\\\\.\\DISPLAY1";
    back.interface_name = "test-monitor-1";
    back.fill = kBlue;
    // With the original name back, three more draws still show desktop grabs: the blue fill
    // appears, and no duplication was ever opened for the monitor.
    synth::AddMonitor(back);
    for (int tick = 0; tick < 3; ++tick)
        shown.Draw();
    EXPECT_EQ(shown.At(10, 10), Opaque(kBlue));
    EXPECT_EQ(synth::DuplicationsOpened(kMonitor), 0);
}

// HDR is set before creation, yet the duplication serves the first 29 ticks; the loops show HDR
// checked every 30 ticks, at tick 30 and again at tick 60.
TEST_F(CapturePlugin, DuplicatorUsesTheDuplicationAndTheDesktopGrabsOnlyWhileTheMonitorShowsHdr) {
    synth::SetMonitorHdr(kMonitor, true);
    Settings s;
    s.Str("device_id", "test-monitor-1");
    FKVideoSource* source = Make("monitor_duplicator", s.data, kMonitorW, kMonitorH);
    ASSERT_NE(source, nullptr);
    Shown shown(source, kMonitorW, kMonitorH);
    shown.Draw();  // the placeholder
    // Each tick follows a change of the desktop, so that a duplication has a picture to give.
    const uint32_t colours[] = {kBlue, kGreen, 0xFFFF0000u};
    int tick = 0;
    // The delivered-picture count rising across a draw marks a frame served by the duplication; a
    // correct colour with no rise marks a desktop grab.
    auto next = [&](const char* path, bool duplicated) {
        ++tick;
        // Ticks 1, 2, 3 give green, red, blue, so consecutive ticks always change the desktop and
        // each draw has a new picture to show.
        const uint32_t colour = colours[tick % 3];
        synth::FillMonitor(kMonitor, colour);
        const int before = synth::PicturesDelivered(kMonitor);
        shown.Draw();
        ASSERT_EQ(shown.At(10, 10), Opaque(colour)) << path << ", tick " << tick;
        ASSERT_EQ(synth::PicturesDelivered(kMonitor) > before, duplicated) << path << ", tick " << tick;
    };
    // HDR is first looked at on the 30th tick; until then the duplication serves.
    while (tick < 29)
        next("before the first check", true);
    // Ticks 30 to 59: HDR was seen, so each frame comes from desktop grabs and the delivered count
    // stays put.
    while (tick < 59)
        next("HDR", false);
    synth::SetMonitorHdr(kMonitor, false);
    // Ticks 60 to 62: the check at 60 finds no HDR and the duplication serves again.
    while (tick < 62)
        next("HDR gone at the 60th tick", true);
}

TEST_F(CapturePlugin, ALostDuplicationHandsTheMonitorToTheDesktopGrabsForGood) {
    Settings s;
    s.Str("device_id", "test-monitor-1");
    FKVideoSource* source = Make("monitor_duplicator", s.data, kMonitorW, kMonitorH);
    ASSERT_NE(source, nullptr);
    Shown shown(source, kMonitorW, kMonitorH);
    // The first draw opens exactly one duplication and shows the blue fill through it.
    shown.DrawCaptured();
    EXPECT_EQ(shown.At(10, 10), Opaque(kBlue));
    EXPECT_EQ(synth::DuplicationsOpened(kMonitor), 1);

    // The duplication goes and cannot be opened again: the grabs take over within a few ticks.
    synth::SetAccessDenied(kMonitor, true);
    synth::FillMonitor(kMonitor, kGreen);
    int ticks = 0;
    // Bounded at five draws, so a fallback that never comes fails at the assertion instead of
    // looping forever.
    while (shown.At(10, 10) != Opaque(kGreen) && ticks < 5) {
        shown.Draw();
        ++ticks;
    }
    ASSERT_EQ(shown.At(10, 10), Opaque(kGreen));
    // For good: with access back, no duplication is opened again.
    synth::SetAccessDenied(kMonitor, false);
    // The count after the takeover; none of the following draws may raise it, even with access
    // allowed again.
    const int opened = synth::DuplicationsOpened(kMonitor);
    for (int i = 0; i < 5; ++i) {
        // Even i gives green and odd i gives blue, so every draw must pick up a fresh desktop
        // grab.
        synth::FillMonitor(kMonitor, i % 2 ? kBlue : kGreen);
        shown.Draw();
        EXPECT_EQ(shown.At(10, 10), Opaque(i % 2 ? kBlue : kGreen));
    }
    EXPECT_EQ(synth::DuplicationsOpened(kMonitor), opened);
}

TEST_F(CapturePlugin, WindowCaptureModeOneShowsTheWholeWindowWithTheCursorFromItsCorner) {
    // The window spans 8,8 to 32,24 and is filled green; its client area spans 10,12 to 30,22 and
    // is filled blue.
    synth::WindowSpec spec;
    spec.handle = 0x700;
    spec.window = {8, 8, 24, 16};
    spec.client = {10, 12, 20, 10};
    spec.fill = kGreen;
    synth::AddWindow(spec);
    synth::FillClient(0x700, kBlue);
    synth::SetCursor(0xB1, ArgbCursor(2, 2, 0xFFFFFFFFu));
    synth::SetCursorPosition(8 + 3, 8 + 3);
    Settings s;
    // In mode 1 the output covers the whole window, not just the client area, and the cursor is
    // placed relative to the window's corner.
    s.Int("hwnd", 0x700).Int("capture_mode", 1).Bool("capture_cursor", true);
    FKVideoSource* source = Make("window_capturer", s.data, 24, 16);
    ASSERT_NE(source, nullptr);
    Shown shown(source, 24, 16);
    // The capturer starts with the first tick asking it for a picture; its frames come on the
    // display's frame thread.
    shown.DrawCaptured();
    // Waits for the frame delivered on the display's frame thread, and the following draw shows
    // it.
    synth::WaitFramesDelivered();
    shown.Draw();
    EXPECT_EQ(shown.At(0, 0), Opaque(kGreen)) << "the frame is captured too";
    // The client area sits 2,4 inside the window, so output 7,9 is desktop 15,17, inside the blue
    // client area.
    EXPECT_EQ(shown.At(2 + 5, 4 + 5), Opaque(kBlue)) << "the client area";
    // The cursor at desktop 11,11 lands at 11 - 8, 11 - 8 = 3,3 in the output.
    EXPECT_EQ(shown.At(3, 3), (Rgba{255, 255, 255, 255})) << "the cursor, from the window's corner";
}

TEST_F(CapturePlugin, TheCursorIsDrawnAtThePointerAndAHiddenOneIsNot) {
    // Hotspot 0,0, so the cursor covers desktop 10..13 by 20..23; the samples at 9,20 and 14,20
    // lie just outside it.
    synth::SetCursor(0x51, ArgbCursor(4, 4, 0xFFFF0000u));  // opaque red, hotspot at its corner
    synth::SetCursorPosition(10, 20);
    Settings cursor;
    cursor.Bool("capture_cursor", true);
    FKVideoSource* source = MonitorArea(cursor.data);
    ASSERT_NE(source, nullptr);
    Shown shown(source, kMonitorW, kMonitorH);
    shown.DrawCaptured();
    EXPECT_EQ(shown.At(10, 20), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shown.At(13, 23), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shown.At(9, 20), Opaque(kBlue));
    EXPECT_EQ(shown.At(14, 20), Opaque(kBlue));

    synth::SetCursorPosition(30, 5);
    shown.Draw();
    EXPECT_EQ(shown.At(30, 5), (Rgba{255, 0, 0, 255}));
    // The cursor moved, so the old spot must show the desktop again.
    EXPECT_EQ(shown.At(10, 20), Opaque(kBlue));

    // Hidden: neither cursor nor decoration.
    Settings with_shadow;
    // Shadow settings are applied while the cursor is hidden; sampling every third pixel shows
    // neither cursor nor shadow anywhere.
    with_shadow.Bool("capture_cursor", true)
        .Bool("cursor_shadow", true)
        .Uint("cursor_shadow_radius", 8)
        .Uint("cursor_shadow_color", 0xFF0000FFu);
    fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(with_shadow.data));
    synth::HideCursor();
    shown.Draw();
    for (int y = 0; y < kMonitorH; y += 3)
        for (int x = 0; x < kMonitorW; x += 3)
            ASSERT_EQ(shown.At(x, y), Opaque(kBlue)) << x << "," << y;

    // Cursor off: nothing either, even when it shows.
    synth::SetCursor(0x52, ArgbCursor(4, 4, 0xFFFF0000u));
    Settings off;
    off.Bool("capture_cursor", false);
    fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(off.data));
    shown.Draw();
    EXPECT_EQ(shown.At(31, 6), Opaque(kBlue));
}

TEST_F(CapturePlugin, CursorKindsComeOutWithTheirTransparency) {
    Settings cursor;
    cursor.Bool("capture_cursor", true);
    FKVideoSource* source = MonitorArea(cursor.data);
    ASSERT_NE(source, nullptr);
    Shown shown(source, kMonitorW, kMonitorH);
    synth::SetCursorPosition(20, 20);

    // Monochrome, every pixel inverting in a 2 x 2 block: opaque black with a white outline.
    CursorImage mono;
    // The 72-entry mask is two 6 x 6 planes: the first 36 entries are the AND plane and the next
    // 36 the XOR plane.
    mono.kind = CursorKind::kMonochrome;
    mono.width = 6;
    mono.height = 6;
    mono.mask.assign(72, 0);
    for (int i = 0; i < 36; ++i)
        mono.mask[i] = 0x00FFFFFFu;  // AND rows all set
    // XOR is set only at 2..3 by 2..3, so with the pointer at 20,20 the black block lies at 22..23
    // and its white outline at the next pixels beside it.
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            mono.mask[36 + y * 6 + x] = 0x00FFFFFFu;  // XOR set
    synth::SetCursor(0x61, mono);
    shown.DrawCaptured();
    EXPECT_EQ(shown.At(22, 22), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(shown.At(23, 23), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(shown.At(21, 22), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(shown.At(24, 23), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(shown.At(22, 21), (Rgba{255, 255, 255, 255}));
    // The outline runs only along rows and columns; the diagonal neighbour 21,21 stays the blue
    // desktop, as does 20,20, where AND set and XOR clear leave the screen.
    EXPECT_EQ(shown.At(21, 21), Opaque(kBlue)) << "corners are not outlined";
    EXPECT_EQ(shown.At(20, 20), Opaque(kBlue));

    // A colour cursor without alpha: opaque where the AND mask is 0.
    CursorImage plain;
    // Every colour entry has a zero top byte, so the colours are drawn opaque wherever the AND
    // mask is 0.
    plain.kind = CursorKind::kMaskColor;
    plain.width = 4;
    plain.height = 4;
    plain.mask.assign(16, 0);
    plain.mask[0] = 0x00FFFFFFu;  // the top-left pixel shows the screen
    plain.color.assign(16, 0x00112233u);
    // Pixel 0 has AND set and colour 0, so desktop 20,20 keeps the screen.
    plain.color[0] = 0;
    synth::SetCursor(0x62, plain);
    shown.Draw();
    // Pixel 1,1 of the cursor lands on 21,21, and 0x00112233 comes out as red 0x11, green 0x22,
    // blue 0x33.
    EXPECT_EQ(shown.At(21, 21), (Rgba{0x11, 0x22, 0x33, 255}));
    EXPECT_EQ(shown.At(20, 20), Opaque(kBlue));

    // A colour cursor with alpha is used as it is: half-transparent red over blue.
    CursorImage alpha = ArgbCursor(4, 4, 0x80FF0000u);
    alpha.kind = CursorKind::kMaskColor;
    alpha.mask.assign(16, 0x00FFFFFFu);
    synth::SetCursor(0x63, alpha);
    shown.Draw();
    pluginhost::ExpectNear(shown.At(21, 21), {128, 0, 127, 255}, 2, "half-transparent red over blue");
}

TEST_F(CapturePlugin, DecorationsShadowPieRingAndTheirRadii) {
    // The pointer at the picture's centre, 32,24, leaves room for radii of 8 to 16 on every side.
    synth::SetCursor(0x71, ArgbCursor(2, 2, 0xFFFFFFFFu));  // small white cursor, hotspot at the corner
    synth::SetCursorPosition(32, 24);
    Settings cursor;
    cursor.Bool("capture_cursor", true);
    FKVideoSource* source = MonitorArea(cursor.data);
    ASSERT_NE(source, nullptr);
    Shown shown(source, kMonitorW, kMonitorH);
    auto apply = [&](Settings& s) {
        fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(s.data));
    };

    // Shadow 0xFF000080: half-transparent red centred on the hotspot.
    Settings shadow;
    // The expected pixels show decoration colours read as 0xRRGGBBAA, unlike the monitor fills:
    // 0xFF000080 is red at alpha 0x80.
    shadow.Bool("capture_cursor", true)
        .Bool("cursor_shadow", true)
        .Uint("cursor_shadow_radius", 8)
        .Uint("cursor_shadow_color", 0xFF000080u);
    apply(shadow);
    shown.DrawCaptured();
    // 28,24 and 32,28 are 4 pixels from the hotspot, inside radius 8; 20,24 is 12 pixels out.
    pluginhost::ExpectNear(shown.At(28, 24), {128, 0, 127, 255}, 2, "shadow left of the pointer");
    pluginhost::ExpectNear(shown.At(32, 28), {128, 0, 127, 255}, 2, "shadow below the pointer");
    EXPECT_EQ(shown.At(32 - 12, 24), Opaque(kBlue)) << "beyond the radius";
    EXPECT_EQ(shown.At(32, 24), (Rgba{255, 255, 255, 255})) << "the cursor lies on top";

    // Pie with both buttons held fills both halves.
    Settings pie;
    // No cursor_shadow here: the pie takes its size from cursor_shadow_radius and draws in
    // cursor_animation_color, opaque green.
    pie.Bool("capture_cursor", true)
        .Uint("cursor_shadow_radius", 8)
        .Str("cursor_animation", "pie")
        .Uint("cursor_animation_color", 0x00FF00FFu);
    apply(pie);
    synth::SetButtons(true, true);
    shown.Draw();
    EXPECT_EQ(shown.At(28, 24), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(shown.At(36, 20), (Rgba{0, 255, 0, 255}));
    // With only the first button held, only the left half (28,24) is filled; 36,20, up and right
    // of the pointer, is left blue.
    synth::SetButtons(true, false);
    shown.Draw();
    EXPECT_EQ(shown.At(28, 24), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(shown.At(36, 20), Opaque(kBlue));
    // The text is matched exactly.
    Settings wrong_case;
    wrong_case.Bool("capture_cursor", true)
        .Uint("cursor_shadow_radius", 8)
        .Str("cursor_animation", "Pie")
        .Uint("cursor_animation_color", 0x00FF00FFu);
    // The first button is still held, yet "Pie" draws nothing.
    apply(wrong_case);
    shown.Draw();
    EXPECT_EQ(shown.At(28, 24), Opaque(kBlue));
    // Buttons are released so the later cases run without a held button.
    synth::SetButtons(false, false);

    // A radius of 0 with an animation: no decoration, the cursor still drawn.
    Settings zero;
    zero.Bool("capture_cursor", true)
        .Bool("cursor_shadow", true)
        .Uint("cursor_shadow_radius", 0)
        .Str("cursor_animation", "ring")
        .Uint("cursor_shadow_color", 0xFF0000FFu);
    apply(zero);
    // A radius of 0 leaves no decoration even after an injected click; only the cursor's own
    // pixels at 32,24 change.
    ASSERT_TRUE(mousehook_inject(0x201u));
    shown.Draw();
    EXPECT_EQ(shown.At(32, 24), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(shown.At(30, 24), Opaque(kBlue));

    // A huge radius is clamped, not allocated as asked: the shadow covers the whole picture.
    Settings huge;
    huge.Bool("capture_cursor", true)
        .Bool("cursor_shadow", true)
        .Uint("cursor_shadow_radius", 4000000000u)
        .Uint("cursor_shadow_color", 0xFF0000FFu);
    apply(huge);
    shown.Draw();
    EXPECT_EQ(shown.At(0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shown.At(63, 47), (Rgba{255, 0, 0, 255}));
}

TEST_F(CapturePlugin, AnInjectedClickShowsTheRingOnTheNextFramesUntil300Ms) {
    synth::SetCursor(0x81, ArgbCursor(2, 2, 0xFFFFFFFFu));
    synth::SetCursorPosition(32, 24);
    Settings ring;
    ring.Bool("capture_cursor", true)
        .Uint("cursor_shadow_radius", 16)
        .Str("cursor_animation", "ring")
        .Uint("cursor_animation_color", 0x0000FFFFu);  // opaque blue... on green below
    // The monitor is filled green so the blue ring stands out against the desktop.
    synth::FillMonitor(kMonitor, kGreen);
    FKVideoSource* source = MonitorArea(ring.data);
    ASSERT_NE(source, nullptr);
    Shown shown(source, kMonitorW, kMonitorH);

    // The click is stamped with fake_now as the hook thread sees it, so the clock is set before
    // the inject.
    fake_now = 50000;
    ASSERT_TRUE(mousehook_inject(0x201u));  // returns once the hook thread stamped the click
    fake_now = 50000 + 150;                 // diameter 16 of 32: the band 4 to 8 pixels out
    shown.DrawCaptured();
    // At 150 of 300 ms, 6 pixels out falls in the 4 to 8 band, while 2 and 11 pixels out fall
    // inside and outside it.
    EXPECT_EQ(shown.At(32 - 6, 24), (Rgba{0, 0, 255, 255})) << "on the ring";
    EXPECT_EQ(shown.At(32, 24 - 6), (Rgba{0, 0, 255, 255})) << "on the ring";
    EXPECT_EQ(shown.At(32 - 2, 24), Opaque(kGreen)) << "inside the ring";
    EXPECT_EQ(shown.At(32 - 11, 24), Opaque(kGreen)) << "outside the ring";

    // At 301 ms after the click the ring is gone.
    fake_now = 50000 + 301;
    shown.Draw();
    EXPECT_EQ(shown.At(32 - 6, 24), Opaque(kGreen)) << "gone after 300 ms";

    // A right click starts it again; other messages do not.
    fake_now = 60000;
    // Message 0x202 starts no ring: 150 ms later nothing is drawn.
    ASSERT_TRUE(mousehook_inject(0x202u));
    fake_now = 60000 + 150;
    shown.Draw();
    EXPECT_EQ(shown.At(32 - 6, 24), Opaque(kGreen));
    // Message 0x204 is stamped at 60150 and drawn at 60300, 150 ms later, so the ring shows at the
    // same radius as before.
    ASSERT_TRUE(mousehook_inject(0x204u));
    fake_now = 60000 + 150 + 150;
    shown.Draw();
    EXPECT_EQ(shown.At(32 - 6, 24), (Rgba{0, 0, 255, 255}));

    // "rings" is no animation.
    Settings rings;
    rings.Bool("capture_cursor", true)
        .Uint("cursor_shadow_radius", 16)
        .Str("cursor_animation", "rings")
        .Uint("cursor_animation_color", 0x0000FFFFu);
    // The last click is still 150 ms old, so the missing ring is due to the unknown animation text
    // alone.
    fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(rings.data));
    shown.Draw();
    EXPECT_EQ(shown.At(32 - 6, 24), Opaque(kGreen));
}

TEST_F(CapturePlugin, WindowClientAreasAreCapturedAtRoundedSizes) {
    // The expected pairs: a 21 x 11 client area is captured at 16 x 10, and a 5 x 1 one at 8 x 8.
    const struct {
        Rect client;
        int w, h;  // the captured size
    } cases[] = {
        {{12, 14, 21, 11}, 16, 10},
        {{12, 14, 5, 1}, 8, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.client.width << "x" << c.client.height);
        synth::WindowSpec spec;
        spec.handle = 0x500;
        spec.window = {10, 10, 40, 30};
        spec.client = c.client;
        spec.fill = kBlue;
        synth::AddWindow(spec);
        // The client area: green, with red in what the rounding leaves out.
        fkdisplay::Image picture = fkdisplay::Image::Filled(40, 30, kBlue);
        for (int y = 0; y < c.client.height; ++y)
            for (int x = 0; x < c.client.width; ++x)
                picture.Set(c.client.x - 10 + x, c.client.y - 10 + y, x < c.w && y < c.h ? kGreen : 0xFFFF0000u);
        synth::SetWindowPicture(0x500, picture);

        Settings s;
        s.Int("hwnd", 0x500);
        FKVideoSource* source = Make("window_capturer", s.data, c.w, c.h);
        ASSERT_NE(source, nullptr);
        Shown shown(source, c.w, c.h);
        shown.DrawCaptured();
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Output pixels beyond the client area, as in the 5 x 1 case, must be opaque
                // black; red never appears, so the cut-off part is dropped.
                const bool client = x < c.client.width && y < c.client.height;
                ASSERT_EQ(shown.At(x, y), client ? Opaque(kGreen) : (Rgba{0, 0, 0, 255})) << x << "," << y;
            }
    }
}

TEST_F(CapturePlugin, WindowSourceFollowsItsHandleAndKeepsItsPictureWhileHidden) {
    synth::WindowSpec a;
    a.handle = 0x601;
    a.window = {0, 0, 16, 16};
    a.client = {0, 0, 16, 16};
    a.fill = kGreen;
    synth::AddWindow(a);
    synth::WindowSpec b = a;
    b.handle = 0x602;
    // Window b sits apart from a, at 20,20, and is filled red.
    b.window = b.client = {20, 20, 16, 16};
    b.fill = 0xFFFF0000u;
    synth::AddWindow(b);

    Settings s;
    s.Int("hwnd", 0x601).Bool("capture_cursor", true);
    FKVideoSource* source = Make("window_capturer", s.data, 16, 16);
    ASSERT_NE(source, nullptr);
    Shown shown(source, 16, 16);
    shown.DrawCaptured();
    EXPECT_EQ(shown.At(8, 8), Opaque(kGreen));

    synth::SetWindowVisible(0x601, false);
    // The window is hidden before it is refilled, so the blue fill must not reach the output.
    synth::FillWindow(0x601, kBlue);
    shown.Draw();
    EXPECT_EQ(shown.At(8, 8), Opaque(kGreen)) << "hidden: the last picture stays";

    // The handle update moves the capture, and the cursor follows the window's client origin.
    Settings moved;
    moved.Int("hwnd", 0x602);
    fk_video_source_update(source, moved.data);
    synth::SetCursor(0x91, ArgbCursor(2, 2, 0xFFFFFFFFu));
    // Window b's client origin is 20,20, so the cursor at 24,24 lands at 4,4.
    synth::SetCursorPosition(24, 24);
    shown.Draw();
    EXPECT_EQ(shown.At(8, 8), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shown.At(4, 4), (Rgba{255, 255, 255, 255})) << "the cursor at 24,24 is 4,4 in the window";
}

TEST_F(CapturePlugin, CursorSettingsArriveThroughTheDuplicatorToItsFallback) {
    // Access is denied from the start, so this duplicator never gets a duplication.
    synth::SetAccessDenied(kMonitor, true);
    synth::SetCursor(0xA1, ArgbCursor(2, 2, 0xFFFF0000u));
    synth::SetCursorPosition(5, 5);
    Settings s;
    s.Str("device_id", "test-monitor-1");
    FKVideoSource* source = Make("monitor_duplicator", s.data, kMonitorW, kMonitorH);
    ASSERT_NE(source, nullptr);
    Settings cursor;
    cursor.Bool("capture_cursor", true);
    // The cursor settings go to the duplicator itself, yet appear in the frames its fallback
    // grabs.
    fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(cursor.data));
    Shown shown(source, kMonitorW, kMonitorH);
    // Thirteen draws: one more than the renaming test needed before its first desktop grab.
    for (int i = 0; i < 13; ++i)
        shown.Draw();
    EXPECT_EQ(shown.At(10, 10), Opaque(kBlue));
    // The red cursor sits at its own 5,5, over the blue desktop seen at 10,10.
    EXPECT_EQ(shown.At(5, 5), (Rgba{255, 0, 0, 255}));
}

// Made before the graphics device, a source has no item: the window kind must not touch one.
TEST(CapturePluginWithoutDevice, AWindowSourceMadeBeforeTheDeviceDoesNotCrashAndUnloadingUnregisters) {
    // No fixture: the plug-in is opened here with no graphics device created.
    fk_plugin* plugin = nullptr;
    ASSERT_TRUE(fk_open_plugin(&plugin, FK_CAPTURE_PLUGIN));
    Settings s;
    // A handle no synthetic window uses, in capture mode 0.
    s.Int("hwnd", 0x123).Int("capture_mode", 0);
    FKVideoSource* source = fk_create_video_source("window_capturer", s.data, 8, 8);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(fk_video_source_get_type(source), 2);
    // Released before the plug-in closes, so no source outlives the code that made it.
    fk_video_source_release_ref(&source);
    fk_close_plugin(&plugin);
    // Unloading unregistered the kinds.
    for (const char* kind : {"monitor_duplicator", "monitor_capturer", "monitor_area_capturer", "window_capturer"})
        EXPECT_EQ(fk_create_video_source(kind, s.data, 8, 8), nullptr) << kind;
}

}  // namespace
