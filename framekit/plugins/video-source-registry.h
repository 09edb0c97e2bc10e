// The process-wide registry of video-source kinds: identifier to the engine's own copy of the
// descriptor a plug-in registered.
#ifndef FRAMEKIT_PLUGINS_VIDEO_SOURCE_REGISTRY_H
#define FRAMEKIT_PLUGINS_VIDEO_SOURCE_REGISTRY_H

#include "framekit.h"

namespace fkreg {

// Copies the registered descriptor of the kind into *out; false for an unknown kind. A copy,
// not a pointer into the registry, because the kind may be unregistered while the caller uses it.
bool Find(const char* id, fk_video_source_info* out);

}  // namespace fkreg

#endif  // FRAMEKIT_PLUGINS_VIDEO_SOURCE_REGISTRY_H
