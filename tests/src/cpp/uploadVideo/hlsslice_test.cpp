/*
 * Tests HlsSlice in two ways. The first feeds ffmpeg-style output text straight to parseOutput and
 * checks the duration and progress that follow from it. The second runs slice() against shell
 * scripts installed as "ffmpeg" in a temporary bin folder. RecordingSlice keeps the progress
 * reports under a mutex, so a test can read them while another thread runs slice(). FakeFfmpeg
 * builds the bin and out folders and points a slicer at them. The scripts record their arguments,
 * write to stderr, write a playlist to their last argument, fail, crash or hang. These check
 * result codes, exit codes, progress and that stopped processes are gone.
 */
#include "uploadVideo/hlsslice.h"

#include "encrypt/kxutil.h"
#include "mediatestutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using mediatest::TempDir;

namespace {

class RecordingSlice : public HlsSlice {
public:
    void onProgress(double fraction) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.push_back(fraction);
    }
    // Returns a copy taken under the lock, so the caller never holds the vector while reports
    // arrive.
    std::vector<double> progress()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    // Hands the text straight to parseOutput with no process, so pieces can be split anywhere.
    void feed(const std::string &piece) { parseOutput(piece.c_str(), piece.size()); }

private:
    std::mutex mutex_;
    std::vector<double> progress_;
};

// A folder with a fake "ffmpeg" script, and a slicer pointed at it.
struct FakeFfmpeg {
    // in.mp4 is never created. The scripts only see its path as an argument.
    explicit FakeFfmpeg(const std::string &body)
    {
        std::filesystem::create_directory(dir.file("bin"));
        std::filesystem::create_directory(dir.file("out"));
        mediatest::writeScript(dir.file("bin/ffmpeg"), body);
        slicer.ffmpegDir = narrowToWide(dir.file("bin"));
        slicer.inputPath = narrowToWide(dir.file("in.mp4"));
        slicer.outputDir = narrowToWide(dir.file("out"));
        slicer.playlistName = L"index.m3u8";
    }
    TempDir dir;
    RecordingSlice slicer;
};

} // namespace

TEST(HlsSliceOutput, ProgressFollowsDurationAndTime)
{
    struct Step {
        std::string piece;
        int64_t duration;
        std::vector<double> progress; // calls made by this piece
    };
    // Times are cut to whole seconds. In the first script, 13 of 65 s gives 0.2, 180 s is held at
    // 0.99, and 0.4 s or 0.9 s become 0 and report -1.0, as do N/A and a time before any duration.
    // Lines without "time=" followed by "bitrate=" report nothing. In the second script, 36 of
    // 3600 s gives 0.01 and 5.99 of 10 s gives 0.5.
    const std::vector<std::vector<Step>> scripts = {
        {
            {"  Duration: 00:01:05.50, start: 0.000000, bitrate: 120 kb/s\n", 65, {}},
            {"frame=  1 fps=0.0 q=-1.0 size=N/A time=00:00:13.00 bitrate=N/A speed=1x\r", 65, {0.2}},
            {"size=N/A time=00:00:00.40 bitrate=N/A\r", 65, {-1.0}},
            {"size=N/A time=00:03:00.00 bitrate=N/A\r", 65, {0.99}},
            {"size=N/A time=00:00:00.90 bitrate=N/A\r", 65, {-1.0}},
            {"size=N/A time=N/A bitrate=N/A\r", 65, {-1.0}},
            {"[hls @ 0x1] Opening 'index3.ts' for writing\n", 65, {}},
            {"size=N/A time=00:00:01.00\r", 65, {}}, // no "bitrate=" after it
        },
        {
            // Progress before any duration is unknown.
            {"size=N/A time=00:00:05.00 bitrate=N/A\r", 0, {-1.0}},
            // Duration and time in one piece: the duration counts first.
            {"Duration: 01:00:00.00, start: 0.0\nsize=N/A time=00:00:36.00 bitrate=N/A", 3600, {0.01}},
            {"Duration:\t 00:00:10.00\r\n, start: 0\n", 10, {}},
            {"size=N/A time= 00:00:05.99 bitrate=", 10, {0.5}},
        },
    };
    // Each script starts on a fresh slicer. before counts the reports made before the current
    // piece, so made holds only the ones that piece added.
    for (size_t s = 0; s < scripts.size(); ++s) {
        RecordingSlice slicer;
        size_t before = 0;
        for (const Step &step : scripts[s]) {
            SCOPED_TRACE(step.piece);
            slicer.feed(step.piece);
            EXPECT_EQ(slicer.duration(), step.duration);
            const std::vector<double> all = slicer.progress();
            const std::vector<double> made(all.begin() + long(before), all.end());
            ASSERT_EQ(made.size(), step.progress.size());
            for (size_t i = 0; i < made.size(); ++i)
                EXPECT_DOUBLE_EQ(made[i], step.progress[i]);
            before = all.size();
        }
    }
}

