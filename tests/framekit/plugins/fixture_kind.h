/* What the fixture plug-ins' kinds share: a descriptor with the required callbacks, whose
 * instances need no clean-up and no ticking. */
#ifndef TESTS_FRAMEKIT_PLUGINS_FIXTURE_KIND_H
#define TESTS_FRAMEKIT_PLUGINS_FIXTURE_KIND_H

#include <string.h>

#include "framekit.h"

static void fixture_destroy(void* data) {
    (void)data;
}

static void fixture_tick(void* data) {
    (void)data;
}

static fk_video_source_info fixture_kind(const char* id, void* (*create)(FKVideoSource*, FrameKitData*)) {
    fk_video_source_info info;
    memset(&info, 0, sizeof(info));
    info.id = id;
    info.create = create;
    info.destroy = fixture_destroy;
    info.video_tick = fixture_tick;
    return info;
}

#endif /* TESTS_FRAMEKIT_PLUGINS_FIXTURE_KIND_H */
