/*
 * Tests VideoSolution, the ffmpeg runner, with real generated clips and with small shell scripts
 * run in ffmpeg's place through setProgram. A global environment makes one QCoreApplication and
 * three clips before any test runs. Most tests then call runOnWorker, which blocks a worker thread
 * in run() while the main thread spins an event loop that delivers the calls queued to the object.
 * TestSolution overrides the hooks to record progress texts, exit codes and whether each hook ran
 * on the object's own thread, and the tests compare those records with exitCode() and the error
 * text. The static helpers for progress text, the ffmpeg path and input arguments are checked
 * directly.
 */
#include "uploadVideo/videosolution.h"

#include "uploadVideo/addvideomgr.h"
#include "mediatestutil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

using mediatest::TempDir;

namespace {

// The item's hooks run on its own thread (the GUI thread in the program, the test's main
// thread here) while a worker thread blocks in run().
class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QCoreApplication keeps references to argc and argv for its whole life, so they are
        // static rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "uploadvideo_videosolution_test";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        // Making the clips needs a working ffmpeg. The outcome is kept in clipsOk, which the clip
        // tests assert first, rather than failing here. The duration arguments match the ClipCase
        // durations of 3, 2 and 3 seconds below.
        clipsOk = mediatest::makeAvClip(dir.file("short.mp4"), 3, 25)
                  && mediatest::makeAvClip(dir.file("fps60.mp4"), 2, 60)
                  && mediatest::makeAudioClip(dir.file("tone.mp3"), 3);
    }
    void TearDown() override
    {
        // This runs after every test, so the application outlives all the event loops the tests
        // spin.
        delete app;
        app = nullptr;
    }
    QCoreApplication *app = nullptr;
    TempDir dir;
    bool clipsOk = false;
};

Environment *env = nullptr;
// Once registered, gtest owns the environment and calls its SetUp before the first test. The
// global pointer lets tests reach the application, the clip folder and clipsOk.
const auto *registered = ::testing::AddGlobalTestEnvironment(env = new Environment);

// Records each hook call so a test can check what the solution reported, in what order, and on
// which thread.
class TestSolution : public VideoSolution {
public:
    // Clip length in seconds that onProcessOutput converts ffmpeg's status time against. It must
    // be set before run().
    double duration = 3.0;
    QStringList progressTexts;
    QList<int> finished;
    QStringList progressSlotTexts;
    bool hooksOnOwnThread = true;
    // Counts output hooks delivered after a finish hook. The tests expect it to stay 0.
    int outputCallsAfterFinish = 0;

protected:
    void onProcessFinished(int exitCode) override
    {
        checkThread();
        finished << exitCode;
    }
    void onProcessOutput() override
    {
        checkThread();
        if (!finished.isEmpty())
            ++outputCallsAfterFinish;
        // Each delivered output hook adds exactly one percentage text.
        progressTexts << transcodeProgressText(readOutput(), duration);
    }
    void onProgressText(const QString &text) override
    {
        checkThread();
        progressSlotTexts << text;
    }

private:
    void checkThread()
    {
        // The object belongs to the thread that made it, here the test's main thread. Any hook run
        // directly on the worker clears the flag.
        if (QThread::currentThread() != thread())
            hooksOnOwnThread = false;
    }
};

