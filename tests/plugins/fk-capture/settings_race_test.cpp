// Host threads change the cursor, decoration, area and window settings of live sources while
// the drawing thread renders them: built with ThreadSanitizer over a plug-in built with it too,
// any unguarded read of those settings is reported and fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "display/display-synthetic.h"

#include "plugin_host.h"

namespace {

namespace synth = fkdisplay::synthetic;
using pluginhost::Settings;
using pluginhost::Shown;

// The synthetic display layer reports the monitor and window under these handles, and the window
// source's "hwnd" setting names the window by this value.
constexpr fkdisplay::MonitorHandle kMonitor = 0x20001;
constexpr fkdisplay::WindowHandle kWindow = 0x30001;

// Setup runs in a fixed order: the synthetic desktop first, then the graphics device, then the
// plug-in. Teardown reverses it: the sources are released, then the plug-in is closed, then the
// device is destroyed.
TEST(CaptureSettingsRace, SettingsChangedFromHostThreadsWhileFramesRender) {
    // The display layer is shared by the process, so whatever earlier tests left in it is cleared
    // first. Only this monitor and this window then exist.
    synth::Reset();
    synth::RemoveAllMonitors();
    synth::MonitorSpec m;
    m.handle = kMonitor;
    m.device_name = "\\\\.\\DISPLAY1";
    m.interface_name = "race-monitor-1";
    m.rect = {0, 0, 64, 48};
    m.fill = 0x00336699u;
    synth::AddMonitor(m);
    synth::WindowSpec w;
    w.handle = kWindow;
    w.window = {4, 4, 40, 30};
    w.client = {4, 4, 40, 30};
    synth::AddWindow(w);
    fkdisplay::CursorImage cursor;
    cursor.kind = fkdisplay::CursorKind::kArgb;
    cursor.width = cursor.height = 4;
    cursor.color.assign(16, 0xFFFF00FFu);
    // The 4 x 4 cursor at (10, 10) lies inside the 32 x 24 area and inside the window's rectangle,
    // so every capture_cursor setting has a cursor to draw.
    synth::SetCursor(0x501, cursor);
    synth::SetCursorPosition(10, 10);

    fk_graphics_info info{};
    info.shader_path = FK_TEST_SHADER_DIR;
    info.manual_draw = true;
    ASSERT_EQ(fk_create_graphics(&info), 0);
    fk_plugin* plugin = nullptr;
    ASSERT_TRUE(fk_open_plugin(&plugin, FK_CAPTURE_PLUGIN));
    {
        Settings area;
        area.Int("x", 0).Int("y", 0).Uint("width", 32).Uint("height", 24).Bool("capture_cursor", true);
        Settings monitor;
        monitor.Str("device_id", "race-monitor-1").Bool("capture_cursor", true);
        Settings window;
        window.Int("hwnd", static_cast<int64_t>(kWindow)).Bool("capture_cursor", true);
        // Each kind is created at the size its settings describe: the area at 32 x 24, the monitor
        // at 64 x 48 and the window at 40 x 30.
        std::vector<FKVideoSource*> sources = {
            fk_create_video_source("monitor_area_capturer", area.data, 32, 24),
            fk_create_video_source("monitor_duplicator", monitor.data, 64, 48),
            fk_create_video_source("window_capturer", window.data, 40, 30),
        };
        for (FKVideoSource* s : sources)
            ASSERT_NE(s, nullptr);
        std::vector<std::unique_ptr<Shown>> shown;
        for (FKVideoSource* s : sources)
            shown.push_back(std::make_unique<Shown>(s, 64, 48));

        std::atomic<bool> stop{false};
        std::vector<std::thread> hosts;
        for (int t = 0; t < 3; ++t) {
            // Each host thread takes t by value and shares stop and sources by reference with the
            // drawing thread.
            hosts.emplace_back([&, t] {
                // Both i and t feed the values, so successive writes keep changing what the
                // renderer reads.
                for (int i = 0; !stop.load(); ++i) {
                    Settings c;
                    c.Bool("capture_cursor", true)
                        .Bool("cursor_shadow", i % 2 == 0)
                        .Uint("cursor_shadow_radius", 4 + (i + t) % 8)
                        .Uint("cursor_shadow_color", 0x80000000u + i)
                        .Str("cursor_animation", i % 3 ? "ring" : "pie")
                        .Uint("cursor_animation_color", 0xFF0000FFu)
                        .Bool("capture_blt", i % 2 == 1);
                    Settings u;
                    u.Int("x", i % 16).Int("y", (i + t) % 16).Int("hwnd", static_cast<int64_t>(kWindow));
                    for (FKVideoSource* s : sources) {
                        // The cursor settings reach the plug-in as a pointer to c.data. c outlives
                        // this inner loop, so every source is handed a live object.
                        fk_video_source_set_external_property(s, reinterpret_cast<intptr_t>(c.data));
                        fk_video_source_update(s, u.data);
                    }
                    std::this_thread::yield();
                }
            });
        }
        // All 40 frames are drawn on this thread while the hosts keep writing.
        for (int frame = 0; frame < 40; ++frame)
            for (auto& s : shown)
                s->Draw();
        // Joining the threads before shown.clear means no host touches a source after it is
        // removed and released.
        stop = true;
        for (std::thread& h : hosts)
            h.join();
        // Each Shown destructor removes its source from the scene before the source's own
        // reference is dropped below.
        shown.clear();
        for (FKVideoSource*& s : sources)
            fk_video_source_release_ref(&s);
    }
    fk_close_plugin(&plugin);
    fk_destroy_graphics();
}

}  // namespace
