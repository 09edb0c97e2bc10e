// Host input that the library must refuse or bound rather than take: planar pictures whose
// blocks lack their chroma planes, stamps beyond any clock, silence and PCM blocks that would
// keep the host's thread busy for minutes.

#include "avtest_support.h"

#include <climits>

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace avtest;

namespace {

class HostInput : public TempDirTest {};

struct PlanarCase {
    const char *name;
    AVPixelFormat format;
    int srcWidth; // the encoder's picture is 320x240: equal sizes take the no-scaling road
    int srcHeight;
};

class PlanarPictures : public TempDirTest, public ::testing::WithParamInterface<PlanarCase> {};

// A red picture in the source format, planes one after the other in one block, the first
// plane's rows `stride` bytes apart and the others' padded alike.
std::vector<uint8_t> redPicture(AVPixelFormat format, int w, int h, int stride)
{
    const int chromaStride = format == AV_PIX_FMT_NV12 ? stride : stride / 2;
    const int ch = (h + 1) / 2;
    std::vector<uint8_t> pic(size_t(stride) * h + size_t(chromaStride) * ch * (format == AV_PIX_FMT_NV12 ? 1 : 2), 0);
    std::fill(pic.begin(), pic.begin() + long(size_t(stride) * h), uint8_t(81));
    uint8_t *chroma = pic.data() + size_t(stride) * h;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
            if (format == AV_PIX_FMT_NV12) {
                chroma[size_t(y) * chromaStride + 2 * x] = 90;
                chroma[size_t(y) * chromaStride + 2 * x + 1] = 240;
            } else {
                chroma[size_t(y) * chromaStride + x] = 90;
                chroma[size_t(ch) * chromaStride + size_t(y) * chromaStride + x] = 240;
            }
        }
    return pic;
}

