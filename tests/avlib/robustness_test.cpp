// Failures inside the library end the start or the call, never the host; these run under the
// sanitizers as well.
#include <gtest/gtest.h>

#include "avtest_support.h"
#include "flav_seams.h"

using namespace avtest;

namespace {

// Reports no AAC encoder and defers to FFmpeg's lookup for every other codec, so only the default
// audio encoder goes missing.
const AVCodec *noAac(AVCodecID id)
{
    return id == AV_CODEC_ID_AAC ? nullptr : avcodec_find_encoder(id);
}

TEST(Robustness, MissingEncoderFailsTheStartWithStatus21AndTheHostLives)
{
    const std::string dir = makeTempDir();
    // The lookup seam applies to the whole process; it is reset right after the start, before any
    // assertion could return and leave it set for later tests.
    FL::set_encoder_lookup(&noAac);
    StatusLog log;
    int status = -1;
    void *h = startSync(baseInfo(dir + "/x.mp4"), log, &status);
    FL::set_encoder_lookup(nullptr);
    EXPECT_EQ(status, 21);
    EXPECT_EQ(log.first().second, "Could not find encoder for 'aac'");
    MovieInfo mi;
    // A handle from a failed start is refused by get_mInfo and the writes, and FLAV_stop still
    // accepts it.
    EXPECT_FALSE(FLAV_get_mInfo(h, &mi));
    AVRational us{1, 1000000};
    AVFrame *f = av_frame_alloc();
    f->pts = kT0;
    EXPECT_FALSE(FLAV_write_video_frame(h, f, &us));
    av_frame_free(&f);
    FLAV_stop(&h);
    removeTree(dir);
}

struct ToneCase {
    const char *name;
    int channels;
    AVSampleFormat format;
};

class TestTone : public ::testing::TestWithParam<ToneCase> {};

// The tone is written per channel of the source frame, in its format, whatever the encoder has.
TEST_P(TestTone, StaysInsideItsSourceFrameAndReachesTheFile)
{
    const ToneCase &c = GetParam();
    const std::string dir = makeTempDir();
    MovieInfo mi = baseInfo(dir + "/tone.mp4");
    // The source frame's channel count and sample format change per case, while the encoder keeps
    // two channels (checked below).
    mi.channels = c.channels;
    mi.sample_fmt = c.format;
    mi.no_video = true;
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0);
    // The generated tone frame follows the source layout and format, not the encoder's.
    AVFrame *first = FLAV_generate_testing_aFrame(h);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ch_layout.nb_channels, c.channels);
    EXPECT_EQ(first->format, c.format);
    feedTestSources(h, mi, 1.0);
    FLAV_stop(&h);
    const Json::Value p = probe(dir + "/tone.mp4");
    const Json::Value *a = streamOf(p, "audio");
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["channels"].asInt(), 2) << "the encoder stays stereo";
    EXPECT_NEAR(std::stod(p["format"]["duration"].asString()), 1.0, 0.1);
    removeTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Sources, TestTone,
                         ::testing::Values(ToneCase{"mono_s16", 1, AV_SAMPLE_FMT_S16},
                                           ToneCase{"mono_fltp", 1, AV_SAMPLE_FMT_FLTP},
                                           ToneCase{"stereo_s32p", 2, AV_SAMPLE_FMT_S32P},
                                           ToneCase{"six_flt", 6, AV_SAMPLE_FMT_FLT}),
                         [](const ::testing::TestParamInfo<ToneCase> &i) { return std::string(i.param.name); });

} // namespace

namespace {

// A gap of two minutes is filled one second at a time, not from one buffer of its size.
TEST(Robustness, LongSilenceGapIsFilledWhole)
{
    const std::string dir = makeTempDir();
    MovieInfo mi = baseInfo(dir + "/gap.mp4");
    mi.no_video = true;
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0);
    // 441 stereo 16-bit samples, 1764 bytes, are less than one encoder frame, so the write is
    // expected to return false.
    std::vector<int16_t> block(441 * 2, 500);
    ASSERT_FALSE(FLAV_write_audio_pcm(h, block.data(), int(block.size() * 2), kT0)) << "less than a frame";
    // Null data of size 0 stamped 120000000 us after kT0 makes the library fill a 120-second gap,
    // which the probed duration confirms.
    EXPECT_TRUE(FLAV_write_audio_pcm(h, nullptr, 0, kT0 + 120000000));
    FLAV_stop(&h);
    const Json::Value p = probe(dir + "/gap.mp4", false);
    EXPECT_NEAR(std::stod(p["format"]["duration"].asString()), 120.0, 0.1);
    removeTree(dir);
}

} // namespace
