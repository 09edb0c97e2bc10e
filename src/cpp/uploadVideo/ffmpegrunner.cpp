/*
 * Runs one child program with its standard streams on pipes and hands what it prints to callbacks
 * from two reader threads, one per output pipe. start resets the runner, spawns the child in its
 * own process group and starts the readers. wait, exitCode and crashed reap it through waitpid,
 * sleeping on a pidfd where available. kill sends SIGKILL to the group, waits for exit and drained
 * pipes, then joins the readers. An eventfd releases readers still blocked after a two-second
 * grace. One mutex guards pid, status and drained flags; another serializes joining.
 */
#include "uploadVideo/ffmpegrunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// After a kill, how long the readers may go on draining before they are released. Only a
// grandchild that left the process group can keep a pipe open that long.
constexpr std::chrono::seconds kDrainGrace(2);

// Sets the slot to -1 after closing, so closing the same slot again does nothing.
void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Returns -1 when pidfd_open is not defined or fails; waitExit then checks waitpid on short sleeps
// instead.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    return -1;
}

// Milliseconds left until the deadline, clamped to 0..cap: 2500 ms left with cap 1000 gives 1000,
// and a deadline already passed gives 0.
int msUntil(std::chrono::steady_clock::time_point deadline, int cap)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return int(std::min<int64_t>(left.count(), cap));
}

// A negative time means no limit (the largest time point), so wait(-1) waits as long as the child
// runs.
std::chrono::steady_clock::time_point deadlineAfter(int64_t ms)
{
    if (ms < 0)
        return std::chrono::steady_clock::time_point::max();
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

} // namespace

FfmpegRunner::FfmpegRunner(void *user) : user_(user)
{
}

// kill comes first, so no reader thread still polls a descriptor when closeDescriptors closes it.
FfmpegRunner::~FfmpegRunner()
{
    kill();
    std::lock_guard<std::mutex> lock(mutex_);
    closeDescriptors();
}

void FfmpegRunner::closeDescriptors()
{
    closeFd(inFd_);
    closeFd(outFd_);
    closeFd(errFd_);
    closeFd(pidFd_);
    closeFd(wakeFd_);
}

bool FfmpegRunner::start(const std::string &program, const std::vector<std::string> &argv, int options)
{
    // With an empty program, the first argument is both the name searched in PATH and argv[0];
    // with neither, nothing starts.
    if (program.empty() && (argv.empty() || argv.front().empty()))
        return false;

    resetForStart();
    ChildPipes pipes;
    if (!openChildPipes(&pipes))
        return false;
    // If eventfd fails, wakeFd is -1 and the readers poll only their pipe, stopping only at end of
    // file or a read error.
    int wakeFd = ::eventfd(0, EFD_CLOEXEC);

    pid_t pid = -1;
    const int rc = spawnChild(program, argv, pipes, &pid);
    // The child's ends belong to the child alone.
    closeFd(pipes.in[0]);
    closeFd(pipes.out[1]);
    closeFd(pipes.err[1]);
    // A failed spawn leaves no child, so the parent's ends and the eventfd are closed as well and
    // pid_ stays -1.
    if (rc != 0) {
        closeFd(pipes.in[1]);
        closeFd(pipes.out[0]);
        closeFd(pipes.err[0]);
        closeFd(wakeFd);
        return false;
    }

    adoptChild(pid, pipes, wakeFd, options);
    return startReaders(pipes.out[0], pipes.err[0], wakeFd);
}

void FfmpegRunner::resetForStart()
{
    // One child per runner: a previous one is ended and its readers joined before reuse.
    kill();
    std::lock_guard<std::mutex> lock(mutex_);
    closeDescriptors();
    pid_ = -1;
    reaped_ = false;
    statusKnown_ = false;
    status_ = 0;
    terminated_ = false;
    // The drained flags start true, so waitDrained does not wait on readers for a spawn that then
    // fails.
    outDrained_ = true;
    errDrained_ = true;
}

bool FfmpegRunner::openChildPipes(ChildPipes *pipes)
{
    // Close-on-exec everywhere: only the dup2'd copies reach the child, so no other child
    // started meanwhile inherits our ends and keeps a pipe open.
    if (::pipe2(pipes->in, O_CLOEXEC) == 0 && ::pipe2(pipes->out, O_CLOEXEC) == 0
        && ::pipe2(pipes->err, O_CLOEXEC) == 0)
        return true;
    // Closes the ends of all three pairs, including those an earlier successful pipe2 already
    // opened.
    for (int *p : {pipes->in, pipes->out, pipes->err}) {
        closeFd(p[0]);
        closeFd(p[1]);
    }
    return false;
}

