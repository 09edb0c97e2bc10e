// The HLS command runner: plain splits with the real ffmpeg on clips made per run, and the
// argument lists, failure roads and stops with fake ffmpeg scripts.

#include "uploadVideo/hlscmdctx.h"
#include "uploadVideo/mp4cmdctx.h"

#include "mediatestutil.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Makes the one QCoreApplication that the runner needs. The cases call this themselves because
// gtest builds no Qt application. The object is never deleted, so it lasts until the process ends.
void ensureApp()
{
    // These are static because QCoreApplication keeps a reference to argc and the argv pointers
    // for as long as it lives.
    static int argc = 1;
    static char name[] = "uploadvideo_hlscmd_test";
    static char *argv[] = {name, nullptr};
    // The guard lets every suite and case call this, while only the first call creates the
    // instance.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

bool exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

// Reads a file back as a list of lines, for comparing with the file the recorder writes. getline
// leaves no empty last entry after the final newline.
std::vector<std::string> lines(const std::string &path)
{
    std::vector<std::string> out;
    std::istringstream in(mediatest::readFile(path));
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Records the arguments one a line, then runs the rest of the script; $last is the output.
std::string recorder(const std::string &argsFile, const std::string &rest)
{
    // The first loop writes each argument on its own line, so an argument that contains a space
    // still takes one line. After the second loop, $last holds the final argument, which is the
    // playlist path. $d is that path's folder; for root + "lesson/.m3u8" it is root + "lesson",
    // where a fake can write segments.
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile + "'\n"
           "for a in \"$@\"; do last=$a; done\n"
           "d=$(dirname \"$last\")\n" + rest;
}

// Clips shared by the real-ffmpeg cases. libx264 puts a key frame every 250 frames, so 20 s at
// 30 fps cut at one second give three segments.
class RealSplit : public ::testing::Test {
protected:
    // The clips are made once for the whole suite. A failure is only recorded in ok, and the test
    // then asserts on it. The && chain stops at the first clip that fails.
    static void SetUpTestSuite()
    {
        ensureApp();
        clips = new mediatest::TempDir;
        // Three kinds of input: a 30 fps clip with a sine track, a 60 fps clip with no audio, and
        // a 3 s audio-only mp3.
        ok = mediatest::makeMedia("-f lavfi -i testsrc=size=64x48:rate=30:duration=20 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=22050:duration=20 -c:v libx264 -preset ultrafast "
                                  "-pix_fmt yuv420p -c:a aac -b:a 32k -shortest",
                                  clips->file("av30.mp4"))
             && mediatest::makeMedia("-f lavfi -i testsrc=size=64x48:rate=60:duration=2 -c:v libx264 -preset "
                                     "ultrafast -pix_fmt yuv420p",
                                     clips->file("v60.mp4"))
             && mediatest::makeAudioClip(clips->file("tone.mp3"), 3);
    }
    static void TearDownTestSuite()
    {
        delete clips;
        clips = nullptr;
    }

    // clips is shared by every case of the suite and freed in TearDownTestSuite. out is a new
    // folder for each case.
    static mediatest::TempDir *clips;
    static bool ok;
    mediatest::TempDir out;
};
mediatest::TempDir *RealSplit::clips = nullptr;
bool RealSplit::ok = false;

// rateBefore is the rate that Mp4CmdCtx::probe reads. rateAfter is the rate the split reports.
// minSegments is the lowest number of .ts files to expect.
struct RealCase {
    const char *clip;
    int rateBefore; // as the probe reads it
    int rateAfter;
    size_t minSegments;
};

TEST_F(RealSplit, CutsEachKindIntoAPlaylistAndNumberedSegmentsAndRemovesThem)
{
    ASSERT_TRUE(ok);
    // The 60 fps clip is expected to come out at 30. The audio-only clip reports 0 before and
    // after.
    for (const RealCase &c : {RealCase{"av30.mp4", 30, 30, 3}, RealCase{"v60.mp4", 60, 30, 1},
                              RealCase{"tone.mp3", 0, 0, 3}}) {
        SCOPED_TRACE(c.clip);
        Mp4CmdCtx probe;
        ASSERT_TRUE(probe.probe(clips->file(c.clip), nullptr));
        ASSERT_EQ(probe.frameRate, c.rateBefore);
        // The third argument becomes the -hls_time value, as the fake cases show with 6. Here it
        // is 1 s, so the 20 s clip is cut at its key frames.
        HlsCmdCtx ctx(&probe, out.path() + "/", 1);
        ctx.setOutputName("item7");
        ctx.inputPath = clips->file(c.clip);
        // code is preset to 77, so the check below shows that a successful split leaves the code
        // untouched.
        int code = 77;
        QString error;
        ASSERT_TRUE(ctx.split(&code, &error)) << error.toStdString();
        EXPECT_EQ(code, 77);
        EXPECT_EQ(ctx.framesPerSecond(), c.rateAfter);
        EXPECT_EQ(ctx.contextValues().frameRate, c.rateAfter);
        EXPECT_EQ(ctx.videoCodec, "libx264");

        const std::string folder = out.path() + "/item7/";
        ASSERT_EQ(ctx.outputDir, folder);
        ASSERT_EQ(ctx.segmentLists.size(), 1u);
        const std::vector<std::string> &group = ctx.segmentLists[0];
        ASSERT_GE(group.size(), c.minSegments + 1);
        // The playlist is a bare ".m3u8" inside the folder named after the output name, and
        // segments are numbered from 0. For minSegments 3, group holds at least ".m3u8", "0.ts",
        // "1.ts" and "2.ts".
        EXPECT_EQ(group[0], folder + ".m3u8");
        for (size_t i = 1; i < group.size(); ++i) {
            EXPECT_EQ(group[i], folder + std::to_string(i - 1) + ".ts");
            EXPECT_GT(std::filesystem::file_size(group[i]), 0u);
        }
        // The playlist and every segment are what a removal deletes.
        EXPECT_EQ(ctx.removeList.size(), group.size());

        // A file of someone else's is put beside the item folder. After the removal it must be the
        // only entry left.
        mediatest::writeFile(out.file("keep.txt"), "not ours");
        ctx.removeOutput();
        EXPECT_FALSE(exists(folder));
        EXPECT_EQ(mediatest::listDir(out.path()), std::vector<std::string>{"keep.txt"});
        std::filesystem::remove(out.file("keep.txt"));
    }
}

// ---------------------------------------------------------------------------------------------
// Fake ffmpeg scripts

class FakeSplit : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        // root ends in a slash because the expected paths are built by plain concatenation, as in
        // root + "lesson/.m3u8".
        root = dir.path() + "/out/";
        std::filesystem::create_directories(root);
        mediatest::writeFile(root + "keep.txt", "not ours");
    }
    // The context has no probe (nullptr), so the rate, duration and size are set by hand.
    // ffmpegPath points at the script, so split runs the script instead of ffmpeg. The space in
    // "in put.mp4" checks that the input reaches ffmpeg as a single argument.
    std::unique_ptr<HlsCmdCtx> make(int rate, const std::string &script)
    {
        auto ctx = std::make_unique<HlsCmdCtx>(nullptr, root, 6);
        ctx->frameRate = rate;
        ctx->duration = 20;
        ctx->width = 1280;
        ctx->height = 720;
        ctx->setOutputName("lesson");
        ctx->inputPath = dir.file("in put.mp4");
        ctx->ffmpegPath = dir.file("ffmpeg");
        mediatest::writeScript(ctx->ffmpegPath, script);
        return ctx;
    }
    // Nothing but the stranger's file is left in the output root.
    void expectOnlyStrangerLeft() { EXPECT_EQ(mediatest::listDir(root), std::vector<std::string>{"keep.txt"}); }

    mediatest::TempDir dir;
    std::string root;
};

