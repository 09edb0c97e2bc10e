// The hardware H.264 encoder and decoder probe: tries encoder names and hardware device
// types in order and reports the first of each that works. The program's main runs the
// built-in candidate lists; tests run the same steps with lists of their own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace accelprobe {

// The names tried by the program, in order. The Windows-only device types stay in the list:
// FFmpeg builds for other platforms simply fail them.
const std::vector<std::string> &encoderCandidates();
const std::vector<std::string> &deviceTypeCandidates();

// What a candidate search reports when nothing works.
extern const char kNone[];

// The stored key frame the decoder test sends.
extern const unsigned char kSampleStream[];
extern const size_t kSampleStreamSize;

// Sends every FFmpeg log message, whatever its level, to standard error.
void installLogCallback();

// The encoder test's calls into the encoder. Tests replace them to inject failures or to
// watch what comes out; the defaults are FFmpeg's own.
struct EncoderCalls {
    int (*sendFrame)(AVCodecContext *ctx, const AVFrame *frame);
    int (*receivePacket)(AVCodecContext *ctx, AVPacket *packet);
};
const EncoderCalls &ffmpegEncoderCalls();

// Opens the named encoder with the probe's settings and encodes one blank 64x64 NV12 frame.
// True when the encoder opened and took the frame.
bool testEncoder(const std::string &name, const EncoderCalls &calls = ffmpegEncoderCalls());

// Opens FFmpeg's H.264 decoder on a hardware device of the named type and sends it the stored
// key frame. True when the device was made, the decoder opened and took the packet.
bool testDecoder(const std::string &deviceType);

// The decoder test's format-negotiation callback: picks the surface format of the hardware
// configuration in use (set by the decoder test, or by setHwSurfaceFormat) from the formats
// the decoder offers, or AV_PIX_FMT_NONE with a message when it is not among them.
AVPixelFormat negotiateHwSurfaceFormat(AVCodecContext *ctx, const AVPixelFormat *offered);
void setHwSurfaceFormat(AVPixelFormat format);

// The first name whose test passes, or kNone; progress goes to standard error.
std::string chooseEncoder(const std::vector<std::string> &names, const EncoderCalls &calls = ffmpegEncoderCalls());
std::string chooseDeviceType(const std::vector<std::string> &types);

// The whole program: installs the log callback, searches both lists, writes
// "<encoder>|<device type>" to standard output with no line end and flushes. Always 0.
int run();

} // namespace accelprobe
