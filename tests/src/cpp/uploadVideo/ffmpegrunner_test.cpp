/*
 * Tests FfmpegRunner, which starts a child program from an argument vector, hands its standard
 * output and standard error in pieces to optional callbacks, and reports how the child ended. A
 * child is started with start, waited on with wait and a millisecond bound, and can be ended by
 * kill, by terminate from another thread, or by destroying the runner. exitCode and crashed then
 * give the outcome, with a death by signal shown as 128 plus the signal number. Shell scripts and
 * small system programs stand in for ffmpeg so that each behaviour can be forced.
 */
#include "uploadVideo/ffmpegrunner.h"

#include "mediatestutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>

using mediatest::TempDir;

namespace {

// Record for one stream's callback: the concatenated bytes, the number of calls, whether each
// piece had a NUL right after it, and the largest piece seen.
struct Collected {
    std::mutex mutex;
    std::string bytes;
    int calls = 0;
    bool allTerminated = true;
    size_t largest = 0;
};

void collect(const char *bytes, size_t count, void *user)
{
    // The user pointer registered with the handler is the Collected record for that stream.
    auto *c = static_cast<Collected *>(user);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->bytes.append(bytes, count);
    ++c->calls;
    c->largest = std::max(c->largest, count);
    // Reads the byte just past the piece to check that the runner terminates each piece with a
    // NUL.
    if (bytes[count] != '\0')
        c->allTerminated = false;
}

// Wraps a script as a /bin/sh -c argument vector, with argv[0] included.
std::vector<std::string> shell(const std::string &script)
{
    return {"/bin/sh", "-c", script};
}

} // namespace

TEST(FfmpegRunner, ChildThatWritesNothingCallsNoHandler)
{
    Collected out, err;
    FfmpegRunner runner;
    runner.stdoutHandler = &collect;
    runner.stdoutUser = &out;
    runner.stderrHandler = &collect;
    runner.stderrUser = &err;
    // start takes the program path, the full argv beginning with argv[0], and a flags value.
    ASSERT_TRUE(runner.start("/bin/true", {"true"}, 1));
    EXPECT_TRUE(runner.wait(20000));
    EXPECT_EQ(out.calls, 0);
    EXPECT_EQ(err.calls, 0);
    EXPECT_EQ(runner.exitCode(), 0);
    EXPECT_FALSE(runner.crashed());
}

TEST(FfmpegRunner, MissingProgramDoesNotStart)
{
    TempDir dir;
    FfmpegRunner runner;
    EXPECT_FALSE(runner.start(dir.file("no-such-program"), {"no-such-program"}, 1));
    // After a failed start there is no process, so wait returns at once, exitCode is -1 and pid is
    // -1.
    EXPECT_TRUE(runner.wait(0)); // no process: nothing to wait for
    EXPECT_EQ(runner.exitCode(), -1);
    EXPECT_EQ(runner.pid(), -1);

    // Looked up on PATH when no program file is named.
    EXPECT_FALSE(runner.start("", {"kx-no-such-program-on-path"}, 1));
    EXPECT_TRUE(runner.wait(0));
}

TEST(FfmpegRunner, EachStreamReachesItsHandlerInNulTerminatedPieces)
{
    Collected out, err;
    FfmpegRunner runner;
    runner.stdoutHandler = &collect;
    runner.stdoutUser = &out;
    runner.stderrHandler = &collect;
    runner.stderrUser = &err;
    // More than one read's worth on standard output, a little on standard error.
    ASSERT_TRUE(runner.start("/bin/sh", shell("head -c 50000 /dev/zero | tr '\\000' a; printf 'on error' >&2"), 1));
    ASSERT_TRUE(runner.wait(20000));
    EXPECT_EQ(out.bytes, std::string(50000, 'a'));
    EXPECT_EQ(err.bytes, "on error");
    EXPECT_TRUE(out.allTerminated);
    EXPECT_TRUE(err.allTerminated);
    EXPECT_LE(out.largest, FfmpegRunner::kReadSize);
    EXPECT_GT(out.calls, 1);
}

TEST(FfmpegRunner, ArgumentsReachTheChildUnchanged)
{
    Collected out;
    FfmpegRunner runner;
    runner.stdoutHandler = &collect;
    runner.stdoutUser = &out;
    // Quotes, spaces and shell characters are data, not syntax: no shell reads them.
    ASSERT_TRUE(runner.start("/usr/bin/printf", {"printf", "[%s]", "a b", "\"q\"", "$(rm -rf x); `id`", ""}, 1));
    ASSERT_TRUE(runner.wait(20000));
    EXPECT_EQ(out.bytes, "[a b][\"q\"][$(rm -rf x); `id`][]");
}

struct ExitCase {
    const char *script;
    int code;
    bool crashed;
};

class FfmpegRunnerExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(FfmpegRunnerExit, ReportsHowTheChildEnded)
{
    FfmpegRunner runner;
    ASSERT_TRUE(runner.start("/bin/sh", shell(GetParam().script), 1));
    ASSERT_TRUE(runner.wait(20000));
    EXPECT_EQ(runner.exitCode(), GetParam().code);
    EXPECT_EQ(runner.crashed(), GetParam().crashed);
}

