/* A plug-in registering two kinds from a record on its stack (the engine keeps its own copy):
 * "image_source", whose instances sign the creation settings with KINDS_PLUGIN_NAME and which
 * reports a capability, and "KINDS_PLUGIN_NAME_plain" without one. Built twice: "first" with an
 * unload entry that unregisters both kinds, "second" without an unload entry. */
#include "fixture_kind.h"

static int capability(void) {
    return KINDS_PLUGIN_CAPABILITY;
}

static int instance_marker;

static void* create(FKVideoSource* source, FrameKitData* settings) {
    (void)source;
    if (settings)
        fk_core_data_set_string(settings, "made_by", KINDS_PLUGIN_NAME);
    return &instance_marker;
}

bool fk_load_plugin(void) {
    fk_video_source_info info = fixture_kind("image_source", create);
    info.enum_capability = capability;
    fk_register_video_source(&info);
    info = fixture_kind(KINDS_PLUGIN_NAME "_plain", create);
    return fk_register_video_source(&info);
}

#ifdef KINDS_PLUGIN_UNLOAD
void fk_unload_plugin(void) {
    fk_unregister_video_source("image_source");
    fk_unregister_video_source(KINDS_PLUGIN_NAME "_plain");
}
#endif
