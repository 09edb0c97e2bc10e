// Recording time: start stamp, pause and resume, silence, audio stamps, and picture conversion.
#include <gtest/gtest.h>

#include <atomic>

#include "avtest_support.h"
#include "flav_seams.h"

using namespace avtest;

namespace {

// Time that fakeClock reports once it is installed with FL::set_clock; the tests move recording
// time by storing into it, and the atomic load and store keep those reads and writes from racing.
std::atomic<int64_t> g_fakeNow{0};
int64_t fakeClock()
{
    return g_fakeNow.load();
}

// Sees every encoded audio packet.
class PacketStamps : public FilterBase {
public:
    using FilterBase::filter;
    // Records each encoded packet's pts in arrival order; the using declaration keeps the base
    // class's other filter overloads visible beside this override.
    void filter(AVPacket *pkt) override { pts.push_back(pkt->pts); }
    std::vector<int64_t> pts;
};

class Timing : public TempDirTest {
protected:
    // Sends the library's log to a file in the test's temporary folder at level 6, so that tests
    // can search the written text for the lines the library emits.
    void SetUp() override
    {
        TempDirTest::SetUp();
        logPath_ = dir_ + "/flav.log";
        FLAV_Log_On(logPath_.c_str());
        FLAV_Log_Level(6);
    }
    void TearDown() override
    {
        // Puts the real clock back so that a fake one never carries into the next test, and moves
        // logging back to stdout before the temporary folder is removed.
        FL::set_clock(nullptr);
        FLAV_Log_On2(stdout);
        TempDirTest::TearDown();
    }
    // Returns the handle even when the start status is not 0, so that the test goes on and reports
    // every further failure.
    void *start(const MovieInfo &mi)
    {
        int status = -1;
        void *h = startSync(mi, log_, &status);
        EXPECT_EQ(status, 0);
        return h;
    }
    // 10 ms blocks of 44.1 kHz stereo 16-bit PCM from `from` to `to` seconds of sample time,
    // stamped with `shift` microseconds added.
    void feedPcm(void *h, double from, double to, int64_t shift = 0)
    {
        // One block is 441 stereo frames, which is 882 samples or 1764 bytes. Sample s is stamped
        // kT0 + s * 1000000 / 44100, so s = 441 gives 10000 µs. With to = 2.01 the loop stops
        // below s = 88641, so the last block starts at s = 88200, which is 2.0 s.
        std::vector<int16_t> block(441 * 2, 1000);
        for (int64_t s = int64_t(from * 44100); s < int64_t(to * 44100); s += 441)
            FLAV_write_audio_pcm(h, block.data(), int(block.size() * 2), kT0 + s * 1000000 / 44100 + shift);
    }
    std::string logPath_;
    StatusLog log_;
};

// Pausing at 10 s and resuming at 13 s leaves a drift of 3 s, and that drift is taken off every
// later stamp.
TEST_F(Timing, PausedTimeIsCutOutOfTheRecording)
{
    FL::set_clock(&fakeClock);
    g_fakeNow = kT0;
    MovieInfo mi = baseInfo(dir_ + "/p.mp4");
    mi.no_audio = true;
    void *h = start(mi);
    const int stride = 320 * 4;
    std::vector<uint8_t> pic = bgraPicture(320, 240, stride);
    EXPECT_TRUE(FLAV_write_video_bgra(h, pic.data(), int(pic.size()), kT0, stride));
    g_fakeNow = kT0 + 10000000;
    EXPECT_TRUE(FLAV_pause(h));
    EXPECT_TRUE(FLAV_is_paused(h));
    // While paused, pictures are refused and nothing is encoded.
    EXPECT_FALSE(FLAV_write_video_bgra(h, pic.data(), int(pic.size()), kT0 + 11000000, stride));
    g_fakeNow = kT0 + 13000000;
    bool resumed = false;
    // Resume prints its pause, resume and drift times to stderr, which is captured here for the
    // check below.
    const std::string err = captureFd(2, dir_ + "/stderr.txt", [&] { resumed = FLAV_resume(h); });
    EXPECT_TRUE(resumed);
    EXPECT_FALSE(FLAV_is_paused(h));
    // A second resume is refused because the recording is no longer paused.
    EXPECT_FALSE(FLAV_resume(h)) << "not paused any more";
    EXPECT_NE(err.find("*** pause_time=" + std::to_string(kT0 + 10000000)
                       + ",  resume_time=" + std::to_string(kT0 + 13000000) + ",  drift=3000000"),
              std::string::npos)
        << err;
    EXPECT_TRUE(FLAV_write_video_bgra(h, pic.data(), int(pic.size()), kT0 + 14000000, stride));
    // The picture stamped at 14 s lands at 14 s minus the 3 s drift, which is 11 s.
    EXPECT_EQ(FLAV_movie_time(h), 11000000);
    FLAV_stop(&h);
    // Pausing is refused once the recording has been stopped.
    EXPECT_FALSE(FLAV_pause(h));
    const Json::Value p = probe(dir_ + "/p.mp4", false, true);
    std::vector<std::string> times;
    for (const auto &pk : p["packets"])
        times.push_back(pk["pts_time"].asString());
    // Exactly two packets are written: the picture from before the pause and the one after it. The
    // picture refused during the pause adds none.
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0], "0.000000");
    EXPECT_EQ(times[1], "11.000000");
}