TEST(HlsSliceOutput, ClockTexts)
{
    // Fractions are dropped (65.50 gives 65), N/A and empty text give 0, and a two-field text is
    // read as hours and minutes (00:02 gives 120).
    EXPECT_EQ(HlsSlice::parseClock("00:01:05.50"), 65);
    EXPECT_EQ(HlsSlice::parseClock("01:00:00.00"), 3600);
    EXPECT_EQ(HlsSlice::parseClock("N/A"), 0);
    EXPECT_EQ(HlsSlice::parseClock(""), 0);
    EXPECT_EQ(HlsSlice::parseClock("00:02"), 120);
}

TEST(HlsSliceFake, ArgumentsAreTheSlicingCommand)
{
    // The script writes each argument on its own line to bin/args. It then writes a one-line
    // playlist to its last argument, so the run counts as successful.
    FakeFfmpeg fake("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                    "for last; do :; done; printf '#EXTM3U\\n' > \"$last\"\n");
    EXPECT_EQ(fake.slicer.slice(), HlsSlice::Ok);
    const std::string out = fake.dir.file("out/index.m3u8");
    // The expected command is: the input, a key frame forced every 5 s, the hls muxer with
    // 5-second segments and an unlimited list, both streams copied, and the playlist path last.
    EXPECT_EQ(mediatest::readFile(fake.dir.file("bin/args")),
              "-i\n" + fake.dir.file("in.mp4")
                  + "\n-force_key_frames\nexpr:gte(t,n_forced*5)\n-f\nhls\n-hls_time\n5\n"
                    "-hls_list_size\n0\n-c:v\ncopy\n-c:a\ncopy\n"
                  + out + "\n");
    // A script that prints no progress still ends a good run with a single 1.0.
    EXPECT_EQ(fake.slicer.progress(), (std::vector<double>{1.0}));
    EXPECT_EQ(fake.slicer.lastExitCode(), 0);
}

TEST(HlsSliceFake, LinesWrittenInSeveralPiecesAreReadWhole)
{
    // ffmpeg writes its duration line in several writes; the pipe may deliver them apart.
    FakeFfmpeg fake("printf '  Duration: ' >&2; sleep 0.1; printf '00:00:10.00' >&2; sleep 0.1\n"
                    "printf ', start: 0.000000, bitrate: 1 kb/s\\n' >&2\n"
                    "printf 'size=N/A time=00:00:0' >&2; sleep 0.1; printf '5.00 bitrate=N/A\\r' >&2\n"
                    "for last; do :; done; printf '#EXTM3U\\n' > \"$last\"\n");
    EXPECT_EQ(fake.slicer.slice(), HlsSlice::Ok);
    EXPECT_EQ(fake.slicer.duration(), 10);
    // 5 of 10 seconds gives 0.5, and this holds only if each split line is read as a whole before
    // it is parsed.
    EXPECT_EQ(fake.slicer.progress(), (std::vector<double>{0.5, 1.0}));
}

// result is what slice() must return, exitCode is what lastExitCode() must give, and progressCalls
// says whether any progress was reported.
struct FailureCase {
    const char *what;
    const char *script;
    int result;
    int exitCode;
    bool progressCalls;
};

class HlsSliceFakeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HlsSliceFakeFailure, EndsInItsFailure)
{
    FakeFfmpeg fake(GetParam().script);
    EXPECT_EQ(fake.slicer.slice(), GetParam().result);
    EXPECT_EQ(fake.slicer.lastExitCode(), GetParam().exitCode);
    const std::vector<double> progress = fake.slicer.progress();
    EXPECT_EQ(!progress.empty(), GetParam().progressCalls);
    for (double p : progress)
        EXPECT_NE(p, 1.0); // the end of a failed run is not reported as complete
}

