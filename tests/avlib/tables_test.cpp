// Tables of the exported interface: presets, profiles, tunes, rate control, null handles, the
// record layout and the clock.
#include <gtest/gtest.h>

#include <regex>

#include "avtest_support.h"

using namespace avtest;

namespace {

TEST(PresetTables, TextsAndValuesMapBothWaysWithTheirFallbacks)
{
    const char *presets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast", "medium",
                             "slow",      "slower",    "veryslow", "placebo", ""};
    // Index 10 is the empty text: converting that value gives "", and converting "" back falls
    // back to QL_VERYFAST; every other index maps both ways.
    for (int i = 0; i <= 10; ++i) {
        EXPECT_STREQ(preset_to_str(Quality_Level(i)), presets[i]);
        EXPECT_EQ(preset_from_str(presets[i]), i == 10 ? QL_VERYFAST : Quality_Level(i));
    }
    const char *tunes[] = {"film", "animation", "grain", "stillimage", "psnr", "ssim", "fastdecode", "zerolatency", ""};
    // Index 8 is the empty text; "" falls back to TL_ZEROLATENCY.
    for (int i = 0; i <= 8; ++i) {
        EXPECT_STREQ(tune_to_str(Tune_Level(i)), tunes[i]);
        EXPECT_EQ(tune_from_str(tunes[i]), i == 8 ? TL_ZEROLATENCY : Tune_Level(i));
    }
    const char *profiles[] = {"baseline", "main", "high", "high10", "high422", "high444", ""};
    // Index 6 is the empty text; "" falls back to PL_BASELINE.
    for (int i = 0; i <= 6; ++i) {
        EXPECT_STREQ(profile_to_str(Profile_Level(i)), profiles[i]);
        EXPECT_EQ(profile_from_str(profiles[i]), i == 6 ? PL_BASELINE : Profile_Level(i));
    }
    // Exact comparison, case included.
    EXPECT_EQ(tune_from_str("ZeroLatency"), TL_ZEROLATENCY);
    EXPECT_EQ(preset_from_str("Medium"), QL_VERYFAST);
    EXPECT_EQ(profile_from_str("HIGH"), PL_BASELINE);
}

struct RateCase {
    const char *name;
    int rc, kbps, crf, qp;
    const char *expect;    // regular expression over the encoder's option text in the stream
    const char *announced; // the mode named on standard error
};

