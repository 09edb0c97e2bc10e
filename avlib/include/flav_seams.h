// Seams for hosts' tests: replace the encoder look-up so that a missing encoder can be staged
// on a machine whose FFmpeg has them all. Not for production hosts.
#pragma once

#include "flav.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace FL {
typedef const AVCodec *(*EncoderLookup)(enum AVCodecID id);
// Null restores FFmpeg's own look-up.
FLAV_API void set_encoder_lookup(EncoderLookup lookup);

// Replaces the library clock (FLAV_current_sys_usec and the pause arithmetic) so that a test
// can pause and resume at chosen times. Null restores the real clock.
typedef int64_t (*ClockSource)();
FLAV_API void set_clock(ClockSource clock);
} // namespace FL
