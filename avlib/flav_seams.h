// Seams for the library's own tests: replace the encoder look-up, so that a missing encoder can
// be staged on a machine whose FFmpeg has them all, and the library clock, so that a test can
// pause and resume at chosen times. The replaceable pointers live in the library; the setters
// (seams.cpp) are built only into the tests' copy of it, never into the shipped KXAV_vs.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace FL {
typedef const AVCodec *(*EncoderLookup)(enum AVCodecID id);
typedef int64_t (*ClockSource)();

// Null: FFmpeg's own look-up and the real clock (FLAV_current_sys_usec, the pause arithmetic).
extern EncoderLookup g_encoderLookup;
extern std::atomic<ClockSource> g_clockSource;

// Null restores FFmpeg's own look-up.
void set_encoder_lookup(EncoderLookup lookup);
// Null restores the real clock.
void set_clock(ClockSource clock);
} // namespace FL
