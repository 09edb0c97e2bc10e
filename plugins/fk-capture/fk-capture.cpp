// The plug-in's entries: the four kinds with their callbacks, and the mouse hook that times the
// clicks of the ring decoration.
#include "display/display.h"
#include "mousehook/mousehook.h"

#include <cstdlib>

#include "capture-sources.h"
#include "fk-capture/click-clock.h"

FK_PLUGIN_DEFINE_CONTRACT_VERSION()

namespace fkcapture {
namespace {

const char* const kKinds[] = {"monitor_duplicator", "monitor_capturer", "monitor_area_capturer", "window_capturer"};

// The engine copies the record, so one on the stack will do.
void Register(const char* id, void* (*create)(FKVideoSource*, FrameKitData*), void (*destroy)(void*),
              void (*tick)(void*), void (*render)(void*), FrameKitData* (*properties)(void*),
              void (*update)(void*, FrameKitData*), void (*cursor_settings)(void*, intptr_t)) {
    fk_video_source_info info{};
    info.id = id;
    info.create = create;
    info.destroy = destroy;
    info.video_tick = tick;
    info.video_render = render;
    info.get_properties = properties;
    info.update = update;
    info.set_external_property = cursor_settings;
    fk_register_video_source(&info);
}

}  // namespace
}  // namespace fkcapture

FK_PLUGIN_ENTRY bool fk_load_plugin(void) {
    using namespace fkcapture;
    // Without a desktop every kind could only deliver black pictures as if they were the screen:
    // none registers, and the host hears why.
    fkdisplay::Display& display = fkdisplay::display();
    if (!display.HasDesktop()) {
        fk_log(FK_LOG_WARNING,
               "fk-capture: no display to capture (%s backend, DISPLAY \"%s\"): the screen and "
               "window capture kinds are not available\n",
               display.Name(), std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return true;
    }
    add_mouse_hook_proc(CursorHookProc);
    // Desktop duplication exists on every system this builds for: all four kinds register.
    Register(kKinds[0], DuplicatorCreate, DuplicatorDestroy, DuplicatorTick, DuplicatorRender, DuplicatorProperties,
             nullptr, DuplicatorCursorSettings);
    Register(kKinds[1], MonitorCreate, ScreenDestroy, ScreenTick, ScreenRender, ScreenProperties, ScreenOriginUpdate,
             ScreenCursorSettings);
    Register(kKinds[2], AreaCreate, ScreenDestroy, ScreenTick, ScreenRender, ScreenProperties, ScreenOriginUpdate,
             ScreenCursorSettings);
    Register(kKinds[3], WindowCreate, WindowDestroy, WindowTick, WindowRender, WindowProperties, WindowHandleUpdate,
             WindowCursorSettings);
    return true;
}

FK_PLUGIN_ENTRY void fk_unload_plugin(void) {
    for (const char* id : fkcapture::kKinds)
        fk_unregister_video_source(id);
    remove_mouse_hook_proc(fkcapture::CursorHookProc);
}