// Runs the solution on a worker thread while this thread serves its hooks; `meanwhile` runs
// on a third thread (a user's stop arrives through it).
bool runOnWorker(TestSolution &vs, const QStringList &args, QString *error, const std::function<void()> &meanwhile = {})
{
    // The loop runs on the calling thread, so calls queued to the solution are delivered there
    // while run() blocks the worker.
    QEventLoop loop;
    std::atomic<bool> ok{false};
    std::thread worker([&] {
        ok = vs.run(args, error);
        // Quit is posted only after run() returns. It therefore queues behind the calls run()
        // posted earlier, and the loop serves those before it ends.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    std::thread side;
    if (meanwhile)
        side = std::thread(meanwhile);
    loop.exec();
    // Both threads capture the caller's locals and references by reference, so they are joined
    // before returning.
    worker.join();
    if (side.joinable())
        side.join();
    return ok;
}

QStringList transcodeArgs(const std::string &in, const std::string &out)
{
    // -y lets ffmpeg overwrite the output without asking. -max_muxing_queue_size 9999 raises
    // ffmpeg's muxing queue limit.
    return {"-i", QString::fromStdString(in), "-max_muxing_queue_size", "9999", "-y", QString::fromStdString(out)};
}

} // namespace

TEST(VideoSolutionText, TranscodeProgressText)
{
    struct Case {
        const char *output;
        double duration;
        const char *text;
    };
    // In the first case, 1:30.52 of 180 s gives 50.00% rather than 50.29%, so only whole seconds
    // count. With '\r'-separated status lines the last time= wins: 2 of 3 s gives 66.67%. 300 s of
    // 180 s is held at 100.00%. Output without time=, or empty output, gives 0.00%. A zero
    // duration also gives 0.00% instead of a division.
    for (const Case &c : {
             Case{"frame= 10 fps=0.0 q=-1.0 size= 1kB time=00:01:30.52 bitrate= 1.0kbits/s", 180, "50.00%"},
             Case{"time=00:00:01.00 bitrate= x\rframe= 2 time=00:00:02.00 bitrate= y", 3, "66.67%"},
             Case{"size= 1kB time=00:05:00.00 bitrate= 1kbits/s", 180, "100.00%"},
             Case{"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'x.mp4':", 180, "0.00%"},
             Case{"", 180, "0.00%"},
             Case{"time=00:00:30.00 bitrate=", 0, "0.00%"},
         }) {
        EXPECT_EQ(VideoSolution::transcodeProgressText(QString::fromUtf8(c.output), c.duration),
                  QString::fromUtf8(c.text))
            << c.output;
    }
}

TEST(VideoSolution, FfmpegIsFound)
{
    // Needs an ffmpeg the solution can locate. The path must end in the program's own name.
    EXPECT_TRUE(VideoSolution::ffmpegPath().endsWith("/ffmpeg"));
    EXPECT_TRUE(VideoSolution::ffmpegExists());
}

struct ClipCase {
    const char *input;
    const char *output;
    double duration;
};

class VideoSolutionTranscode : public ::testing::TestWithParam<ClipCase> {};

TEST_P(VideoSolutionTranscode, TranscodesWithProgress)
{
    ASSERT_TRUE(env->clipsOk) << "test clips could not be made with ffmpeg";
    TempDir out;
    TestSolution vs;
    vs.duration = GetParam().duration;
    // Preset so the check below shows that a successful run leaves the error text alone.
    QString error = "untouched";
    const std::string output = out.file(GetParam().output);
    ASSERT_TRUE(runOnWorker(vs, transcodeArgs(env->dir.file(GetParam().input), output), &error));
    EXPECT_EQ(error, "untouched");
    // Exactly one finish hook, with code 0, matching exitCode().
    EXPECT_EQ(vs.finished, QList<int>{0});
    EXPECT_EQ(vs.exitCode(), 0);
    EXPECT_TRUE(vs.hooksOnOwnThread);
    EXPECT_EQ(vs.outputCallsAfterFinish, 0);
    EXPECT_GT(std::filesystem::file_size(output), 0u);

    ASSERT_FALSE(vs.progressTexts.isEmpty());
    // One to three digits, a point, two decimals, then '%', for example "66.67%".
    const QRegularExpression percent("^\\d{1,3}\\.\\d\\d%$");
    for (const QString &t : vs.progressTexts)
        EXPECT_TRUE(percent.match(t).hasMatch()) << t.toStdString();
    // ffmpeg's status lines carry its position in the clip (a last piece holding only its
    // closing statistics reads as 0).
    double best = 0;
    for (const QString &t : vs.progressTexts)
        best = std::max(best, t.chopped(1).toDouble());
    EXPECT_GT(best, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoSolutionTranscode,
                         ::testing::Values(ClipCase{"short.mp4", "short_out.mp4", 3},
                                           ClipCase{"fps60.mp4", "fps60_out.mp4", 2},
                                           ClipCase{"tone.mp3", "tone_out.mp3", 3}));

TEST(VideoSolution, TwoRunsInARow)
{
    ASSERT_TRUE(env->clipsOk);
    TempDir out;
    TestSolution vs;
    QString error;
    ASSERT_TRUE(runOnWorker(vs, transcodeArgs(env->dir.file("fps60.mp4"), out.file("a.mp4")), &error));
    // The same object runs twice and finished gains one code per run, so nothing left over from
    // the first run blocks the second.
    ASSERT_TRUE(runOnWorker(vs, transcodeArgs(env->dir.file("fps60.mp4"), out.file("b.mp4")), &error));
    EXPECT_EQ(vs.finished, (QList<int>{0, 0}));
}

TEST(VideoSolution, MissingInputFailsWithFfmpegsMessage)
{
    TempDir out;
    TestSolution vs;
    QString error;
    // The output folder exists and only the input is missing.
    EXPECT_FALSE(runOnWorker(vs, transcodeArgs(out.file("missing.mp4"), out.file("o.mp4")), &error));
    EXPECT_TRUE(error.contains("No such file or directory")) << error.toStdString();
    ASSERT_EQ(vs.finished.size(), 1);
    // The finish hook still fires once, with a non-zero code.
    EXPECT_NE(vs.finished[0], 0);
}

struct FakeCase {
    const char *what;
    const char *script;
    bool ok;
    int exitCode;
    const char *errorPart; // expected in the error text; null: error text untouched
};

class VideoSolutionFake : public ::testing::TestWithParam<FakeCase> {};

TEST_P(VideoSolutionFake, EndsAsSpecified)
{
    TempDir dir;
    // The script is written as a file named ffmpeg and run instead of the real program through
    // setProgram.
    mediatest::writeScript(dir.file("ffmpeg"), GetParam().script);
    TestSolution vs;
    vs.setProgram(QString::fromStdString(dir.file("ffmpeg")));
    QString error = "untouched";
    EXPECT_EQ(runOnWorker(vs, {"-i", "x.mp4", "-y", "out.mp4"}, &error), GetParam().ok);
    EXPECT_EQ(vs.finished, QList<int>{GetParam().exitCode});
    EXPECT_EQ(vs.exitCode(), GetParam().exitCode);
    if (GetParam().errorPart)
        EXPECT_TRUE(error.contains(GetParam().errorPart)) << error.toStdString();
    else
        EXPECT_EQ(error, "untouched");
}

// Exit codes: a plain exit 1 gives 1. A shell that kills itself with signal 11 is reported as 128
// + 11 = 139. Success gives 0. In each failure, the script's stderr line reaches the error text.
INSTANTIATE_TEST_SUITE_P(
    Scripts, VideoSolutionFake,
    ::testing::Values(FakeCase{"non-zero exit", "echo 'x.mp4: Invalid data found when processing input' >&2\nexit 1\n",
                               false, 1, "Invalid data found"},
                      FakeCase{"crash", "echo 'about to fall over' >&2\nkill -SEGV $$\n", false, 128 + 11,
                               "about to fall over"},
                      FakeCase{"success", "echo 'frame= 1 time=00:00:01.50 bitrate=1' >&2\n", true, 0, nullptr}));

TEST(VideoSolution, OutputWithoutProgressReadsAsNothingDone)
{
    TempDir dir;
    mediatest::writeScript(dir.file("ffmpeg"),
                           "echo 'ffmpeg version n/a'\necho '  Duration: 00:00:03.00, start: 0' >&2\n");
    TestSolution vs;
    vs.setProgram(QString::fromStdString(dir.file("ffmpeg")));
    QString error;
    EXPECT_TRUE(runOnWorker(vs, {"-i", "x.mp4"}, &error));
    // Neither printed line holds time=, so every output hook must read 0.00%. The run still
    // succeeds.
    ASSERT_FALSE(vs.progressTexts.isEmpty());
    for (const QString &t : vs.progressTexts)
        EXPECT_EQ(t, "0.00%");
}

TEST(VideoSolution, StopKillsAHangingFfmpegAndLeavesNoProcess)
{
    TempDir dir;
    const std::string parentFile = dir.file("parent.pid");
    const std::string childFile = dir.file("child.pid");
    // The script writes its own pid and the pid of a background sleep, prints one status line,
    // then waits on the sleep. It therefore hangs until it is stopped.
    mediatest::writeScript(dir.file("ffmpeg"), "echo $$ > '" + parentFile + "'\nsleep 600 & echo $! > '" + childFile
                                                   + "'\necho 'frame= 1 time=00:00:01.00 bitrate=1' >&2\nwait\n");
    TestSolution vs;
    vs.setProgram(QString::fromStdString(dir.file("ffmpeg")));
    QString error = "untouched";
    pid_t parent = -1;
    pid_t child = -1;
    const bool ok = runOnWorker(vs, {"-i", "x.mp4"}, &error, [&] {
        // The pids are read before the stop is posted, so both processes exist when it arrives.
        parent = mediatest::readPid(parentFile);
        child = mediatest::readPid(childFile);
        // The user's stop arrives on the item's (GUI) thread.
        QMetaObject::invokeMethod(
            env->app, [&vs] { vs.kill(); }, Qt::QueuedConnection);
    });
    EXPECT_FALSE(ok);
    ASSERT_GT(parent, 0);
    ASSERT_GT(child, 0);
    // 128 + 9 = 137: the script ends by SIGKILL (9), reported the same way as the crash case.
    EXPECT_EQ(vs.finished, QList<int>{128 + 9});
    EXPECT_FALSE(mediatest::processAlive(parent));
    // The stop must also end the background sleep, not only the shell.
    EXPECT_TRUE(mediatest::processGone(child));
    // The last status line the program printed is carried in the error text.
    EXPECT_TRUE(error.contains("time=00:00:01")) << error.toStdString();
}

TEST(VideoSolution, ProgramThatCannotStartLeavesTheErrorText)
{
    TempDir dir;
    TestSolution vs;
    // No file exists at this path, so the program never starts.
    vs.setProgram(QString::fromStdString(dir.file("ffmpeg")));
    QString error = "untouched";
    EXPECT_FALSE(runOnWorker(vs, {"-version"}, &error));
    // A start failure leaves the error text untouched and fires no finish hook, and exitCode()
    // reads -5.
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(vs.finished.isEmpty());
    EXPECT_EQ(vs.exitCode(), -5);
    vs.kill(); // nothing runs: nothing happens
}

TEST(VideoSolution, ProgressSlotInvokedByNameFromAnotherThread)
{
    TestSolution vs;
    QEventLoop loop;
    std::thread other([&] {
        // Called from another thread, AutoConnection queues the call to the solution's thread.
        // loop.exec() below delivers it before the queued quit.
        QMetaObject::invokeMethod(&vs, "slot_progress", Qt::AutoConnection, Q_ARG(QString, "42%"));
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    other.join();
    // The slot passed the text on to onProgressText unchanged.
    EXPECT_EQ(vs.progressSlotTexts, QStringList{"42%"});
    EXPECT_TRUE(vs.hooksOnOwnThread);
}

namespace {

// The first video stream's width and the container's play time as ffprobe reads the file.
std::string probeFigures(const std::string &file)
{
    // csv=p=0 prints bare values: the stream width on the first line, then the duration. The
    // single quotes keep a name with spaces as one argument.
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=width:format=duration "
                            "-of csv=p=0 '"
                            + file + "'";
    std::string text;
    // If popen fails, the empty text makes the width check fail.
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            text.append(buf, n);
        ::pclose(p);
    }
    return text;
}

} // namespace

// A name holding a printf pattern with an extension ffmpeg's image2 demuxer knows is read as
// that one file, even beside files the pattern expands to (here 100 pictures of 16x16, which
// image2 would take as a 4 s video): the transcode and the play time are the picked file's.
TEST(VideoSolution, PatternInANameReadsThatOneFile)
{
    ASSERT_TRUE(env->clipsOk);
    TempDir dir;
    // Writes 100 frames named "clip 000.pam" to "clip 099.pam", the files the pattern expands to.
    ASSERT_TRUE(
        mediatest::makeMedia("-f lavfi -i color=red:size=16x16:rate=25 -frames:v 100", dir.file("clip %03d.pam")));
    ASSERT_TRUE(std::filesystem::exists(dir.file("clip 099.pam")));
    ASSERT_TRUE(mediatest::makeMedia("-f lavfi -i color=blue:size=40x30 -frames:v 1 -update 1", dir.file("pic.pam")));
    // The files whose names hold the pattern get other content: a copy of the mp4 clip and the
    // 40x30 picture.
    std::filesystem::copy_file(env->dir.file("short.mp4"), dir.file("clip %03d.pam")); // a 96x64 video
    std::filesystem::copy_file(dir.file("pic.pam"), dir.file("clip %03d.ppm"));        // a 40x30 picture
    // Gives the .ppm pattern a file to expand to as well: a 16x16 picture that the result must not
    // come from.
    ASSERT_TRUE(mediatest::makeMedia("-f lavfi -i color=green:size=16x16 -frames:v 1", dir.file("clip 000.ppm")));

    struct Case {
        const char *input;
        const char *format; // named before -i (null: any); empty: ffmpeg is left to find it
        const char *width;
        qint64 seconds;
    };
    // The pattern-named .pam holds an mp4, so its format reads mov, width 96 and 3 s. The
    // pattern-named .ppm gets some named format and width 40. A plain name gets an empty format. A
    // picture's duration reads -1.
    for (const Case &c : {Case{"clip %03d.pam", "mov", "96", 3}, Case{"clip %03d.ppm", nullptr, "40", -1},
                          Case{"pic.pam", "", "40", -1}}) {
        SCOPED_TRACE(c.input);
        const QString input = QString::fromStdString(dir.file(c.input));
        const QStringList in = VideoSolution::inputArguments(input);
        // Whatever comes before them, the arguments end with -i and the path unchanged.
        EXPECT_EQ(in.mid(in.size() - 2), (QStringList{"-i", input}));
        const QString format = VideoSolution::literalInputFormat(input);
        if (c.format)
            EXPECT_EQ(format, QString::fromLatin1(c.format));
        else
            EXPECT_FALSE(format.isEmpty());

        const std::string output = dir.file(std::string("out-") + c.input + ".mp4");
        TestSolution vs;
        QString error;
        ASSERT_TRUE(runOnWorker(vs, QStringList(in) << "-y" << QString::fromStdString(output), &error))
            << error.toStdString();
        const std::string figures = probeFigures(output);
        // The first line of ffprobe's output is the width of the first video stream.
        EXPECT_EQ(figures.substr(0, figures.find('\n')), c.width) << figures;
        EXPECT_EQ(AddVideoMgr::mediaDuration(input), c.seconds);
    }
    // The plain name of an ordinary clip keeps the plain command.
    const QString plain = QString::fromStdString(env->dir.file("short.mp4"));
    EXPECT_EQ(VideoSolution::inputArguments(plain), (QStringList{"-i", plain}));
}
