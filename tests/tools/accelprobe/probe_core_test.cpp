// The probe's encoder and decoder searches, run with candidate lists of the test's own against
// the FFmpeg libraries of the machine (which has no hardware encoder or decoding device), and
// the stored key frame decoded by FFmpeg's software decoder.

#include "accelprobe/accelprobe.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// What the watched encoder calls saw; the seams are plain function pointers, so they report
// through these.
int packetsOut = 0;
std::vector<std::string> framesSentTo;

// Counts the packets the probe's frame gives. Encoders with a look-ahead (libx264) hold a
// single frame back, so the encoder is drained here to see the frame come out at all.
int countingReceive(AVCodecContext *ctx, AVPacket *packet)
{
    int rc = avcodec_receive_packet(ctx, packet);
    if (rc == AVERROR(EAGAIN) && avcodec_send_frame(ctx, nullptr) == 0)
        rc = avcodec_receive_packet(ctx, packet);
    if (rc == 0) {
        ++packetsOut;
        EXPECT_GT(packet->size, 0);
    }
    return rc;
}

int watchedSend(AVCodecContext *ctx, const AVFrame *frame)
{
    framesSentTo.push_back(ctx->codec->name);
    EXPECT_EQ(frame->format, AV_PIX_FMT_NV12);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 64);
    return avcodec_send_frame(ctx, frame);
}

// libx264 refuses every frame; any other encoder gets it.
int refuseForX264(AVCodecContext *ctx, const AVFrame *frame)
{
    framesSentTo.push_back(ctx->codec->name);
    if (strcmp(ctx->codec->name, "libx264") == 0)
        return AVERROR(EIO);
    return avcodec_send_frame(ctx, frame);
}

class ProbeSearch : public testing::Test {
protected:
    void SetUp() override
    {
        accelprobe::installLogCallback();
        packetsOut = 0;
        framesSentTo.clear();
    }
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The parts appear in the text in this order; FFmpeg's own log lines may come between them.
bool inOrder(const std::string &text, const std::vector<std::string> &parts)
{
    size_t at = 0;
    for (const std::string &part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos)
            return false;
        at += part.size();
    }
    return true;
}

} // namespace

TEST_F(ProbeSearch, SoftwareEncoderTakesTheNv12FrameAndGivesAPacket)
{
    const accelprobe::EncoderCalls calls = {watchedSend, countingReceive};
    CaptureStderr();
    const std::string chosen = accelprobe::chooseEncoder({"no_such_encoder", "libx264"}, calls);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(chosen, "libx264");
    EXPECT_TRUE(contains(err, "probe encoder no_such_encoder ... \n"
                              "Could not find codec by name[no_such_encoder]is unsupported\n"
                              "probe encoder libx264 ... \n"))
        << err;
    EXPECT_TRUE(inOrder(err, {"probe encoder libx264 ... \n", "avcodec_free_context end!", "is supported\n"})) << err;
    EXPECT_FALSE(contains(err, "Error during encode")) << err;
    ASSERT_FALSE(framesSentTo.empty());
    EXPECT_EQ(framesSentTo.front(), "libx264");
    EXPECT_GE(packetsOut, 1);
}

TEST_F(ProbeSearch, EncoderWithoutItsDeviceFailsAtTheOpen)
{
    const accelprobe::EncoderCalls calls = {watchedSend, countingReceive};
    CaptureStderr();
    const std::string chosen = accelprobe::chooseEncoder({"h264_nvenc"}, calls);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(chosen, accelprobe::kNone);
    EXPECT_TRUE(contains(err, "probe encoder h264_nvenc ... \n")) << err;
    EXPECT_TRUE(contains(err, "Failed to open codec for h264_nvenc\nis unsupported\n")) << err;
    EXPECT_TRUE(framesSentTo.empty());
}

TEST_F(ProbeSearch, RefusedFrameMakesTheEncoderUnsupportedAndTheSearchGoesOn)
{
    const accelprobe::EncoderCalls calls = {refuseForX264, countingReceive};
    CaptureStderr();
    const std::string chosen = accelprobe::chooseEncoder({"libx264", "rawvideo"}, calls);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(chosen, "rawvideo");
    EXPECT_TRUE(inOrder(err, {"probe encoder libx264 ... \n", "Error during encode\n", "is unsupported\n",
                              "probe encoder rawvideo ... \n", "avcodec_free_context end!is supported\n"}))
        << err;
    EXPECT_EQ(framesSentTo, (std::vector<std::string>{"libx264", "rawvideo"}));
}

TEST_F(ProbeSearch, FirstWorkingEncoderEndsTheSearch)
{
    CaptureStderr();
    const std::string chosen = accelprobe::chooseEncoder({"libx264", "rawvideo"});
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(chosen, "libx264");
    EXPECT_FALSE(contains(err, "probe encoder rawvideo")) << err;
}