// The first script reports 4 of 10 s before exiting with 1. The crash case is reported as 128 plus
// the signal number. The last script exits with 0 but writes no playlist, and that still counts as
// Failed.
INSTANTIATE_TEST_SUITE_P(
    Scripts, HlsSliceFakeFailure,
    ::testing::Values(FailureCase{"non-zero exit",
                                  "echo '  Duration: 00:00:10.00, start: 0.0' >&2\n"
                                  "echo 'size=N/A time=00:00:04.00 bitrate=N/A' >&2\n"
                                  "echo 'in.mp4: Invalid data found when processing input' >&2\nexit 1\n",
                                  HlsSlice::Failed, 1, true},
                      FailureCase{"crash", "echo '  Duration: 00:00:10.00, start: 0.0' >&2\nkill -SEGV $$\n",
                                  HlsSlice::Failed, 128 + 11, false},
                      FailureCase{"output without progress and no playlist",
                                  "echo '  Duration: 00:00:10.00, start: 0.0' >&2\necho 'nothing done'\nexit 0\n",
                                  HlsSlice::Failed, 0, false}));

// ffmpegDir is an empty folder, so nothing is started and nothing is reported.
TEST(HlsSliceFake, MissingFfmpegDoesNotStart)
{
    TempDir dir;
    RecordingSlice slicer;
    slicer.ffmpegDir = narrowToWide(dir.path());
    slicer.inputPath = L"in.mp4";
    slicer.outputDir = narrowToWide(dir.path());
    slicer.playlistName = L"index.m3u8";
    EXPECT_EQ(slicer.slice(), HlsSlice::NotStarted);
    EXPECT_TRUE(slicer.progress().empty());
}

TEST(HlsSliceFake, PlaylistNameMustBeAPlainName)
{
    // A parent reference, a subfolder, an empty name and ".." are each refused. The "ran" marker
    // shows that the script never started.
    for (const wchar_t *name : {L"../index.m3u8", L"sub/index.m3u8", L"", L".."}) {
        FakeFfmpeg fake("touch \"$(dirname \"$0\")/ran\"\n");
        fake.slicer.playlistName = name;
        EXPECT_EQ(fake.slicer.slice(), HlsSlice::NotStarted);
        EXPECT_FALSE(std::filesystem::exists(fake.dir.file("bin/ran")));
    }
}

namespace {

// The script records its own pid and the pid of a background sleep, then waits on that sleep. Only
// a kill ends it early, and the child pid lets the test check that the sleep is gone too.
const char *kHangingFfmpeg = "echo $$ > \"$(dirname \"$0\")/parent.pid\"\n"
                             "sleep 600 & echo $! > \"$(dirname \"$0\")/child.pid\"\n"
                             "echo '  Duration: 00:00:10.00, start: 0.0' >&2\n"
                             "wait\n";

} // namespace

TEST(HlsSliceFake, StopEndsAHangingFfmpegAndLeavesNoProcess)
{
    FakeFfmpeg fake(kHangingFfmpeg);
    std::atomic<int> result{1};
    // slice() blocks until the script ends, so it runs on a worker while this thread reads the
    // pids and calls stop().
    std::thread worker([&] { result = fake.slicer.slice(); });
    const pid_t parent = mediatest::readPid(fake.dir.file("bin/parent.pid"));
    const pid_t child = mediatest::readPid(fake.dir.file("bin/child.pid"));
    ASSERT_GT(parent, 0);
    ASSERT_GT(child, 0);
    fake.slicer.stop(); // from this thread, as the user's stop comes from the GUI
    worker.join();
    EXPECT_EQ(result.load(), HlsSlice::Stopped);
    EXPECT_FALSE(mediatest::processAlive(parent));
    EXPECT_TRUE(mediatest::processGone(child));
    // A stopped slicer stays stopped.
    EXPECT_EQ(fake.slicer.slice(), HlsSlice::Stopped);
}

TEST(HlsSliceFake, TimeLimitKillsFfmpeg)
{
    FakeFfmpeg fake(kHangingFfmpeg);
    // With a 300 ms limit the hanging script is killed. The exit code is 128 plus 9, the number of
    // SIGKILL.
    fake.slicer.setTimeLimitMs(300);
    EXPECT_EQ(fake.slicer.slice(), HlsSlice::TimedOut);
    const pid_t parent = mediatest::readPid(fake.dir.file("bin/parent.pid"));
    const pid_t child = mediatest::readPid(fake.dir.file("bin/child.pid"));
    EXPECT_FALSE(mediatest::processAlive(parent));
    EXPECT_TRUE(mediatest::processGone(child));
    EXPECT_EQ(fake.slicer.lastExitCode(), 128 + 9);
}
