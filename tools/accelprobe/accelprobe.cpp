#include "accelprobe/accelprobe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace accelprobe {

const char kNone[] = "null";

const std::vector<std::string> &encoderCandidates()
{
    static const std::vector<std::string> names = {"h264_nvenc", "h264_amf", "h264_qsv"};
    return names;
}

const std::vector<std::string> &deviceTypeCandidates()
{
    static const std::vector<std::string> types = {"cuda", "dxva2", "d3d11va", "drm",   "opencl",
                                                   "qsv",  "vaapi", "vdpau",   "vulkan"};
    return types;
}

namespace {

void logToStderr(void *, int, const char *format, va_list args)
{
    vfprintf(stderr, format, args);
}

// The surface format of the hardware configuration the decoder test uses, for the
// format-negotiation callback, which gets no other way to learn it. The probe runs one test
// at a time on one thread.
AVPixelFormat hwSurfaceFormat = AV_PIX_FMT_NONE;

// A blank 64x64 NV12 picture: the full-size luma plane and the half-height plane of
// interleaved chroma, both zero, matching the pixel format the encoder is opened with.
AVFrame *blankNv12Frame()
{
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->format = AV_PIX_FMT_NV12;
    frame->width = 64;
    frame->height = 64;
    frame->pts = 0;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    memset(frame->data[0], 0, static_cast<size_t>(frame->linesize[0]) * 64);
    memset(frame->data[1], 0, static_cast<size_t>(frame->linesize[1]) * 32);
    return frame;
}

// Prints the progress lines around each test and stops at the first candidate that passes.
template <typename Test>
std::string firstWorking(const char *kind, const std::vector<std::string> &names, Test test)
{
    for (const std::string &name : names) {
        fprintf(stderr, "probe %s %s ... \n", kind, name.c_str());
        if (test(name)) {
            fprintf(stderr, "is supported\n");
            return name;
        }
        fprintf(stderr, "is unsupported\n");
    }
    return kNone;
}

} // namespace

void installLogCallback()
{
    av_log_set_callback(logToStderr);
}

void setHwSurfaceFormat(AVPixelFormat format)
{
    hwSurfaceFormat = format;
}

AVPixelFormat negotiateHwSurfaceFormat(AVCodecContext *, const AVPixelFormat *offered)
{
    for (const AVPixelFormat *f = offered; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == hwSurfaceFormat)
            return *f;
    }
    fprintf(stderr, "Failed to get HW surface format.\n");
    return AV_PIX_FMT_NONE;
}

const EncoderCalls &ffmpegEncoderCalls()
{
    static const EncoderCalls calls = {avcodec_send_frame, avcodec_receive_packet};
    return calls;
}

bool testEncoder(const std::string &name, const EncoderCalls &calls)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) {
        fprintf(stderr, "Could not find codec by name[%s]", name.c_str());
        return false;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        fprintf(stderr, "detect hardware encoder, avcodec_alloc_context3 failed!\n");
        return false;
    }
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_id = codec->id;
    ctx->bit_rate = 2000000;
    ctx->width = 64;
    ctx->height = 64;
    ctx->pix_fmt = AV_PIX_FMT_NV12;
    ctx->time_base = AVRational{1, 30};
    ctx->gop_size = 0;
    ctx->qmin = 10;
    ctx->qmax = 51;
    ctx->qcompress = 0.6f;
    ctx->max_b_frames = 0;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        fprintf(stderr, "Failed to open codec for %s\n", codec->name);
        avcodec_free_context(&ctx);
        return false;
    }

    AVFrame *frame = blankNv12Frame();
    AVPacket *packet = av_packet_alloc();
    bool took = false;
    if (frame && packet) {
        // An encoder that opens but cannot take a frame cannot encode either, so a failed
        // send fails the candidate.
        if (calls.sendFrame(ctx, frame) < 0) {
            fprintf(stderr, "Error during encode\n");
        } else {
            took = true;
            // Encoders with a look-ahead hold the first frame back; a second one may push a
            // packet out. Either way the encoder has shown it works.
            if (calls.receivePacket(ctx, packet) < 0) {
                frame->pts = 1; // a later picture, so that the encoder sees rising times
                calls.sendFrame(ctx, frame);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (took)
        fprintf(stderr, "avcodec_free_context end!");
    avcodec_free_context(&ctx);
    return took;
}

bool testDecoder(const std::string &deviceType)
{
    const AVHWDeviceType type = av_hwdevice_find_type_by_name(deviceType.c_str());
    if (type == AV_HWDEVICE_TYPE_NONE) {
        fprintf(stderr, "av_hwdevice_find_type_by_name failed\n");
        return false;
    }
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        fprintf(stderr, "avcodec_find_decoder failed\n");
        return false;
    }
    for (int i = 0;; ++i) {
        const AVCodecHWConfig *config = avcodec_get_hw_config(codec, i);
        if (!config) {
            fprintf(stderr, "avcodec_get_hw_config failed\n");
            return false;
        }
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->device_type == type) {
            setHwSurfaceFormat(config->pix_fmt);
            break;
        }
    }

    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        fprintf(stderr, "avcodec_alloc_context3 failed\n");
        return false;
    }
    ctx->get_format = negotiateHwSurfaceFormat;

    AVBufferRef *device = nullptr;
    if (av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0) < 0) {
        fprintf(stderr, "av_hwdevice_ctx_create failed\n");
        avcodec_free_context(&ctx);
        return false;
    }
    ctx->hw_device_ctx = av_buffer_ref(device);

    bool ok = false;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        fprintf(stderr, "avcodec_open2 failed\n");
    } else {
        AVPacket *packet = av_packet_alloc();
        if (packet && av_new_packet(packet, static_cast<int>(kSampleStreamSize)) == 0) {
            memcpy(packet->data, kSampleStream, kSampleStreamSize);
            // The decoder negotiates its surface format while it takes the packet; no frame
            // needs to come out.
            ok = avcodec_send_packet(ctx, packet) >= 0;
        }
        av_packet_free(&packet);
    }
    avcodec_free_context(&ctx);
    av_buffer_unref(&device);
    return ok;
}

std::string chooseEncoder(const std::vector<std::string> &names, const EncoderCalls &calls)
{
    return firstWorking("encoder", names, [&calls](const std::string &name) { return testEncoder(name, calls); });
}

std::string chooseDeviceType(const std::vector<std::string> &types)
{
    return firstWorking("decoder", types, testDecoder);
}

int run()
{
    installLogCallback();
    const std::string encoder = chooseEncoder(encoderCandidates());
    const std::string deviceType = chooseDeviceType(deviceTypeCandidates());
    // No line end: the reader takes the whole output as the result.
    printf("%s|%s", encoder.c_str(), deviceType.c_str());
    fflush(stdout);
    return 0;
}

} // namespace accelprobe