TEST_F(Timing, NullPcmFillsSilenceSinceTheLastAudio)
{
    MovieInfo mi = baseInfo(dir_ + "/s.mp4");
    mi.no_video = true;
    void *h = start(mi);
    feedPcm(h, 0.0, 2.01); // the last block is stamped 2.0 s
    EXPECT_TRUE(FLAV_write_audio_pcm(h, nullptr, 0, kT0 + 2500000));
    // The movie time moves to the stamp of the silence request.
    EXPECT_EQ(FLAV_movie_time(h), 2500000);
    FLAV_stop(&h);
    const std::string text = readFile(logPath_);
    EXPECT_NE(text.find("[fill silence] ----> pts=2.000000(sec), dur=0.500000(sec)"), std::string::npos);
    const Json::Value p = probe(dir_ + "/s.mp4");
    // The filled silence stretches the file to about 2.5 s, within 0.05 s.
    EXPECT_NEAR(std::stod(p["format"]["duration"].asString()), 2.5, 0.05);
}

// Input at 44.1 kHz is resampled into 1024-sample frames at 48 kHz. Those frames are stamped by
// the count of samples already produced, not by the input's own stamps.
TEST_F(Timing, ResampledAudioIsStampedBySamplesProduced)
{
    MovieInfo mi = baseInfo(dir_ + "/a.mp4");
    mi.no_video = true;
    void *h = start(mi);
    PacketStamps stamps;
    ASSERT_TRUE(FLAV_add_audio_filter(h, &stamps));
    // The destination frame shows the encoder's frame shape, which the checks below pin to 1024
    // samples at 48 kHz.
    AVFrame *dst = FLAV_audio_dst_frame(h);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->nb_samples, 1024);
    EXPECT_EQ(dst->sample_rate, 48000);
    feedPcm(h, 0.0, 1.0);
    FLAV_stop(&h);
    // Frames are stamped 0, 1024, 2048, ...; the encoder's packets come 1024 samples earlier
    // (its priming).
    ASSERT_GT(stamps.pts.size(), 40u);
    // Packet i is expected at (i - 1) * 1024, so the first packet sits at -1024 and every gap is
    // exactly 1024.
    for (size_t i = 0; i < stamps.pts.size(); ++i)
        EXPECT_EQ(stamps.pts[i], int64_t(i) * 1024 - 1024) << i;
}

