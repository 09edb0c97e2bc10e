// The HLS command runner: plain splits with the real ffmpeg on clips made per run, and the
// argument lists, failure roads and stops with fake ffmpeg scripts.

#include "uploadVideo/hlscmdctx.h"
#include "uploadVideo/mp4cmdctx.h"
#include "data/videodata.h"

#include "guiapp.h"
#include "mediatestutil.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// One application for the whole program: the row tests need a QApplication for their labels.
void ensureApp()
{
    // Relies on the shared helper, which makes a QApplication only when no application object
    // exists yet.
    kxtest::ensureGuiApplication();
}

bool exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

// Reads the whole file and splits it at newlines; a last line without a newline still counts, and
// an empty file gives no lines.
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
    // The first loop writes each argument on its own line to argsFile, overwriting the file. The
    // second loop leaves $last holding the final argument, the output path ffmpeg is given, and $d
    // holds that path's folder, so the rest of the script can write segments beside it.
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile
           + "'\n"
             "for a in \"$@\"; do last=$a; done\n"
             "d=$(dirname \"$last\")\n"
           + rest;
}

// Clips shared by the real-ffmpeg cases. libx264 puts a key frame every 250 frames, so 20 s at
// 30 fps cut at one second give three segments.
class RealSplit : public ::testing::Test {
protected:
    // Makes the clips once for the whole suite: a 20 s video with sound at 30 fps, a 2 s video
    // without sound at 60 fps, and a 3 s tone. ok records whether all three were made, and each
    // test asserts ok instead of setup failing.
    static void SetUpTestSuite()
    {
        ensureApp();
        clips = new mediatest::TempDir;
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

    // Kept on the heap so the clips outlive each test until TearDownTestSuite deletes them; out is
    // a fresh folder for each test.
    static mediatest::TempDir *clips;
    static bool ok;
    mediatest::TempDir out;
};
mediatest::TempDir *RealSplit::clips = nullptr;
bool RealSplit::ok = false;

// One clip's expected frame rate before and after the split, 0 for audio only, and the fewest
// segments its cut may give.
struct RealCase {
    const char *clip;
    int rateBefore; // as the probe reads it
    int rateAfter;
    size_t minSegments;
};

TEST_F(RealSplit, CutsEachKindIntoAPlaylistAndNumberedSegmentsAndRemovesThem)
{
    ASSERT_TRUE(ok);
    for (const RealCase &c :
         {RealCase{"av30.mp4", 30, 30, 3}, RealCase{"v60.mp4", 60, 30, 1}, RealCase{"tone.mp3", 0, 0, 3}}) {
        SCOPED_TRACE(c.clip);
        Mp4CmdCtx probe;
        ASSERT_TRUE(probe.probe(clips->file(c.clip), nullptr));
        ASSERT_EQ(probe.frameRate, c.rateBefore);
        // The root passed in ends in a slash; outputDir is then the root, the item name and a
        // slash, as asserted below.
        HlsCmdCtx ctx(&probe, out.path() + "/", 1);
        ctx.setOutputName("item7");
        ctx.inputPath = clips->file(c.clip);
        int code = 77;
        QString error;
        ASSERT_TRUE(ctx.split(&code, &error)) << error.toStdString();
        // A successful split leaves the code variable untouched, so the 77 set before the call
        // stays.
        EXPECT_EQ(code, 77);
        EXPECT_EQ(ctx.framesPerSecond(), c.rateAfter);
        EXPECT_EQ(ctx.contextValues().frameRate, c.rateAfter);
        EXPECT_EQ(ctx.videoCodec, "libx264");

        const std::string folder = out.path() + "/item7/";
        ASSERT_EQ(ctx.outputDir, folder);
        ASSERT_EQ(ctx.segmentLists.size(), 1u);
        // Without a watermark there is a single list: the playlist first, then the segments 0.ts,
        // 1.ts and so on, in order.
        const std::vector<std::string> &group = ctx.segmentLists[0];
        ASSERT_GE(group.size(), c.minSegments + 1);
        EXPECT_EQ(group[0], folder + ".m3u8");
        for (size_t i = 1; i < group.size(); ++i) {
            EXPECT_EQ(group[i], folder + std::to_string(i - 1) + ".ts");
            EXPECT_GT(std::filesystem::file_size(group[i]), 0u);
        }
        // The session reports the segments of the one playlist.
        EXPECT_EQ(ctx.segmentCount(), int(group.size()) - 1);
        EXPECT_EQ(ctx.contextValues().segmentCount, int(group.size()) - 1);
        // The playlist and every segment are what a removal deletes.
        EXPECT_EQ(ctx.removeList.size(), group.size());

        // A file the split did not make must survive removeOutput, which deletes only the item's
        // folder.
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
    // Each test works in a fresh out/ root holding one file, keep.txt, that no split made, so
    // cleanup can be checked to delete only its own output.
    void SetUp() override
    {
        ensureApp();
        root = dir.path() + "/out/";
        std::filesystem::create_directories(root);
        mediatest::writeFile(root + "keep.txt", "not ours");
    }
    std::unique_ptr<HlsCmdCtx> make(int rate, const std::string &script)
    {
        // The null first argument gives no probe, so rate, length and size are set by hand below;
        // 6 is the segment length passed as -hls_time.
        auto ctx = std::make_unique<HlsCmdCtx>(nullptr, root, 6);
        ctx->frameRate = rate;
        ctx->duration = 20;
        ctx->width = 1280;
        ctx->height = 720;
        ctx->setOutputName("lesson");
        // The space in the input name shows that arguments reach the script whole, without shell
        // splitting.
        ctx->inputPath = dir.file("in put.mp4");
        ctx->ffmpegPath = dir.file("ffmpeg");
        // writeScript puts the fake at ffmpegPath, which the context then runs instead of the real
        // ffmpeg.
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
    // The expected arguments are built from pieces. At 30 fps the plain video form is used; at 60
    // fps the same form gets "-r 30" after the format options, and the rate drops to 30. At rate 0
    // the form starts with "-vn" and keeps only the audio codec.
    const std::vector<std::string> hls = {"-f", "hls", "-hls_playlist_type", "vod"};
    const std::vector<std::string> common = {"-sc_threshold", "0", "-hls_flags",        "independent_segments",
                                             "-hls_time",     "6", "-hls_segment_type", "mpegts"};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::string> videoTail = {
        "-max_muxing_queue_size", "9999", "-hls_list_size", "0", "-c:v", "libx264", "-c:a", "aac"};
    const std::vector<Case> cases = {
        {30, join({hls, common, videoTail}), 30},
        {60, join({hls, {"-r", "30"}, common, videoTail}), 30},
        {0, join({{"-vn"}, hls, common, {"-hls_list_size", "0", "-c:a", "aac"}}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string argsFile = dir.file("args.txt");
        // The fake records its arguments, prints one line and exits with 3, so each case also
        // checks the failure road.
        auto ctx = make(c.rate, recorder(argsFile, "echo 'no luck'\nexit 3\n"));
        int code = 77;
        QString error;
        EXPECT_FALSE(ctx->split(&code, &error));
        // The full list is the input, the form's options, and the playlist path inside the item
        // folder, with no "-y".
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
    // Each body acts out one thing ffmpeg could leave behind, and the expected code tells them
    // apart. -2 is a playlist with no segment, and -3 a single 20 MiB (20971520-byte) segment. -1
    // covers a listed segment that is missing, one outside the folder, and no playlist at all; -4
    // is an empty segment. One byte under the limit passes and leaves the code at 77.
    const std::vector<Case> cases = {
        {"noSegment", "printf '#EXTM3U\\n' > \"$last\"\n", false, -2},
        {"oneHugeSegment", "truncate -s 20971520 \"$d/0.ts\"\nprintf '#EXTM3U\\n0.ts\\n' > \"$last\"\n", false, -3},
        {"oneSegmentJustBelowTheLimit", "truncate -s 20971519 \"$d/0.ts\"\nprintf '#EXTM3U\\n0.ts\\n' > \"$last\"\n",
         true, 77},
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
        // Removes the file the outside-the-folder case wrote into the root, which the context
        // never listed as its own.
        std::filesystem::remove(root + "x.ts");
        expectOnlyStrangerLeft();
    }
}

TEST_F(FakeSplit, AStopFromAnotherThreadKillsTheChildAndItsChildren)
{
    const std::string pids = dir.file("pids");
    // The fake shell starts a background sleep, writes both pids and then waits, so the split
    // blocks until it is stopped.
    auto ctx = make(25, "sleep 60 &\necho $$ $! > '" + pids + "'\nwait\n");
    pid_t shell = -1;
    pid_t sleeper = -1;
    // The stopper polls the pid file, up to 6000 tries 10 ms apart, and stops the split once the
    // pids are known; meanwhile split runs on this thread.
    std::thread stopper([&]() {
        for (int i = 0; i < 6000 && shell <= 0; ++i) { // a bound against a hang only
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
    // The code is neither 0 nor the untouched 77, so the killed child's status is what gets
    // reported.
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 77);
    EXPECT_TRUE(mediatest::processGone(shell));
    EXPECT_TRUE(mediatest::processGone(sleeper));
    expectOnlyStrangerLeft();
}

TEST_F(FakeSplit, AnItemNameThatIsNoPlainNameWritesAndRemovesNothing)
{
    // Empty, ".", ".." and a name with a slash are each refused before ffmpeg runs. split fails
    // with an error text, the code stays 77, no "ran" marker appears, and removeOutput deletes
    // nothing.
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

TEST_F(RealSplit, MakesWatermarkedCopiesOfEverySegment)
{
    ASSERT_TRUE(ok);
    Mp4CmdCtx probe;
    ASSERT_TRUE(probe.probe(clips->file("av30.mp4"), nullptr));
    HlsCmdCtx ctx(&probe, out.path() + "/", 1);
    ctx.setOutputName("item9");
    ctx.inputPath = clips->file("av30.mp4");
    // The picture and the font ship beside the program, where the build puts them.
    ASSERT_TRUE(QFileInfo::exists(ctx.watermarkPath));
    ASSERT_TRUE(QFileInfo::exists(ctx.watermarkWorkingDir + QStringLiteral("/font.ttf")));
    int code = 77;
    QString error;
    // Two watermarked copies of the cut, each in its own numbered folder, with one ffmpeg pass for
    // each segment of each copy.
    ASSERT_TRUE(ctx.splitWithWatermark(2, &code, &error)) << error.toStdString();
    EXPECT_EQ(code, 77);
    // The static counters give 3 units to the cut, one per segment, plus 6 passes (3 segments
    // times 2 copies), so 9 of 9 at the end.
    EXPECT_EQ(HlsCmdCtx::watermarkPassesDone, 9);
    EXPECT_EQ(HlsCmdCtx::watermarkPassesTotal, 9);
    EXPECT_EQ(ctx.segmentCount(), 3);
    EXPECT_EQ(ctx.contextValues().segmentCount, 3);

    const std::string folder = out.path() + "/item9/";
    const std::vector<std::string> names = {".m3u8", "0.ts", "1.ts", "2.ts"};
    // Each copy folder holds its own playlist and the same three segment names as the cut.
    EXPECT_EQ(mediatest::listDir(folder + "0"), names);
    EXPECT_EQ(mediatest::listDir(folder + "1"), names);
    ASSERT_EQ(ctx.segmentLists.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const std::string copy = folder + std::to_string(k) + "/";
        EXPECT_EQ(ctx.segmentLists[k],
                  (std::vector<std::string>{copy + ".m3u8", copy + "0.ts", copy + "1.ts", copy + "2.ts"}));
    }
    Mp4CmdCtx marked;
    // A marked segment keeps the source's 64 x 48 frame.
    ASSERT_TRUE(marked.probe(folder + "1/2.ts", nullptr));
    EXPECT_EQ(marked.width, 64);
    EXPECT_EQ(marked.height, 48);

    // removeOutput deletes the cut and both copies, leaving the root empty.
    ctx.removeOutput();
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(mediatest::listDir(out.path()).empty());
}

// A fake ffmpeg for the watermarked split: the cut writes three segments and a playlist, a
// watermark pass copies its segment. Every call appends its arguments and working folder to
// the log, each call ended by a line "--".
std::string fakeWatermarkFfmpeg(const std::string &log, const std::string &passExtra)
{
    // The case statement looks for " -filter_complex " in the space-padded argument string to tell
    // a pass from the cut. A pass first runs passExtra, which can delay or fail it, then copies
    // $2, the segment after "-i", to its output.
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log
           + "'\n"
             "pwd >> '"
           + log + "'\necho -- >> '" + log
           + "'\n"
             "for a in \"$@\"; do last=$a; done\n"
             "d=$(dirname \"$last\")\n"
             "echo 'size=1kB time=00:00:01.00 bitrate=1k speed=1.00x '\n"
             "case \" $* \" in\n"
             "*\" -filter_complex \"*)\n"
           + passExtra
           + "  cp \"$2\" \"$last\";;\n"
             "*) for n in 0 1 2; do echo seg$n > \"$d/$n.ts\"; done\n"
             "   printf '#EXTM3U\\n0.ts\\n1.ts\\n2.ts\\n' > \"$last\";;\n"
             "esac\n";
}

// Splits the log into calls at each "--" line. Starting with one empty group and dropping the
// trailing one leaves one group per call: a, --, b, -- gives [a] and [b].
std::vector<std::vector<std::string>> calls(const std::string &log)
{
    std::vector<std::vector<std::string>> out(1);
    for (const std::string &line : lines(log)) {
        if (line == "--")
            out.emplace_back();
        else
            out.back().push_back(line);
    }
    out.pop_back();
    return out;
}

class FakeWatermark : public FakeSplit {
protected:
    // Points the picture and the working folder into the test folder, so each pass logs that
    // folder as its pwd.
    std::unique_ptr<HlsCmdCtx> makeMarked(const std::string &passExtra = "")
    {
        auto ctx = make(25, fakeWatermarkFfmpeg(dir.file("log"), passExtra));
        ctx->watermarkPath = QString::fromStdString(dir.file("mark.png"));
        ctx->watermarkWorkingDir = QString::fromStdString(dir.path());
        return ctx;
    }
    void SetUp() override
    {
        FakeSplit::SetUp();
        // A 400 x 100 blue PNG made with ffmpeg serves as the picture for every pass.
        ASSERT_TRUE(mediatest::makeMedia("-f lavfi -i color=c=blue:s=400x100:d=1 -frames:v 1", dir.file("mark.png")));
    }
};

TEST_F(FakeWatermark, RunsOnePassPerSegmentAndCopyWithItsFilterAndShowsTheShareOfPassesDone)
{
    auto ctx = makeMarked();
    // A made-up codec name shows that the passes take videoCodec from the context.
    ctx->videoCodec = "h264_test";
    QStringList posted;
    ctx->progressObserver = [&](const QString &text) { posted << text; };
    int code = 77;
    QString error;
    ASSERT_TRUE(ctx->splitWithWatermark(2, &code, &error)) << error.toStdString();
    // With a 1280 x 720 frame and a 400 x 100 picture, the width is 1280 / 5 = 256 and the height
    // 256 x 100 / 400 = 64.
    EXPECT_EQ(ctx->watermarkWidth, 256);
    EXPECT_EQ(ctx->watermarkHeight, 64);
    EXPECT_EQ(ctx->segmentCount(), 3);

    const auto all = calls(dir.file("log"));
    // One cut plus 3 segments times 2 copies makes 7 calls.
    ASSERT_EQ(all.size(), 7u);
    // The cut: the video form whatever the rate, no "-y".
    EXPECT_EQ(all[0].front(), "-i");
    EXPECT_EQ(std::count(all[0].begin(), all[0].end(), "-y"), 0);
    // The next-to-last logged line is the playlist, because the working folder is logged last in
    // each call.
    EXPECT_EQ(all[0][all[0].size() - 2], root + "lesson/.m3u8");
    // Copy 1's pass over segment 2, in the application folder where font.ttf lies.
    const std::string segment = root + "lesson/2.ts";
    const std::vector<std::string> expected = {
        "-i",
        segment,
        "-f",
        "image2",
        "-pattern_type",
        "none",
        "-i",
        dir.file("mark.png"),
        "-filter_complex",
        "[0:v]copy[video];[1:v]drawtext=text='-2':fontcolor=#000000:fontsize=60:x=300:y=20:alpha=0.8:"
        "fontfile=font.ttf[logo];[logo]scale=256:64[logos];[video][logos]overlay=x='640+(main_w/4-overlay_w/2)*"
        "(cos(t/12) + 1)':y='0+(main_h/8-overlay_h/2)*(sin(t / 128) + 1)'",
        "-max_muxing_queue_size",
        "9999",
        "-c:v",
        "h264_test",
        "-copyts",
        "-c:a",
        "aac",
        "-y",
        root + "lesson/1/2.ts",
        dir.path()};
    EXPECT_EQ(all[6], expected);

    // Counters start at 3 of 9: the first pass shows 4 of 9, the last one all of them.
    ASSERT_EQ(posted.size(), 7);
    EXPECT_EQ(posted[0], QStringLiteral("1.7%[1.00x]")); // 1 s of 20, a third of the work
    EXPECT_EQ(posted[1], QStringLiteral("44.4%[1.00x]"));
    EXPECT_EQ(posted[6], QStringLiteral("100.0%[1.00x]"));
    // Copy 0's playlist is a byte-for-byte copy of the cut's playlist.
    EXPECT_EQ(mediatest::readFile(root + "lesson/0/.m3u8"), mediatest::readFile(root + "lesson/.m3u8"));
}

TEST_F(FakeWatermark, LaysOutThePictureByAspect)
{
    struct Case {
        const char *size;
        int videoWidth;
        int videoHeight;
        int width;
        int height;
    };
    // The cases fit a width of a fifth of the frame where the height allows. 400 x 100 on 1280 x
    // 720 gives 256 x 64, but the square picture is held to 720 / 5 = 144 high. On a 64 x 48
    // frame, 64 / 5 rounds down to 12, and 12 x 100 / 400 = 3.
    for (const Case &c :
         {Case{"400x100", 1280, 720, 256, 64}, Case{"100x100", 1280, 720, 144, 144}, Case{"400x100", 64, 48, 12, 3}}) {
        SCOPED_TRACE(c.size);
        const std::string png = dir.file(std::string("p") + c.size + ".png");
        ASSERT_TRUE(mediatest::makeMedia(std::string("-f lavfi -i color=c=red:s=") + c.size + ":d=1 -frames:v 1", png));
        HlsCmdCtx ctx(nullptr, root, 6);
        ctx.width = c.videoWidth;
        ctx.height = c.videoHeight;
        ctx.watermarkPath = QString::fromStdString(png);
        // watermarkLayout has to succeed before watermarkWidth and watermarkHeight hold the
        // computed size.
        ASSERT_TRUE(ctx.watermarkLayout(1));
        EXPECT_EQ(ctx.watermarkWidth, c.width);
        EXPECT_EQ(ctx.watermarkHeight, c.height);
    }
    HlsCmdCtx ctx(nullptr, root, 6);
    ctx.width = 1280;
    ctx.height = 720;
    ctx.watermarkPath = QString::fromStdString(dir.file("mark.png"));
    ASSERT_TRUE(ctx.watermarkLayout(2));
    // The filter string uses the layout computed just above, which is why it scales the picture to
    // 256:64.
    EXPECT_EQ(ctx.watermarkFilter(QStringLiteral("7"), 1),
              QStringLiteral("[0:v]copy[video];[1:v]drawtext=text='-7':fontcolor=#000000:fontsize=60:x=300:y=20:"
                             "alpha=0.8:fontfile=font.ttf[logo];[logo]scale=256:64[logos];[video][logos]overlay=x='"
                             "640+(main_w/4-overlay_w/2)*(cos(t/12) + 1)':y='0+(main_h/8-overlay_h/2)*(sin(t / 128) + "
                             "1)'"));
}

TEST_F(FakeWatermark, RefusesOrStopsWithoutLosingWhatItShouldKeep)
{
    struct Case {
        const char *name;
        int copies;
        bool removePicture;
        std::string passExtra;
        int code;        // 77: left alone
        bool errorText;  // an error text is given
        bool ran;        // ffmpeg was started
        bool splitKept;  // the cut's playlist and segments stay
        bool copiesKept; // copy folders stay
    };
    // Five copies and zero copies are refused before ffmpeg starts, so nothing is left. A missing
    // picture stops after the cut, which is kept, with no error text and the code untouched. A
    // failing pass returns its exit code 4 and its text, and keeps both the cut and the copy
    // folders.
    const std::vector<Case> cases = {
        {"fiveCopies", 5, false, "", 77, true, false, false, false},
        {"noCopy", 0, false, "", 77, true, false, false, false},
        {"missingPicture", 2, true, "", 77, false, true, true, false},
        {"passFails", 2, false, "  echo 'pass broke'; exit 4\n", 4, true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("log"));
        // A fresh log for each case, so whether the log exists tells whether ffmpeg ran.
        auto ctx = makeMarked(c.passExtra);
        if (c.removePicture)
            ctx->watermarkPath = QString::fromStdString(dir.file("none.png"));
        int code = 77;
        QString error;
        EXPECT_FALSE(ctx->splitWithWatermark(c.copies, &code, &error));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(!error.isEmpty(), c.errorText) << error.toStdString();
        EXPECT_EQ(exists(dir.file("log")), c.ran);
        EXPECT_EQ(exists(root + "lesson/.m3u8") && exists(root + "lesson/2.ts"), c.splitKept);
        EXPECT_EQ(exists(root + "lesson/0"), c.copiesKept);
        ctx->removeOutput();
        expectOnlyStrangerLeft();
    }
}

TEST_F(FakeWatermark, AStopDuringAPassKillsItAndKeepsTheOutput)
{
    const std::string pids = dir.file("pids");
    // The pass puts a sleep in the background, writes both pids and waits, so the first pass hangs
    // until stopped.
    auto ctx = makeMarked("  sleep 60 & echo $$ $! > '" + pids + "'; wait; exit 0\n");
    pid_t shell = -1;
    pid_t sleeper = -1;
    std::thread stopper([&]() {
        for (int i = 0; i < 6000 && shell <= 0; ++i) { // a bound against a hang only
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
    });
    int code = 77;
    QString error;
    EXPECT_FALSE(ctx->splitWithWatermark(1, &code, &error));
    stopper.join();
    // The killed pass's SIGKILL status becomes the code. The log holds only the cut and the first
    // pass, and the cut's playlist stays until removeOutput.
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_TRUE(mediatest::processGone(shell));
    EXPECT_TRUE(mediatest::processGone(sleeper));
    EXPECT_TRUE(exists(root + "lesson/.m3u8"));
    EXPECT_EQ(calls(dir.file("log")).size(), 2u);
    ctx->removeOutput();
    expectOnlyStrangerLeft();
}

TEST_F(FakeSplit, TakesItsFolderFromTheItemAndShowsProgressOnItsTranscodeLabel)
{
    QLabel encrypt;
    QLabel upload;
    QLabel transcode;
    kx2::VideoData item;
    // The item's three row labels; only the transcode label is expected to show the split's
    // progress.
    item.setRowLabels(&encrypt, &upload, &transcode);
    item.storedName = QStringLiteral("row5");
    HlsCmdCtx ctx(nullptr, root, 6);
    ctx.frameRate = 25;
    ctx.duration = 20;
    ctx.setVideoData(&item);
    // setVideoData takes the output folder from the item's stored name under the root.
    EXPECT_EQ(ctx.outputDir, root + "row5/");
    ctx.inputPath = dir.file("in.mp4");
    ctx.ffmpegPath = dir.file("ffmpeg");
    mediatest::writeScript(
        ctx.ffmpegPath, recorder(dir.file("args.txt"),
                                 "echo 'size=1kB time=00:00:01.00 bitrate=1k speed=1.00x '\n"
                                 "echo x > \"$d/0.ts\"\necho x > \"$d/1.ts\"\nprintf '0.ts\\n1.ts\\n' > \"$last\"\n"));
    int code = 77;
    QString error;
    ASSERT_TRUE(ctx.split(&code, &error)) << error.toStdString();
    // Posted from the splitting thread, shown once the GUI thread runs its queue.
    QCoreApplication::processEvents();
    // 1 s of 20 with no copies gives 5.0%, followed by the speed from the status line.
    EXPECT_EQ(transcode.text(), QStringLiteral("5.0%[1.00x]"));
    EXPECT_TRUE(encrypt.text().isEmpty());
    EXPECT_TRUE(upload.text().isEmpty());
    ctx.removeOutput();
    expectOnlyStrangerLeft();

    // A stored name that would leave the output root gives no folder at all.
    item.storedName = QStringLiteral("..");
    // With ".." as the stored name no folder is set, so split fails and removeOutput deletes
    // nothing.
    HlsCmdCtx bad(nullptr, root, 6);
    bad.setVideoData(&item);
    bad.ffmpegPath = ctx.ffmpegPath;
    EXPECT_FALSE(bad.split(&code, &error));
    bad.removeOutput();
    expectOnlyStrangerLeft();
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
    // A status line posts only when it carries a speed. 5.12 s of 10 gives 50.0%, with the seconds
    // counted whole, and a zero duration gives 0.0%. With one copy in mode 0 the time share is
    // halved, so 8 s of 10 shows 40.0%, while mode -1 shows the full 80.0%.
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
        // onOutput keeps the chunk as lastOutput whether or not it posts anything.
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
    // Before any run the exit code is -5, a stop finds no child to end, and no segments are
    // counted.
    EXPECT_EQ(ctx.exitCode, -5);
    ctx.stop();
    EXPECT_EQ(ctx.segmentCount(), 0);
}

} // namespace
