/* A plug-in whose load entry refuses: it registers a kind first, as a plug-in that finds a
 * problem half-way through its start-up might, and takes it back before answering false. */
#include "framekit.h"

static void* create(FKVideoSource* source, FrameKitData* settings) {
    (void)source;
    (void)settings;
    return NULL;
}

static void destroy(void* data) {
    (void)data;
}

static void tick(void* data) {
    (void)data;
}

bool fk_load_plugin(void);

bool fk_load_plugin(void) {
    fk_video_source_info info = {0};
    info.id = "fixture_refused";
    info.create = create;
    info.destroy = destroy;
    info.video_tick = tick;
    fk_register_video_source(&info);
    fk_unregister_video_source("fixture_refused");
    return false;
}