TEST_F(Timing, AudioStampsFollowAJumpOfHalfASecondOrMore)
{
    const struct {
        int64_t jump;
        bool corrected;
    } cases[] = {{600000, true}, {400000, false}};
    for (const auto &c : cases) {
        // Each case logs to its own file, so the search below sees only that case's lines.
        const std::string path = dir_ + "/j" + std::to_string(c.jump) + ".log";
        FLAV_Log_On(path.c_str());
        MovieInfo mi = baseInfo(dir_ + "/j" + std::to_string(c.jump) + ".mp4");
        mi.no_video = true;
        void *h = start(mi);
        PacketStamps stamps;
        FLAV_add_audio_filter(h, &stamps);
        feedPcm(h, 0.0, 1.0);
        // The second half of the input is stamped jump microseconds late, which opens a gap
        // between its stamps and the sample count.
        feedPcm(h, 1.0, 2.0, c.jump);
        FLAV_stop(&h);
        int64_t widest = 0;
        // Finds the widest step between consecutive packet stamps.
        for (size_t i = 1; i < stamps.pts.size(); ++i)
            widest = std::max(widest, stamps.pts[i] - stamps.pts[i - 1]);
        if (c.corrected)
            EXPECT_GT(widest, 1024 + c.jump * 48000 / 1000000 - 2048) << c.jump;
        else
            EXPECT_EQ(widest, 1024) << c.jump;
        // The correction log line appears only in the case that was corrected.
        EXPECT_EQ(readFile(path).find("@@@ [check] correct au pts") != std::string::npos, c.corrected) << c.jump;
    }
}