int FfmpegRunner::spawnChild(const std::string &program, const std::vector<std::string> &argv, const ChildPipes &pipes,
                             pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.err[1], STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // On glibc 2.34 and later, the child also closes every descriptor from 3 up that it would
    // otherwise inherit.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that a kill also reaches whatever the child started itself.
    posix_spawnattr_setpgroup(&attr, 0);
    // An empty signal mask plus default handling for the listed signals keeps the child from
    // inheriting what this process blocks or ignores. An ignored SIGPIPE, for example, would
    // otherwise persist across exec.
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn takes mutable char pointers, so a local copy of the arguments supplies them; an
    // empty argv runs the program with its path as argv[0].
    std::vector<std::string> args = argv;
    if (args.empty())
        args.push_back(program);
    std::vector<char *> cargs;
    cargs.reserve(args.size() + 1);
    for (std::string &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);

    int rc;
    if (program.empty())
        rc = ::posix_spawnp(pid, args.front().c_str(), &actions, &attr, cargs.data(), environ);
    else
        rc = ::posix_spawn(pid, program.c_str(), &actions, &attr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

void FfmpegRunner::adoptChild(pid_t pid, const ChildPipes &pipes, int wakeFd, int options)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
    pidFd_ = openPidFd(pid);
    int input = pipes.in[1];
    // With kKeepInputOpen, the write end of the child's input is kept in inFd_ until the next
    // start or the destructor closes it.
    if ((options & kKeepInputOpen) == kKeepInputOpen)
        inFd_ = input;
    else
        closeFd(input); // the child sees end of input at once
    outFd_ = pipes.out[0];
    errFd_ = pipes.err[0];
    wakeFd_ = wakeFd;
    // From here the drained flags wait for the readers, which set them when their loop ends.
    outDrained_ = false;
    errDrained_ = false;
}

bool FfmpegRunner::startReaders(int outFd, int errFd, int wakeFd)
{
    // The handler fields are copied before the threads start, so each reader keeps the callback it
    // was started with.
    const OutputHandler outHandler = stdoutHandler;
    void *const outUser = stdoutUser;
    const OutputHandler errHandler = stderrHandler;
    void *const errUser = stderrUser;
    try {
        std::lock_guard<std::mutex> join(joinMutex_);
        outReader_ = std::thread(&FfmpegRunner::readerLoop, this, outFd, wakeFd, outHandler, outUser, &outDrained_);
        errReader_ = std::thread(&FfmpegRunner::readerLoop, this, errFd, wakeFd, errHandler, errUser, &errDrained_);
    } catch (const std::system_error &) {
        // Without its readers the child could block on a full pipe forever: end it.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A reader that never started cannot mark its pipe drained, so its flag is set here;
            // otherwise kill would wait forever in waitDrained.
            if (!outReader_.joinable())
                outDrained_ = true;
            if (!errReader_.joinable())
                errDrained_ = true;
        }
        kill();
        return false;
    }
    return true;
}