class RateControl : public TempDirTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateControl, EncoderGetsTheRateControlOfTheRecord)
{
    const RateCase &c = GetParam();
    MovieInfo mi = baseInfo(dir_ + "/rc.mp4");
    mi.no_audio = true;
    mi.rc = c.rc;
    mi.v_bitrate = c.kbps;
    mi.crf = c.crf;
    mi.qp = c.qp;
    int status = -1;
    // Standard error goes to a file for the 0.4-second recording, so the announced mode can be
    // searched afterwards.
    const std::string err = captureFd(2, dir_ + "/stderr.txt", [&] { status = recordFor(mi, 0.4, false); });
    ASSERT_EQ(status, 0);
    const std::string bytes = readFile(dir_ + "/rc.mp4");
    // x264 writes its settings as text into the stream; the option text runs up to the next NUL
    // byte.
    const size_t at = bytes.find("x264 - core");
    ASSERT_NE(at, std::string::npos);
    const std::string options = bytes.substr(at, bytes.find('\0', at) - at);
    EXPECT_TRUE(std::regex_search(options, std::regex(c.expect))) << options;
    // x264 drops rate limits that come without a buffer size, so a VBR stream carries the same
    // settings as an ABR one: the mode the library chose shows in its announcement, one per
    // recording, and each mode names only itself.
    for (const char *mode : {"ABR", "CBR", "CQP", "VBR"}) {
        // A mode counts only on a line of its own, so "ABR" inside another word or line does not
        // match.
        const bool named = std::regex_search(err, std::regex(std::string("(^|\n)") + mode + "\n"));
        EXPECT_EQ(named, std::string(mode) == c.announced) << mode << " in:\n" << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RateControl,
    ::testing::Values(
        RateCase{"abr", FLAV_RC_ABR, 800, 0, 0, "rc=abr .*bitrate=800 ", "ABR"},
        RateCase{"cbr_crf", FLAV_RC_CBR, 800, 23, 0, "rc=crf .*crf=23\\.0 .*vbv_maxrate=800 vbv_bufsize=800", "CBR"},
        RateCase{"cbr_crf_out_of_range", FLAV_RC_CBR, 800, 52, 0, "rc=cbr .*bitrate=800 .*vbv_maxrate=800", "CBR"},
        RateCase{"cqp", FLAV_RC_CQP, 0, 0, 20, "rc=cqp .*qp=20", "CQP"},
        // x264 takes no rate limits without a buffer size: VBR shows as its mean rate.
        RateCase{"vbr", 2, 1500, 0, 0, "rc=abr .*bitrate=1500 ", "VBR"},
        RateCase{"vbr_low", 7, 150, 0, 0, "rc=abr .*bitrate=150 ", "VBR"},
        RateCase{"auto_software", FLAV_RC_ABR, 0, 0, 0, "rc=crf .*crf=23\\.0", "ABR"}),
    [](const ::testing::TestParamInfo<RateCase> &i) { return std::string(i.param.name); });

// Without the hardware encoder's device the probe says 0 once per process, and the recording
// goes on with the software encoder.
TEST(HardwareEncoder, ProbedOnceAndClearedInTheEffectiveRecord)
{
    const std::string dir = makeTempDir();
    const std::string logPath = dir + "/qsv.log";
    // Library log goes to a file for these two starts; it is sent back to stdout afterwards so
    // later tests do not write into the removed folder.
    FLAV_Log_On(logPath.c_str());
    for (int i = 0; i < 2; ++i) {
        MovieInfo mi = baseInfo(dir + "/hw" + std::to_string(i) + ".mp4");
        mi.hw_enc = true;
        StatusLog log;
        MovieInfo eff;
        void *h = FLAV_start(mi, &StatusLog::callback, &log, &eff, false);
        EXPECT_EQ(log.first().first, 0);
        // Once the hardware encoder is unavailable, the effective record clears hw_enc and names
        // yuv420p.
        EXPECT_FALSE(eff.hw_enc);
        EXPECT_EQ(eff.pix_fmt, AV_PIX_FMT_YUV420P);
        FLAV_stop(&h);
    }
    FLAV_Log_On2(stdout);
    const std::string text = readFile(logPath);
    size_t probes = 0, answers = 0;
    for (size_t at = text.find("======== qsv enable = 0"); at != std::string::npos;
         at = text.find("======== qsv enable = 0", at + 1))
        ++probes;
    for (size_t at = text.find(">> qsv enable=0"); at != std::string::npos; at = text.find(">> qsv enable=0", at + 1))
        ++answers;
    // Each of the two starts leaves one line: at most one probe, and the other a reused answer, so
    // the two counts sum to 2.
    EXPECT_LE(probes, 1u);
    EXPECT_EQ(probes + answers, 2u);
    removeTree(dir);
}

// Each export is called with a null handle and must return false, 0 or nullptr without crashing.
TEST(NullHandle, EveryExportAnswersItsNeutralValue)
{
    AVRational tb{1, 1000000};
    char data[16] = {0};
    FilterBase filter;
    MovieInfo mi;
    EXPECT_FALSE(FLAV_get_mInfo(nullptr, &mi));
    EXPECT_FALSE(FLAV_write_video_bgra(nullptr, data, 16, 1, 4));
    EXPECT_FALSE(FLAV_write_audio_pcm(nullptr, data, 16, 1));
    EXPECT_FALSE(FLAV_write_video_frame(nullptr, nullptr, &tb));
    EXPECT_FALSE(FLAV_write_audio_frame(nullptr, nullptr, &tb));
    EXPECT_EQ(FLAV_video_dst_frame(nullptr), nullptr);
    EXPECT_EQ(FLAV_audio_dst_frame(nullptr), nullptr);
    EXPECT_FALSE(FLAV_pause(nullptr));
    EXPECT_FALSE(FLAV_resume(nullptr));
    EXPECT_FALSE(FLAV_is_paused(nullptr));
    EXPECT_EQ(FLAV_movie_time(nullptr), 0);
    EXPECT_EQ(FLAV_last_usec_pts(nullptr), 0);
    EXPECT_FALSE(FLAV_add_video_filter(nullptr, &filter));
    EXPECT_FALSE(FLAV_add_audio_filter(nullptr, &filter));
    EXPECT_EQ(FLAV_generate_testing_vFrame(nullptr), nullptr);
    EXPECT_EQ(FLAV_generate_testing_aFrame(nullptr), nullptr);
    // FLAV_stop accepts both a null pointer and a pointer to a null handle.
    FLAV_stop(nullptr);
    void *h = nullptr;
    FLAV_stop(&h);
}

TEST(LibraryClock, NeverGoesBackAndFollowsTheWallClock)
{
    int64_t last = FLAV_current_sys_usec();
    // 100000 reads in a row must never decrease.
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = FLAV_current_sys_usec();
        ASSERT_GE(now, last);
        last = now;
    }
    const auto wall =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The last reading must lie within 5 seconds (5000000 us) of system_clock.
    EXPECT_LT(std::llabs(wall - last), 5000000);
}

} // namespace
