// The ffprobe probe against the real ffprobe on clips made per run, and against fake ffprobe
// scripts for reports the real one does not give on demand.

#include "uploadVideo/mp4cmdctx.h"

#include "guiapp.h"
#include "mediatestutil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// One application for the whole program: the row tests need a QApplication for their labels.
void ensureApp()
{
    // Each fixture and plain test calls this first, so no test depends on another having built the
    // application.
    kxtest::ensureGuiApplication();
}

// One real-file case: the ffmpeg arguments that build the file, whether the probe should succeed,
// and the figures expected after it. The mp3, cover and png cases expect a zero rate and size even
// with a picture stream, so a still picture never supplies those top-level figures.
struct ProbeCase {
    const char *name;
    const char *file;
    std::string ffmpegArgs; // empty: random bytes
    bool ok;
    int frameRate;
    int width;
    int height;
    bool hasAudio;
};

// One second of sine tone from ffmpeg's lavfi source; the trailing space lets further arguments be
// appended directly.
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 ";
// A single 32x32 frame, used both as an attached cover picture and as a standalone PNG.
const std::string kCover = "-f lavfi -i color=c=red:s=32x32:d=1 -frames:v 1 ";

// The TempDir member is made per test, so every parameter writes into a fresh folder and no case
// sees another's files.
class RealProbe : public ::testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override { ensureApp(); }
    mediatest::TempDir dir;
};

TEST_P(RealProbe, ReadsTheFiguresOfTheReport)
{
    const ProbeCase &c = GetParam();
    const std::string path = dir.file(c.file);
    // Empty arguments choose a garbage file over an ffmpeg build. The explicit length of 31 keeps
    // the bytes after the embedded zero byte, and 4096 filler bytes follow.
    if (c.ffmpegArgs.empty())
        mediatest::writeFile(path, std::string("\x13\x37\xfe\x00 not a container at all \x01\x02", 31)
                                       + std::string(4096, '\x5a'));
    else
        ASSERT_TRUE(mediatest::makeMedia(c.ffmpegArgs, path)) << c.name;

    Mp4CmdCtx probe;
    // A value the probe is not expected to write on success, so a later check can tell whether the
    // out-parameter was touched.
    int code = 12345;
    EXPECT_EQ(probe.probe(path, &code), c.ok) << c.name;
    if (!c.ok) {
        // The report's own code (ffmpeg's "invalid data"), neither "no code" nor "no report".
        EXPECT_LT(code, -1) << c.name;
        EXPECT_TRUE(probe.streams.empty());
        return;
    }
    // Success must leave the code exactly as it was passed in.
    EXPECT_EQ(code, 12345) << c.name;
    EXPECT_EQ(probe.frameRate, c.frameRate) << c.name;
    EXPECT_EQ(probe.width, c.width) << c.name;
    EXPECT_EQ(probe.height, c.height) << c.name;
    // Only presence is checked for audio, since the encoded bit rate of a one-second clip is not
    // fixed.
    if (c.hasAudio)
        EXPECT_GT(probe.audioBitRate, 0) << c.name;
    else
        EXPECT_EQ(probe.audioBitRate, 0) << c.name;
    EXPECT_FALSE(probe.streams.empty());

    // A second probe lists every stream again and leaves the figures as they were.
    const size_t count = probe.streams.size();
    const int rate = probe.frameRate;
    const int seconds = probe.duration;
    const int64_t audio = probe.audioBitRate;
    const int64_t video = probe.videoBitRate;
    // The same object is probed again without a reset, so the stream list grows to twice its size
    // while every per-file figure must come out equal.
    ASSERT_TRUE(probe.probe(path, &code));
    EXPECT_EQ(probe.streams.size(), 2 * count);
    EXPECT_EQ(probe.frameRate, rate);
    EXPECT_EQ(probe.duration, seconds);
    EXPECT_EQ(probe.audioBitRate, audio);
    EXPECT_EQ(probe.videoBitRate, video);
}

// A 64x48 test pattern at the given rate, muxed with kTone into H.264 and 32 kbit/s AAC. The rate
// is a string so a fraction such as 30000/1001 can be passed, and -shortest ends the file at the
// shorter track.
std::string avArgs(const std::string &rate)
{
    return "-f lavfi -i testsrc=size=64x48:rate=" + rate + ":duration=1 " + kTone
           + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 32k -shortest";
}