// A shell that kills itself with a signal is reported as crashed, with 128 plus the signal number
// as its code. Ordinary exits give their own code and are not crashed.
INSTANTIATE_TEST_SUITE_P(Endings, FfmpegRunnerExit,
                         ::testing::Values(ExitCase{"exit 0", 0, false}, ExitCase{"exit 3", 3, false},
                                           ExitCase{"kill -SEGV $$", 128 + SIGSEGV, true},
                                           ExitCase{"kill -KILL $$", 128 + SIGKILL, true}));

TEST(FfmpegRunner, StandardInputIsClosedUnlessKept)
{
    FfmpegRunner closedInput;
    ASSERT_TRUE(closedInput.start("/bin/cat", {"cat"}, 1));
    EXPECT_TRUE(closedInput.wait(20000)); // cat sees end of input at once
    EXPECT_EQ(closedInput.exitCode(), 0);

    FfmpegRunner keptInput;
    // With kKeepInputOpen the input pipe stays open, so cat keeps waiting. The wait times out,
    // exitCode stays kStillActive, and only kill ends the child, which counts as a crash.
    ASSERT_TRUE(keptInput.start("/bin/cat", {"cat"}, FfmpegRunner::kKeepInputOpen));
    EXPECT_FALSE(keptInput.wait(200));
    EXPECT_EQ(keptInput.exitCode(), FfmpegRunner::kStillActive);
    keptInput.kill();
    EXPECT_TRUE(keptInput.crashed());
}

TEST(FfmpegRunner, TimeOutLeavesTheChildToKill)
{
    FfmpegRunner runner;
    ASSERT_TRUE(runner.start("/bin/sleep", {"sleep", "600"}, 1));
    const pid_t pid = runner.pid();
    // A timed-out wait leaves the child running; kill then ends it with SIGKILL, and a later wait
    // returns at once.
    EXPECT_FALSE(runner.wait(100));
    EXPECT_TRUE(mediatest::processAlive(pid));
    runner.kill();
    EXPECT_EQ(runner.exitCode(), 128 + SIGKILL);
    EXPECT_TRUE(runner.crashed());
    EXPECT_FALSE(mediatest::processAlive(pid));
    EXPECT_TRUE(runner.wait(0));
}

TEST(FfmpegRunner, TerminateFromAnotherThreadEndsTheWaitAndTheWholeGroup)
{
    TempDir dir;
    const std::string parentFile = dir.file("parent.pid");
    const std::string childFile = dir.file("child.pid");
    FfmpegRunner runner;
    ASSERT_TRUE(runner.start(
        "/bin/sh", shell("echo $$ > '" + parentFile + "'; sleep 600 & echo $! > '" + childFile + "'; wait"), 1));
    const pid_t parent = mediatest::readPid(parentFile);
    const pid_t child = mediatest::readPid(childFile);
    ASSERT_GT(parent, 0);
    ASSERT_GT(child, 0);

    // terminate runs on another thread while this thread is blocked in wait, which must return
    // true once the child is gone.
    std::thread stopper([&] { runner.terminate(); });
    const bool ended = runner.wait(60000);
    stopper.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(runner.crashed());
    EXPECT_FALSE(mediatest::processAlive(parent));
    EXPECT_TRUE(mediatest::processGone(child)); // the shell's own child went with it
}

TEST(FfmpegRunner, DestructionEndsARunningChild)
{
    pid_t pid;
    {
        // Leaving this scope destroys the runner while sleep still runs; the child must be gone
        // afterwards.
        FfmpegRunner runner;
        ASSERT_TRUE(runner.start("/bin/sleep", {"sleep", "600"}, 1));
        pid = runner.pid();
        ASSERT_TRUE(mediatest::processAlive(pid));
    }
    EXPECT_FALSE(mediatest::processAlive(pid));
}

TEST(FfmpegRunner, KillReturnsEvenWhenAnEscapedGrandchildHoldsThePipes)
{
    TempDir dir;
    const std::string escapedFile = dir.file("escaped.pid");
    FfmpegRunner runner;
    // setsid takes the grandchild out of the child's group; it inherits the output pipes.
    ASSERT_TRUE(runner.start("/bin/sh",
                             shell("setsid sh -c 'echo $$ > \"" + escapedFile + "\"; exec sleep 600' & sleep 600"), 1));
    const pid_t escaped = mediatest::readPid(escapedFile);
    ASSERT_GT(escaped, 0);
    // The escaped process keeps the output pipes open, so their end never comes. kill still
    // returns and leaves that process alive, and the test then kills it itself.
    runner.kill(); // releases its readers after a short grace
    EXPECT_TRUE(runner.crashed());
    EXPECT_TRUE(mediatest::processAlive(escaped));
    ::kill(escaped, SIGKILL);
}

TEST(FfmpegRunner, RunnerCanBeStartedAgain)
{
    Collected out;
    FfmpegRunner runner;
    runner.stdoutHandler = &collect;
    runner.stdoutUser = &out;
    // The same handlers stay set across both starts, so the output of the two runs accumulates,
    // while exitCode reflects only the second run.
    ASSERT_TRUE(runner.start("/bin/sh", shell("printf one"), 1));
    ASSERT_TRUE(runner.wait(20000));
    ASSERT_TRUE(runner.start("/bin/sh", shell("printf two; exit 4"), 1));
    ASSERT_TRUE(runner.wait(20000));
    EXPECT_EQ(out.bytes, "onetwo");
    EXPECT_EQ(runner.exitCode(), 4);
}