TEST_F(FakeSplit, PassesTheArgumentListOfEachForm)
{
    struct Case {
        int rate;
        std::vector<std::string> middle; // between the input and the playlist
        int rateAfter;
    };
    const std::vector<std::string> hls = {"-f", "hls", "-hls_playlist_type", "vod"};
    const std::vector<std::string> common = {"-sc_threshold", "0", "-hls_flags", "independent_segments",
                                             "-hls_time", "6", "-hls_segment_type", "mpegts"};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::string> videoTail = {"-max_muxing_queue_size", "9999", "-hls_list_size", "0",
                                                "-c:v", "libx264", "-c:a", "aac"};
    // A rate of 30 passes no -r. A rate of 60 adds "-r 30" after the hls options and is lowered to
    // 30. A rate of 0 puts -vn first and drops the video-only options.
    const std::vector<Case> cases = {
        {30, join({hls, common, videoTail}), 30},
        {60, join({hls, {"-r", "30"}, common, videoTail}), 30},
        {0, join({{"-vn"}, hls, common, {"-hls_list_size", "0", "-c:a", "aac"}}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string argsFile = dir.file("args.txt");
        // The script records its arguments, then prints "no luck" and exits with 3. split is
        // expected to report both of them.
        auto ctx = make(c.rate, recorder(argsFile, "echo 'no luck'\nexit 3\n"));
        int code = 77;
        QString error;
        EXPECT_FALSE(ctx->split(&code, &error));
        // The input comes first, then the form's options, and the playlist path always comes last.
        std::vector<std::string> expected = {"-i", dir.file("in put.mp4")};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.push_back(root + "lesson/.m3u8");
        EXPECT_EQ(lines(argsFile), expected);
        EXPECT_EQ(ctx->frameRate, c.rateAfter);
        // A non-zero exit: its code, the last output as the error, the output gone.
        EXPECT_EQ(code, 3);
        EXPECT_EQ(error.trimmed(), QStringLiteral("no luck"));
        expectOnlyStrangerLeft();
    }
}

TEST_F(FakeSplit, ChecksWhatFfmpegLeftBehind)
{
    struct Case {
        const char *name;
        std::string body; // runs in the output folder $d
        bool ok;
        int code;
    };
    const std::string playlist01 = "printf '#EXTM3U\\n#EXTINF:6.0,\\n0.ts\\n#EXTINF:6.0,\\n1.ts\\n' > \"$last\"\n";
    // Each case is traced through the expected codes. A playlist with no segment gives -2. A
    // single segment of 20971520 bytes gives -3, while one byte less passes and keeps 77. A listed
    // 1.ts that was never written gives -1. An empty 1.ts gives -4. A segment outside the folder
    // gives -1, and so does a missing playlist.
    const std::vector<Case> cases = {
        {"noSegment", "printf '#EXTM3U\\n' > \"$last\"\n", false, -2},
        {"oneHugeSegment",
         "truncate -s 20971520 \"$d/0.ts\"\nprintf '#EXTM3U\\n0.ts\\n' > \"$last\"\n", false, -3},
        {"oneSegmentJustBelowTheLimit",
         "truncate -s 20971519 \"$d/0.ts\"\nprintf '#EXTM3U\\n0.ts\\n' > \"$last\"\n", true, 77},
        {"missingSegment", "echo x > \"$d/0.ts\"\n" + playlist01, false, -1},
        {"emptySegment", "echo x > \"$d/0.ts\"\n: > \"$d/1.ts\"\n" + playlist01, false, -4},
        {"segmentOutsideTheFolder",
         "echo x > \"$d/0.ts\"\necho x > \"$d/../x.ts\"\nprintf '0.ts\\n../x.ts\\n' > \"$last\"\n", false, -1},
        {"noPlaylist", "echo x > \"$d/0.ts\"\necho x > \"$d/1.ts\"\n", false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = make(25, recorder(dir.file("args.txt"), c.body));
        int code = 77;
        QString error;
        EXPECT_EQ(ctx->split(&code, &error), c.ok);
        EXPECT_EQ(code, c.code);
        if (c.ok) {
            ASSERT_EQ(ctx->segmentLists.size(), 1u);
            EXPECT_EQ(ctx->segmentLists[0], (std::vector<std::string>{root + "lesson/.m3u8", root + "lesson/0.ts"}));
            ctx->removeOutput();
        }
        // The outside-the-folder case writes $d/../x.ts, which is root + "x.ts". That file lies
        // outside the item folder, so the test deletes it itself.
        std::filesystem::remove(root + "x.ts");
        expectOnlyStrangerLeft();
    }
}

TEST_F(FakeSplit, AStopFromAnotherThreadKillsTheChildAndItsChildren)
{
    const std::string pids = dir.file("pids");
    // The shell starts sleep in the background and writes its own pid ($$) and the sleeper's pid
    // ($!). It then waits, so stop has a grandchild to reach.
    auto ctx = make(25, "sleep 60 &\necho $$ $! > '" + pids + "'\nwait\n");
    pid_t shell = -1;
    pid_t sleeper = -1;
    std::thread stopper([&]() {
        // The loop polls every 10 ms, up to 500 times. After that, stop is called even if the pids
        // were never read.
        for (int i = 0; i < 500 && shell <= 0; ++i) {
            std::ifstream in(pids);
            long a = 0;
            long b = 0;
            if (in >> a >> b) {
                shell = pid_t(a);
                sleeper = pid_t(b);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ctx->stop();
        ctx->stop(); // a second stop finds nothing more to do
    });
    int code = 77;
    QString error;
    EXPECT_FALSE(ctx->split(&code, &error));
    stopper.join();
    // The code must be neither success nor the preset 77, so the stopped split wrote a failure
    // code of its own.
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 77);
    EXPECT_TRUE(mediatest::processGone(shell));
    EXPECT_TRUE(mediatest::processGone(sleeper));
    expectOnlyStrangerLeft();
}

TEST_F(FakeSplit, AnItemNameThatIsNoPlainNameWritesAndRemovesNothing)
{
    // Each name is refused before the script runs. The marker file is never created, the code
    // stays 77, an error text is given, and removeOutput deletes nothing.
    for (const char *name : {"..", "a/b", "", "."}) {
        SCOPED_TRACE(name);
        auto ctx = std::make_unique<HlsCmdCtx>(nullptr, root, 6);
        ctx->setOutputName(name);
        ctx->ffmpegPath = dir.file("ffmpeg");
        mediatest::writeScript(ctx->ffmpegPath, "touch '" + dir.file("ran") + "'\n");
        int code = 77;
        QString error;
        EXPECT_FALSE(ctx->split(&code, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(code, 77);
        ctx->removeOutput();
        EXPECT_FALSE(exists(dir.file("ran")));
        expectOnlyStrangerLeft();
    }
}

TEST(HlsProgress, TurnsFfmpegStatusLinesIntoRowTexts)
{
    ensureApp();
    struct Case {
        const char *chunk;
        int duration;
        int mode;
        int copies;
        const char *expected; // "" when nothing is posted
    };
    // Traced cases: 5.12 s of a 10 s duration posts 50.0%, and a time of N/A posts -10.0%. A
    // duration of 0 posts 0.0%. A line without speed= posts nothing. With one copy, 8 s of 10
    // posts 40.0% in mode 0 and 80.0% in mode -1.
    const Case cases[] = {
        {"frame=  10 fps=0.0 q=-1.0 size=  1kB time=00:00:05.12 bitrate=  1.6kbits/s speed=2.51x    ", 10, 0, 0,
         "50.0%[2.51x]"},
        {"size=  1kB time=00:00:05.12 bitrate=  1.6kbits/s    ", 10, 0, 0, ""},
        {"size=  1kB time=N/A bitrate=N/A speed=1.00x   ", 10, 0, 0, "-10.0%[1.00x]"},
        {"size=  1kB time=00:01:00.00 bitrate=  1.6kbits/s speed=1.00x   ", 0, 0, 0, "0.0%[1.00x]"},
        {"size=  1kB time=00:00:08.00 bitrate=  1.6kbits/s speed=9.99x   ", 10, 0, 1, "40.0%[9.99x]"},
        {"size=  1kB time=00:00:08.00 bitrate=  1.6kbits/s speed=9.99x   ", 10, -1, 1, "80.0%[9.99x]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chunk);
        HlsCmdCtx ctx(nullptr, "/nonexistent/", 6);
        ctx.duration = c.duration;
        ctx.progressMode = c.mode;
        ctx.copyCount = c.copies;
        QStringList posted;
        ctx.progressObserver = [&](const QString &text) { posted << text; };
        // lastOutput keeps the raw chunk whether or not a progress text was posted.
        ctx.onOutput(QByteArray(c.chunk));
        EXPECT_EQ(ctx.lastOutput(), QString::fromUtf8(c.chunk));
        if (*c.expected)
            EXPECT_EQ(posted, QStringList{QString::fromUtf8(c.expected)});
        else
            EXPECT_TRUE(posted.isEmpty());
    }
}

TEST(HlsProgress, BeforeAnyRunTheExitCodeIsMinusFiveAndAStopDoesNothing)
{
    ensureApp();
    HlsCmdCtx ctx(nullptr, "/nonexistent/", 6);
    // -5 is the value before any run. A stop at this point finds no child and leaves no segments.
    EXPECT_EQ(ctx.exitCode, -5);
    ctx.stop();
    EXPECT_EQ(ctx.segmentCount(), 0);
}

} // namespace
