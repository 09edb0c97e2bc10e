// The plug-in's entries: the four kinds with their callbacks, and the mouse hook that times the
// clicks of the ring decoration.
#include <mousehook.h>

#include "capture-sources.h"
#include "click-clock.h"

#define FK_CAPTURE_ENTRY extern "C" __attribute__((visibility("default")))

namespace fkcapture {
namespace {

// The engine copies each record when it is registered.
fk_video_source_info Kind(const char* id) {
    fk_video_source_info info{};
    info.id = id;
    return info;
}

const char* const kKinds[] = {"monitor_duplicator", "monitor_capturer", "monitor_area_capturer", "window_capturer"};

}  // namespace
}  // namespace fkcapture

FK_CAPTURE_ENTRY bool fk_load_plugin(void) {
    using namespace fkcapture;
    add_mouse_hook_proc(CursorHookProc);

    // Desktop duplication exists on every system this builds for.
    fk_video_source_info duplicator = Kind(kKinds[0]);
    duplicator.create = DuplicatorCreate;
    duplicator.destroy = DuplicatorDestroy;
    duplicator.video_tick = DuplicatorTick;
    duplicator.video_render = DuplicatorRender;
    duplicator.get_properties = DuplicatorProperties;
    duplicator.set_external_property = DuplicatorCursorSettings;
    fk_register_video_source(&duplicator);

    fk_video_source_info screen = Kind(kKinds[1]);
    screen.create = MonitorCreate;
    screen.destroy = ScreenDestroy;
    screen.video_tick = ScreenTick;
    screen.video_render = ScreenRender;
    screen.get_properties = ScreenProperties;
    screen.update = ScreenOriginUpdate;
    screen.set_external_property = ScreenCursorSettings;
    fk_register_video_source(&screen);
    screen.id = kKinds[2];
    screen.create = AreaCreate;
    fk_register_video_source(&screen);

    fk_video_source_info window = Kind(kKinds[3]);
    window.create = WindowCreate;
    window.destroy = WindowDestroy;
    window.video_tick = WindowTick;
    window.video_render = WindowRender;
    window.get_properties = WindowProperties;
    window.update = WindowHandleUpdate;
    window.set_external_property = WindowCursorSettings;
    fk_register_video_source(&window);
    return true;
}

// Test entry: the clock the ring decoration measures clicks on (null restores the engine's
// runtime clock), so that a host can show a ring at a chosen moment after a click.
FK_CAPTURE_ENTRY void fk_capture_set_click_clock(uint64_t (*clock)(void)) {
    fkcapture::SetClickClock(clock);
}

FK_CAPTURE_ENTRY void fk_unload_plugin(void) {
    for (const char* id : fkcapture::kKinds)
        fk_unregister_video_source(id);
    remove_mouse_hook_proc(fkcapture::CursorHookProc);
}