TEST_F(Timing, FramesOfChangingSizeAreScaledIntoTheEncodersPicture)
{
    MovieInfo mi = baseInfo(dir_ + "/z.mp4");
    mi.no_audio = true;
    mi.v_bitrate = 2000;
    void *h = start(mi);
    // The frame pts values below are in microseconds.
    AVRational us{1, 1000000};
    const int sizes[][2] = {{160, 120}, {640, 480}, {320, 240}, {1280, 720}};
    int n = 0;
    for (const auto &sz : sizes) {
        for (int k = 0; k < 5; ++k, ++n) {
            AVFrame *f = av_frame_alloc();
            f->format = AV_PIX_FMT_BGRA;
            f->width = sz[0];
            f->height = sz[1];
            // The buffer's line size may be wider than width * 4, so the picture is built with the
            // frame's own linesize.
            ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
            std::vector<uint8_t> pic = bgraPicture(sz[0], sz[1], f->linesize[0]);
            memcpy(f->data[0], pic.data(), pic.size());
            // Frames are 40 ms apart, so at 25 fps each one gets its own frame number and all 20
            // are encoded.
            f->pts = kT0 + int64_t(n) * 40000;
            EXPECT_TRUE(FLAV_write_video_frame(h, f, &us));
            av_frame_free(&f);
        }
    }
    FLAV_stop(&h);
    const RunResult raw =
        run({"ffmpeg", "-nostdin", "-v", "error", "-i", dir_ + "/z.mp4", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const size_t frameBytes = 320 * 240 * 3;
    // All n = 20 frames are present, each 320 * 240 * 3 = 230400 bytes. Every input size was
    // therefore scaled to 320x240.
    ASSERT_EQ(raw.out.size(), frameBytes * n);
    for (int i = 0; i < n; ++i) {
        const auto *px = reinterpret_cast<const uint8_t *>(raw.out.data()) + frameBytes * i;
        // Samples row 120 at x = 60 and at x = 260, in the left and right halves. In rgb24, byte 0
        // is red and byte 2 is blue.
        const uint8_t *left = px + (120 * 320 + 60) * 3, *right = px + (120 * 320 + 260) * 3;
        EXPECT_GT(left[0], 180) << "red on the left, frame " << i;
        EXPECT_LT(left[2], 80) << i;
        EXPECT_LT(right[0], 80) << "blue on the right, frame " << i;
        EXPECT_GT(right[2], 180) << i;
    }
}

TEST_F(Timing, PicturesWhoseBlockIsTooSmallAreRefused)
{
    MovieInfo mi = baseInfo(dir_ + "/r.mp4");
    mi.no_audio = true;
    void *h = start(mi);
    // A stride of 1280 plus 32 bytes of padding gives 1312 bytes per row.
    const int stride = 320 * 4 + 32;
    std::vector<uint8_t> pic = bgraPicture(320, 240, stride);
    const struct {
        int size, stride;
        bool taken;
    } cases[] = {
        {stride * 240 - 1, stride, false},  // one byte short of the last row
        {stride * 240, 320 * 4 - 4, false}, // rows shorter than a picture line
        {stride * 240, stride, true},
    };
    // Each attempt gets a fresh time 40 ms later, so only the block checks decide whether a
    // picture is taken.
    int64_t t = kT0;
    for (const auto &c : cases) {
        // A picture is taken only when the buffer covers stride * 240 bytes and the stride is at
        // least 320 * 4.
        EXPECT_EQ(FLAV_write_video_bgra(h, pic.data(), c.size, t, c.stride), c.taken) << c.size << " " << c.stride;
        t += 40000;
    }
    FLAV_stop(&h);
}

TEST_F(Timing, PositionsFollowTheInputAndPicturesOfOneFrameNumberAreEncodedOnce)
{
    MovieInfo mi = baseInfo(dir_ + "/v.mp4");
    mi.no_audio = true;
    void *h = start(mi);
    // Before any picture is encoded, the last position reads as negative.
    EXPECT_LT(FLAV_last_usec_pts(h), 0) << "one frame before 0 until a picture is encoded";
    const int stride = 320 * 4;
    std::vector<uint8_t> pic = bgraPicture(320, 240, stride);
    EXPECT_TRUE(FLAV_write_video_bgra(h, pic.data(), int(pic.size()), kT0, stride));
    // 10 ms later rounds to the same frame at 25 fps: converted, but not encoded again.
    EXPECT_TRUE(FLAV_write_video_bgra(h, pic.data(), int(pic.size()), kT0 + 10000, stride));
    // 80 ms is frame 2 at 25 fps, so this picture is encoded.
    EXPECT_TRUE(FLAV_write_video_bgra(h, pic.data(), int(pic.size()), kT0 + 80000, stride));
    EXPECT_EQ(FLAV_movie_time(h), 80000);
    // The last position is the microsecond stamp of the latest encoded picture.
    EXPECT_EQ(FLAV_last_usec_pts(h), 80000);
    FLAV_stop(&h);
    // The picture at 10 ms rounds to frame 0, which was already encoded, so the library logs that
    // it was skipped.
    EXPECT_NE(readFile(logPath_).find("@@@ V pts: 0  (frame->pts <= g_last_v_pts 0)"), std::string::npos);
    const Json::Value p = probe(dir_ + "/v.mp4");
    // Three pictures were written but only two were encoded.
    EXPECT_EQ((*streamOf(p, "video"))["nb_read_frames"].asString(), "2");

    MovieInfo ai = baseInfo(dir_ + "/a.mp4");
    ai.no_video = true;
    h = start(ai);
    feedPcm(h, 0.0, 0.5);
    // Input from 0 to 0.5 s stops below s = 22050, so the last block starts at s = 21609. That is
    // 21609 * 1000000 / 44100 = 490000 µs.
    EXPECT_EQ(FLAV_movie_time(h), int64_t(22050 - 441) * 1000000 / 44100) << "the last audio block's position";
    // Once audio has been encoded, the last position is no longer negative.
    EXPECT_GE(FLAV_last_usec_pts(h), 0);
    FLAV_stop(&h);
}

TEST_F(Timing, InputBeforeTheStartSucceededIsRefused)
{
    // The folder does not exist, so the start fails. The test checks for status 11 below.
    MovieInfo mi = baseInfo(dir_ + "/missing/folder/x.mp4");
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    EXPECT_EQ(status, 11);
    std::vector<uint8_t> pic = bgraPicture(320, 240, 1280);
    // A handle whose start failed refuses pictures and pausing, and logs that start_ok is false.
    EXPECT_FALSE(FLAV_write_video_bgra(h, pic.data(), int(pic.size()), kT0, 1280));
    EXPECT_FALSE(FLAV_pause(h));
    EXPECT_NE(readFile(logPath_).find("--start_ok == false"), std::string::npos);
    // Stop is still called on the handle whose start failed.
    FLAV_stop(&h);
}

} // namespace
