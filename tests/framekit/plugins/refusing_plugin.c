/* A plug-in whose load entry refuses: it registers a kind first, as a plug-in that finds a
 * problem half-way through its start-up might, and takes it back before answering false. */
#include "fixture_kind.h"

static void* create(FKVideoSource* source, FrameKitData* settings) {
    (void)source;
    (void)settings;
    return NULL;
}

bool fk_load_plugin(void) {
    fk_video_source_info info = fixture_kind("fixture_refused", create);
    fk_register_video_source(&info);
    fk_unregister_video_source("fixture_refused");
    return false;
}