// Every plane is checked against the block: a block holding the first plane only is refused,
// a whole one is converted and encoded, each picture red in the file.
TEST_P(PlanarPictures, EveryPlaneIsCheckedAndEveryTakenPictureReachesTheFile)
{
    const PlanarCase &c = GetParam();
    const std::string out = dir_ + "/planar.mp4";
    MovieInfo mi = baseInfo(out);
    mi.no_audio = true;
    mi.src_pix_fmt = c.format;
    mi.src_width = c.srcWidth;
    mi.src_height = c.srcHeight;
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0) << c.name;
    const int stride = c.srcWidth + 32;
    std::vector<uint8_t> pic = redPicture(c.format, c.srcWidth, c.srcHeight, stride);
    int refused = 0, taken = 0;
    for (int i = 0; i < 25; ++i) {
        const int64_t pts = kT0 + int64_t(i) * 1000000 / mi.fps;
        // The first plane alone: what a check of plane 0 only would let through.
        refused += !FLAV_write_video_bgra(h, pic.data(), stride * c.srcHeight, pts, stride);
        taken += FLAV_write_video_bgra(h, pic.data(), int(pic.size()), pts, stride);
    }
    FLAV_stop(&h);
    EXPECT_EQ(refused, 25) << c.name;
    EXPECT_EQ(taken, 25) << c.name;
    const Json::Value p = probe(out);
    const Json::Value *v = streamOf(p, "video");
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ((*v)["nb_read_frames"].asString(), "25") << c.name;
    // The middle pixel of the last picture is red: the encoder got this picture, not stale
    // frame contents.
    const RunResult rgb = run({"ffmpeg", "-nostdin", "-v", "error", "-sseof", "-0.04", "-i", out, "-frames:v", "1",
                               "-vf", "crop=2:2", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_GE(rgb.out.size(), 3u) << c.name;
    EXPECT_GT(uint8_t(rgb.out[0]), 200) << c.name;
    EXPECT_LT(uint8_t(rgb.out[1]), 60) << c.name;
    EXPECT_LT(uint8_t(rgb.out[2]), 60) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, PlanarPictures,
                         ::testing::Values(PlanarCase{"yuv420pSameSize", AV_PIX_FMT_YUV420P, 320, 240},
                                           PlanarCase{"yuv420pScaled", AV_PIX_FMT_YUV420P, 160, 120},
                                           PlanarCase{"nv12SameSize", AV_PIX_FMT_NV12, 320, 240},
                                           PlanarCase{"nv12Scaled", AV_PIX_FMT_NV12, 160, 120}),
                         [](const ::testing::TestParamInfo<PlanarCase> &info) { return std::string(info.param.name); });

// Stamps beyond any clock value are refused by every kind of write and change nothing: the
// recording goes on with sound stamps afterwards.
TEST_F(HostInput, StampsBeyondAnyClockAreRefused)
{
    const std::string out = dir_ + "/stamps.mp4";
    MovieInfo mi = baseInfo(out);
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(feedHostInput(h, mi, 0.4), 10);
    const int stride = mi.src_width * 4;
    std::vector<uint8_t> pic = bgraPicture(mi.src_width, mi.src_height, stride);
    std::vector<int16_t> pcm(4410 * 2, 100);
    AVRational us{1, 1000000};
    for (const int64_t pts : {INT64_MIN, INT64_MIN + 1, -FLAV_STAMP_LIMIT - 1, FLAV_STAMP_LIMIT + 1, INT64_MAX}) {
        EXPECT_FALSE(FLAV_write_video_bgra(h, pic.data(), int(pic.size()), pts, stride)) << pts;
        EXPECT_FALSE(FLAV_write_audio_pcm(h, pcm.data(), int(pcm.size() * 2), pts)) << pts;
        EXPECT_FALSE(FLAV_write_audio_pcm(h, nullptr, 0, pts)) << pts;
        AVFrame *v = FLAV_generate_testing_vFrame(h);
        ASSERT_NE(v, nullptr);
        v->pts = pts;
        EXPECT_FALSE(FLAV_write_video_frame(h, v, &us)) << pts;
    }
    EXPECT_EQ(feedHostInput(h, mi, 0.4, kT0 + 400000), 10);
    FLAV_stop(&h);
    const Json::Value p = probe(out);
    const Json::Value *v = streamOf(p, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ((*v)["nb_read_frames"].asString(), "20");
    EXPECT_LT(std::stod(p["format"]["duration"].asString()), 2.0);
}

// A silence request stamped an hour ahead fills only the last FLAV_LONGEST_SILENCE before its
// stamp, and a PCM block that would last longer than that at the source rate is refused.
TEST_F(HostInput, OneAudioCallCoversABoundedTime)
{
    const std::string out = dir_ + "/bounded.mp4";
    MovieInfo mi = baseInfo(out);
    mi.no_video = true;
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0);
    std::vector<int16_t> block(4410 * 2, 500);
    EXPECT_TRUE(FLAV_write_audio_pcm(h, block.data(), int(block.size() * 2), kT0));
    EXPECT_TRUE(FLAV_write_audio_pcm(h, nullptr, 0, kT0 + 3600LL * 1000000));
    FLAV_stop(&h);
    const Json::Value p = probe(out);
    const Json::Value *a = streamOf(p, "audio");
    ASSERT_NE(a, nullptr);
    const double seconds =
        std::stod((*a)["nb_read_frames"].asString()) * 1024 / std::stod((*a)["sample_rate"].asString());
    EXPECT_NEAR(seconds, 0.1 + FLAV_LONGEST_SILENCE / 1e6, 1.0);

    // At one sample a second, 4 KiB of stereo 16-bit PCM would be 1024 s of audio.
    MovieInfo slow = baseInfo(dir_ + "/slow.mp4");
    slow.no_video = true;
    slow.src_sample_rate = 1;
    StatusLog slowLog;
    h = startSync(slow, slowLog, &status);
    ASSERT_EQ(status, 0);
    std::vector<int16_t> small(1024 * 2, 500);
    EXPECT_FALSE(FLAV_write_audio_pcm(h, small.data(), int(small.size() * 2), kT0));
    FLAV_stop(&h);
}

} // namespace