void FfmpegRunner::readerLoop(int fd, int wakeFd, OutputHandler handler, void *handlerUser, bool *drained)
{
    // The extra byte holds the terminating NUL placed after each read before the handler sees the
    // data.
    std::vector<char> buffer(kReadSize + 1);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (wakeFd >= 0 && (fds[1].revents & POLLIN))
            break; // released by the owner after a kill
        // A hang-up or error also shows in revents and reaches the read, which then returns 0 or
        // fails and ends the loop.
        if (fds[0].revents == 0)
            continue;
        const ssize_t got = ::read(fd, buffer.data(), kReadSize);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        // End of file: every holder of the write end, the child and anything it started, has
        // closed it.
        if (got == 0)
            break;
        buffer[size_t(got)] = '\0';
        if (handler) {
            try {
                handler(buffer.data(), size_t(got), handlerUser);
            } catch (...) {
                // A handler's failure must not take the whole program down with this thread.
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *drained = true;
    drainedCond_.notify_all();
}

void FfmpegRunner::reapLocked()
{
    if (pid_ <= 0 || reaped_)
        return;
    int status = 0;
    pid_t r;
    do {
        // WNOHANG makes this a sample: a child still running returns 0 and leaves reaped_ false.
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        statusKnown_ = true;
        status_ = status;
    } else if (r < 0) {
        // ECHILD: someone else reaped it (SIGCHLD ignored); its outcome is unknown.
        reaped_ = true;
        statusKnown_ = false;
    }
}

bool FfmpegRunner::waitExit(Clock::time_point deadline)
{
    int pidFd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pidFd = pidFd_;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reapLocked();
            if (reaped_ || pid_ <= 0)
                return true;
        }
        if (Clock::now() >= deadline)
            return false;
        if (pidFd >= 0) {
            pollfd p = {pidFd, POLLIN, 0};
            // The pidfd turns readable when the child exits. The poll still wakes at least once a
            // second to re-check the deadline, and EINTR simply loops.
            const int n = ::poll(&p, 1, msUntil(deadline, 1000));
            if (n < 0 && errno != EINTR)
                pidFd = -1; // fall back to polling the status
        } else {
            // Without a pidfd, it re-checks about every 10 ms, and at least 1 ms, so a deadline
            // just reached does not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, msUntil(deadline, 10))));
        }
    }
}

bool FfmpegRunner::waitDrained(Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (outDrained_ && errDrained_)
            return true;
        const auto now = Clock::now();
        // Two seconds after the first terminate, the eventfd is written. Its counter then stays
        // nonzero, so every reader polling it wakes and stops, even while a grandchild still holds
        // a pipe.
        if (terminated_ && now >= terminatedAt_ + kDrainGrace && wakeFd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
        }
        if (now >= deadline)
            return false;
        // Wakes at least every 100 ms to re-check the grace period, since nothing else signals
        // when it runs out.
        drainedCond_.wait_for(lock, std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - now));
    }
}

bool FfmpegRunner::wait(int64_t ms)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pid_ <= 0)
            return true;
    }
    const auto deadline = deadlineAfter(ms);
    if (!waitExit(deadline))
        return false;
    // The child has ended; what it wrote last is still in the pipes. Allow a short while past
    // the deadline for it, so that wait(0) right after the end is not a spurious failure.
    const auto drainDeadline = ms < 0 ? deadline : std::max(deadline, Clock::now() + kDrainGrace);
    return waitDrained(drainDeadline);
}

void FfmpegRunner::terminate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ <= 0)
        return;
    reapLocked();
    // Unreaped, the child's pid (and with it its group id) cannot be taken by another process.
    if (!reaped_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
    // Only the first call sets terminatedAt_, so repeated kills do not push the grace period back.
    if (!terminated_) {
        terminated_ = true;
        terminatedAt_ = Clock::now();
    }
}

void FfmpegRunner::joinReaders()
{
    // joinMutex_ keeps two threads from joining the same reader at once.
    std::lock_guard<std::mutex> join(joinMutex_);
    if (outReader_.joinable())
        outReader_.join();
    if (errReader_.joinable())
        errReader_.join();
}

void FfmpegRunner::kill()
{
    bool started;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started = pid_ > 0;
    }
    if (started) {
        terminate();
        // SIGKILL cannot be caught, so this unlimited wait ends. Draining then ends at end of file
        // or when the grace period releases the readers.
        waitExit(Clock::time_point::max());
        waitDrained(Clock::time_point::max());
    }
    joinReaders();
}

int FfmpegRunner::exitCode()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ <= 0)
        return -1;
    reapLocked();
    if (!reaped_)
        return kStillActive;
    // A child reaped elsewhere has a lost status, reported as -1 like no child at all.
    if (!statusKnown_)
        return -1;
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    // A death by signal gives 128 plus the signal number, so a SIGKILL yields 137.
    if (WIFSIGNALED(status_))
        return 128 + WTERMSIG(status_);
    return -1;
}

bool FfmpegRunner::crashed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ <= 0)
        return false;
    reapLocked();
    if (!reaped_)
        return false;
    // Counts as crashed when the child ended by a signal or its status was lost, never while it
    // still runs.
    return !statusKnown_ || !WIFEXITED(status_);
}

pid_t FfmpegRunner::pid() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pid_;
}