// The ntsc case expects 29 because 30000/1001 is about 29.97 and the rate is cut to an int. The
// name lambda turns each case name into the test suffix, so names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Files, RealProbe,
    ::testing::Values(
        ProbeCase{"av25", "a25.mp4", avArgs("25"), true, 25, 64, 48, true},
        ProbeCase{"av60", "a60.mp4", avArgs("60"), true, 60, 64, 48, true},
        ProbeCase{"ntsc", "ntsc.mp4", avArgs("30000/1001"), true, 29, 64, 48, true},
        ProbeCase{"mp3", "tone.mp3", kTone + "-c:a libmp3lame -b:a 32k", true, 0, 0, 0, true},
        ProbeCase{"mp3PngCover", "png.mp3",
                  kTone + kCover + "-map 0 -map 1 -c:a libmp3lame -b:a 32k -c:v png -disposition:v attached_pic", true,
                  0, 0, 0, true},
        ProbeCase{
            "mp3JpegCover", "jpeg.mp3",
            kTone + kCover
                + "-map 0 -map 1 -c:a libmp3lame -b:a 32k -c:v mjpeg -pix_fmt yuvj420p -disposition:v attached_pic",
            true, 0, 0, 0, true},
        ProbeCase{"png", "still.png", kCover, true, 0, 0, 0, false},
        ProbeCase{"randomBytes", "noise.mp4", "", false, 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

// A picture whose name reads as a numbered pattern is probed as itself, not as the sequence
// of other pictures the pattern would name.
TEST(Mp4CmdCtxPictures, ANameHoldingAPatternIsProbedAsThatFile)
{
    ensureApp();
    mediatest::TempDir dir;
    ASSERT_TRUE(mediatest::makeMedia("-f lavfi -i color=c=red:s=32x16:d=1 -frames:v 1", dir.file("a.png")));
    ASSERT_TRUE(mediatest::makeMedia("-f lavfi -i color=c=blue:s=64x48:d=1 -frames:v 1", dir.file("b.png")));
    // The rename gives a real file whose own name holds %03d, which ffmpeg's image reader would
    // otherwise take as a numbered sequence.
    ASSERT_EQ(std::rename(dir.file("a.png").c_str(), dir.file("pic %03d.png").c_str()), 0);
    // First pass: no file matches the pattern. Second pass: "pic 000.png" is the 64x48 blue
    // picture, so a pattern reading would report 64x48 instead of the expected 32x16.
    for (const bool neighbour : {false, true}) {
        if (neighbour) // the file the pattern would name first
            ASSERT_EQ(std::rename(dir.file("b.png").c_str(), dir.file("pic 000.png").c_str()), 0);
        Mp4CmdCtx probe;
        // A sentinel that the successful probe must leave as it was.
        int code = 77;
        ASSERT_TRUE(probe.probe(dir.file("pic %03d.png"), &code)) << neighbour;
        EXPECT_EQ(code, 77);
        ASSERT_EQ(probe.streams.size(), 1u);
        EXPECT_EQ(probe.streams[0].width, 32) << neighbour;
        EXPECT_EQ(probe.streams[0].height, 16) << neighbour;
    }
}

// Reports of a fake ffprobe: what the real one prints only for odd files.
struct FakeCase {
    const char *name;
    std::string script;
    bool ok;
    int code; // error code out after the call (77 = left alone)
    int frameRate;
    int duration;
    // Bit rates are 64-bit, so out-of-range strings in the report have to be rejected rather than
    // narrowed.
    int64_t videoBitRate;
    int64_t audioBitRate;
};

// Builds a shell script that prints a two-stream report (a 320x240 h264 video and an aac audio)
// through a quoted heredoc, so the shell expands nothing inside the JSON. videoRate and audioRate
// are raw JSON fragments appended inside each stream object; leave them empty to omit bit_rate.
std::string report(const std::string &rate, const std::string &duration, const std::string &videoRate,
                   const std::string &audioRate)
{
    return "cat <<'JSON'\n{\"streams\":[{\"index\":0,\"codec_name\":\"h264\",\"codec_type\":\"video\",\"width\":320,"
           "\"height\":240,\"r_frame_rate\":\""
           + rate + "\"" + videoRate + "},{\"index\":1,\"codec_name\":\"aac\",\"codec_type\":\"audio\"" + audioRate
           + "}],\"format\":{\"duration\":\"" + duration + "\",\"format_name\":\"mov\"}}\nJSON\n";
}

class FakeProbe : public ::testing::TestWithParam<FakeCase> {
protected:
    void SetUp() override { ensureApp(); }
    mediatest::TempDir dir;
};

TEST_P(FakeProbe, ReadsOddReportsWithoutCrashing)
{
    const FakeCase &c = GetParam();
    Mp4CmdCtx probe;
    // Pointing ffprobePath at the script makes the probe run it instead of the real tool, and the
    // probed file never has to exist.
    probe.ffprobePath = dir.file("ffprobe");
    mediatest::writeScript(probe.ffprobePath, c.script);
    int code = 77;
    EXPECT_EQ(probe.probe(dir.file("any.mp4"), &code), c.ok) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(probe.frameRate, c.frameRate) << c.name;
    EXPECT_EQ(probe.duration, c.duration) << c.name;
    EXPECT_EQ(probe.videoBitRate, c.videoBitRate) << c.name;
    EXPECT_EQ(probe.audioBitRate, c.audioBitRate) << c.name;
}

// Worked figures: 0/0 gives rate 0 while duration 12.5 becomes 12. 30000/1001 becomes 29 and
// 59.999 becomes 59. Any bit rate that is N/A, negative, beyond 64 bits or followed by text reads
// as 0. An error report gives its own code (-2), or -1 when it has none. Non-JSON output after
// exit 1 gives 0, and non-JSON after exit 0 fails but leaves 77.
INSTANTIATE_TEST_SUITE_P(
    Reports, FakeProbe,
    ::testing::Values(
        FakeCase{"zeroOverZero", report("0/0", "12.5", ",\"bit_rate\":\"1000\"", ""), true, 77, 0, 12, 1000, 0},
        FakeCase{"unreadableRate", report("abc", "1", "", ""), true, 77, 0, 1, 0, 0},
        FakeCase{"rateOverZero", report("25/0", "1", "", ""), true, 77, 0, 1, 0, 0},
        // Garbled figures: the division that overflows (a crash once), halves beyond 64 bits,
        // a negative rate, a rate beyond an int, bit rates beyond 64 bits.
        FakeCase{"minOverMinusOne", report("-9223372036854775808/-1", "1", "", ""), true, 77, 0, 1, 0, 0},
        FakeCase{"numeratorOverflows", report("99999999999999999999/1", "1", "", ""), true, 77, 0, 1, 0, 0},
        FakeCase{"denominatorOverflows", report("25/-99999999999999999999", "1", "", ""), true, 77, 0, 1, 0, 0},
        FakeCase{"negativeRate", report("-25/1", "1", "", ""), true, 77, 0, 1, 0, 0},
        FakeCase{"rateBeyondInt", report("9223372036854775807/2", "1", "", ""), true, 77, 0, 1, 0, 0},
        FakeCase{"trailingText", report("25/1x", "1", "", ""), true, 77, 0, 1, 0, 0},
        FakeCase{"bitRatesOverflow",
                 report("25/1", "1", ",\"bit_rate\":\"99999999999999999999\"", ",\"bit_rate\":\"-64000\""), true, 77,
                 25, 1, 0, 0},
        FakeCase{"fractionCutOff", report("30000/1001", "59.999", ",\"bit_rate\":\"N/A\"", ",\"bit_rate\":\"64000\""),
                 true, 77, 29, 59, 0, 64000},
        FakeCase{"durationNotANumber", report("25/1", "N/A", "", ",\"bit_rate\":\"12x\""), true, 77, 25, 0, 0, 0},
        FakeCase{"errorReport", "echo '{\"error\":{\"code\":-2,\"string\":\"No such file or directory\"}}'\nexit 1\n",
                 false, -2, 0, 0, 0, 0},
        FakeCase{"errorWithoutCode", "echo '{\"error\":{}}'\nexit 1\n", false, -1, 0, 0, 0, 0},
        FakeCase{"errorNotJson", "echo oops\nexit 1\n", false, 0, 0, 0, 0, 0},
        FakeCase{"successNotJson", "echo oops\n", false, 77, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<FakeCase> &info) { return std::string(info.param.name); });

TEST(Mp4CmdCtxLimits, AHangingProbeFailsAfterItsTimeLimitAndLeavesNoProcess)
{
    ensureApp();
    mediatest::TempDir dir;
    Mp4CmdCtx probe;
    probe.ffprobePath = dir.file("ffprobe");
    // 300 ms against a 60-second sleep, so only the time limit can end the call.
    probe.timeoutMs = 300;
    const std::string pidFile = dir.file("pid");
    // exec replaces the shell with sleep under the same pid, so the recorded pid is the sleeping
    // process that must have been ended.
    mediatest::writeScript(probe.ffprobePath, "echo $$ > '" + pidFile + "'\nexec sleep 60\n");
    int code = 77;
    EXPECT_FALSE(probe.probe(dir.file("any.mp4"), &code));
    // A timeout reports -1, the same code as a report without one.
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(mediatest::processGone(mediatest::readPid(pidFile)));
}

TEST(Mp4CmdCtxLimits, AStopFromAnotherThreadEndsTheProbe)
{
    ensureApp();
    mediatest::TempDir dir;
    Mp4CmdCtx probe;
    probe.ffprobePath = dir.file("ffprobe");
    const std::string pidFile = dir.file("pid");
    // The shell stays and its sleeping child must go too.
    mediatest::writeScript(probe.ffprobePath, "echo $$ > '" + pidFile + "'\nsleep 60\necho '{}'\n");
    // Written by the stopper thread and read on the main thread after the join.
    std::atomic<pid_t> pid{-1};
    // The stopper reads the pid the script writes and only then calls stop, while the main thread
    // is blocked inside probe.
    std::thread stopper([&]() {
        pid = mediatest::readPid(pidFile);
        probe.stop();
    });
    int code = 77;
    EXPECT_FALSE(probe.probe(dir.file("any.mp4"), &code));
    stopper.join();
    EXPECT_EQ(code, -1);
    // Only the shell's pid is recorded; its sleeping child is not checked here.
    EXPECT_TRUE(mediatest::processGone(pid));
}

} // namespace
