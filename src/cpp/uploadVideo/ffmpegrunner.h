// One console program run as a child process with its standard streams on pipes. Whatever the
// child writes is handed, piece by piece as the pipe delivers it, to a handler per stream, each
// called on its own reader thread. The runner does not interpret the output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FfmpegRunner {
public:
    // Called on a reader thread with the bytes read (NUL-terminated at bytes[count]).
    using OutputHandler = void (*)(const char *bytes, size_t count, void *user);

    // Both option bits set: the child's standard input stays open (nothing in the program
    // writes to it, so every caller passes less and the child sees end of input at once).
    static constexpr int kKeepInputOpen = 3;
    // What exitCode() reports while the child runs.
    static constexpr int kStillActive = 259;
    // Largest piece handed to a handler.
    static constexpr size_t kReadSize = 10240;

    explicit FfmpegRunner(void *user = nullptr);
    // Ends a child still running (its whole process group) and releases everything.
    ~FfmpegRunner();
    FfmpegRunner(const FfmpegRunner &) = delete;
    FfmpegRunner &operator=(const FfmpegRunner &) = delete;

    // Starts argv as a child in a process group of its own. `program` is the file to run; when
    // empty, argv[0] is looked up on PATH. No shell is involved: each argument reaches the
    // child as it is. False when the child could not be created (program missing, not
    // executable, no resources); a previous child of this runner is ended first.
    bool start(const std::string &program, const std::vector<std::string> &argv, int options = 0);

    // Waits up to ms milliseconds (negative: without limit) for the child to end and for both
    // streams to be drained. True when that happened, or when no child was started.
    bool wait(int64_t ms);

    // Sends SIGKILL to the child's process group and returns at once. Safe from any thread
    // while the owner waits; the owner's wait then returns promptly.
    void terminate();

    // Ends the child and its group, reaps it and joins the reader threads. Harmless when the
    // child has ended already or was never started.
    void kill();

    // -1 when no child was started (or its status could not be learnt); kStillActive while it
    // runs; its exit code when it exited; 128 + the signal number when a signal ended it.
    int exitCode();
    // True when the child ended by a signal (a crash or a kill) or in an unknown way.
    bool crashed();
    // Process id of the child (also its process group id), -1 before a successful start.
    pid_t pid() const;

    void *user() const { return user_; }

    // Set by the owner before start(); later changes do not reach a running child.
    OutputHandler stdoutHandler = nullptr;
    void *stdoutUser = nullptr;
    OutputHandler stderrHandler = nullptr;
    void *stderrUser = nullptr;

private:
    using Clock = std::chrono::steady_clock;

    // The child's stdin, stdout and stderr: [0] read end, [1] write end.
    struct ChildPipes {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
    };

    // The steps of start: the previous child ended and the state cleared, the pipes, the
    // spawn in a process group of its own, the child's descriptors taken over, the readers.
    void resetForStart();
    static bool openChildPipes(ChildPipes *pipes);
    static int spawnChild(const std::string &program, const std::vector<std::string> &argv, const ChildPipes &pipes,
                          pid_t *pid);
    void adoptChild(pid_t pid, const ChildPipes &pipes, int wakeFd, int options);
    bool startReaders(int outFd, int errFd, int wakeFd);

    void readerLoop(int fd, int wakeFd, OutputHandler handler, void *handlerUser, bool *drained);
    void reapLocked();
    bool waitExit(Clock::time_point deadline);
    bool waitDrained(Clock::time_point deadline);
    void joinReaders();
    void closeDescriptors();

    void *user_;

    // Guards everything below except the thread objects.
    mutable std::mutex mutex_;
    std::condition_variable drainedCond_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    bool reaped_ = false;
    bool statusKnown_ = false;
    int status_ = 0;
    bool terminated_ = false;
    Clock::time_point terminatedAt_;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int wakeFd_ = -1;
    bool outDrained_ = true;
    bool errDrained_ = true;

    std::mutex joinMutex_;
    std::thread outReader_;
    std::thread errReader_;
};