TEST_F(ProbeSearch, EachDeviceTypeFailsAtItsOwnStep)
{
    // An unknown name fails the look-up; a type FFmpeg knows but whose H.264 decoding exists
    // only on another platform has no hardware configuration here; a type with a
    // configuration fails when its device cannot be made (no X display, no driver).
    const struct {
        const char *type;
        const char *message;
    } cases[] = {
        {"nope", "av_hwdevice_find_type_by_name failed\n"},
        {"dxva2", "avcodec_get_hw_config failed\n"},
        {"vdpau", "av_hwdevice_ctx_create failed\n"},
    };
    std::vector<std::string> types;
    for (const auto &c : cases)
        types.push_back(c.type);

    CaptureStderr();
    const std::string chosen = accelprobe::chooseDeviceType(types);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(chosen, accelprobe::kNone);

    for (size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(cases[i].type);
        const std::string header = "probe decoder " + types[i] + " ... \n";
        const size_t begin = err.find(header);
        ASSERT_NE(begin, std::string::npos) << err;
        const size_t end = i + 1 < types.size() ? err.find("probe decoder " + types[i + 1]) : err.size();
        ASSERT_NE(end, std::string::npos) << err;
        const std::string section = err.substr(begin, end - begin);
        EXPECT_TRUE(contains(section, cases[i].message)) << section;
        EXPECT_TRUE(section.size() >= 15 && section.compare(section.size() - 15, 15, "is unsupported\n") == 0)
            << section;
        for (const auto &other : cases) {
            if (other.message != cases[i].message) {
                EXPECT_FALSE(contains(section, other.message)) << section;
            }
        }
    }
}

TEST(SurfaceNegotiation, TakesTheHardwareFormatOnlyWhenOffered)
{
    const struct {
        const char *name;
        AVPixelFormat hardware;
        std::vector<AVPixelFormat> offered;
        AVPixelFormat chosen;
    } cases[] = {
        {"offered after the software format",
         AV_PIX_FMT_VAAPI,
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_VAAPI},
         AV_PIX_FMT_VAAPI},
        {"offered first", AV_PIX_FMT_CUDA, {AV_PIX_FMT_CUDA, AV_PIX_FMT_YUV420P}, AV_PIX_FMT_CUDA},
        {"not offered", AV_PIX_FMT_VDPAU, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_VAAPI}, AV_PIX_FMT_NONE},
        {"nothing offered", AV_PIX_FMT_VDPAU, {}, AV_PIX_FMT_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AVPixelFormat> list = c.offered;
        list.push_back(AV_PIX_FMT_NONE);
        accelprobe::setHwSurfaceFormat(c.hardware);
        CaptureStderr();
        EXPECT_EQ(accelprobe::negotiateHwSurfaceFormat(nullptr, list.data()), c.chosen);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(err, c.chosen == AV_PIX_FMT_NONE ? "Failed to get HW surface format.\n" : "");
    }
    accelprobe::setHwSurfaceFormat(AV_PIX_FMT_NONE);
}

TEST(StoredSample, IsOneKeyFrameWithoutTheEncoderBanner)
{
    // Start codes followed by the unit types: SPS (7), PPS (8), IDR slice (5), nothing else.
    std::vector<int> types;
    const unsigned char *s = accelprobe::kSampleStream;
    const size_t n = accelprobe::kSampleStreamSize;
    for (size_t i = 0; i + 3 < n; ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            types.push_back(s[i + 3] & 0x1f);
            i += 2;
        }
    }
    EXPECT_EQ(types, (std::vector<int>{7, 8, 5}));
    EXPECT_EQ(s[5], 100); // profile_idc: High
}

TEST(StoredSample, DecodesToOne40x40Frame)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket *packet = av_packet_alloc();
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(accelprobe::kSampleStreamSize)), 0);
    memcpy(packet->data, accelprobe::kSampleStream, accelprobe::kSampleStreamSize);
    EXPECT_EQ(avcodec_send_packet(ctx, packet), 0);
    EXPECT_EQ(avcodec_send_packet(ctx, nullptr), 0);

    AVFrame *frame = av_frame_alloc();
    int frames = 0;
    for (;;) {
        const int rc = avcodec_receive_frame(ctx, frame);
        if (rc == AVERROR_EOF)
            break;
        ASSERT_EQ(rc, 0);
        ++frames;
        EXPECT_EQ(frame->width, 40);
        EXPECT_EQ(frame->height, 40);
        EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(frame->pict_type, AV_PICTURE_TYPE_I);
        EXPECT_TRUE(frame->key_frame);
        av_frame_unref(frame);
    }
    EXPECT_EQ(frames, 1);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}
