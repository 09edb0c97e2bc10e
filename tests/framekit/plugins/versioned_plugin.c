/* A plug-in that names the contract version FIXTURE_CONTRACT_VERSION. Its load entry registers
 * "fixture_versioned" with capability 5, so a test sees whether the engine ran it; built once
 * with the engine's version and once each with a newer and an older one. */
#include "fixture_kind.h"

static int capability(void) {
    return 5;
}

static void* create(FKVideoSource* source, FrameKitData* settings) {
    (void)source;
    (void)settings;
    return NULL;
}

FK_PLUGIN_ENTRY uint32_t fk_plugin_contract_version(void) {
    return FIXTURE_CONTRACT_VERSION;
}

FK_PLUGIN_ENTRY bool fk_load_plugin(void) {
    fk_video_source_info info = fixture_kind("fixture_versioned", create);
    info.enum_capability = capability;
    return fk_register_video_source(&info);
}

FK_PLUGIN_ENTRY void fk_unload_plugin(void) {
    fk_unregister_video_source("fixture_versioned");
}
