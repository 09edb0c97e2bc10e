// Helpers of the KXAV_vs tests: recordings through the exports, and the real ffprobe/ffmpeg as
// judges.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "flav.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

extern char **environ;

namespace avtest {

inline std::string makeTempDir(const std::string &tag = "kxav")
{
    std::string templ = "/tmp/" + tag + "-XXXXXX";
    char *d = mkdtemp(&templ[0]);
    return d ? std::string(d) : std::string();
}

inline void removeTree(const std::string &dir)
{
    // AVTEST_KEEP=1 keeps the recordings for a look after a failure.
    if (getenv("AVTEST_KEEP"))
        return;
    if (dir.size() > 5 && dir.rfind("/tmp/", 0) == 0) {
        pid_t pid = 0;
        const char *argv[] = {"rm", "-rf", dir.c_str(), nullptr};
        if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char **>(argv), environ) == 0)
            waitpid(pid, nullptr, 0);
    }
}

struct RunResult {
    int status = -1; // exit status, -1 when it did not exit normally
    std::string out;
};

// Runs a program with an argument vector (no shell); stdout is captured, stderr dropped.
inline RunResult run(const std::vector<std::string> &args)
{
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A program running in the background (the live-stream listeners).
class Background {
public:
    explicit Background(const std::vector<std::string> &args)
    {
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Background() { kill(); }
    // Waits for the program to end by itself; its exit status, -1 otherwise.
    int wait()
    {
        if (pid_ <= 0)
            return -1;
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    void kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A loopback port that was free a moment ago, for programs that must be told their port.
inline int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// True once some process listens on the loopback port (read from /proc, so that no probing
// connection uses up a listener that accepts only once).
inline bool isListening(int port)
{
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    char want[16];
    snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string sl, local, remote, state;
        ls >> sl >> local >> remote >> state;
        if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0)
            return true;
    }
    return false;
}

inline bool waitListening(int port, const Background &bg, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (isListening(port))
            return true;
        if (bg.pid() <= 0 || waitpid(bg.pid(), nullptr, WNOHANG) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline Json::Value probe(const std::string &path, bool countFrames = true, bool packets = false)
{
    std::vector<std::string> args = {"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format"};
    if (countFrames)
        args.push_back("-count_frames");
    if (packets)
        args.push_back("-show_packets");
    args.push_back(path);
    RunResult r = run(args);
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::istringstream in(r.out);
    Json::parseFromStream(b, in, &v, &errs);
    return v;
}

inline const Json::Value *streamOf(const Json::Value &probe, const std::string &type)
{
    for (const auto &s : probe["streams"])
        if (s["codec_type"].asString() == type)
            return &s;
    return nullptr;
}

inline bool decodesClean(const std::string &path)
{
    return run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}).status == 0;
}

// Collects the status reports of one recording.
class StatusLog {
public:
    static void callback(int id, const char *message, void *user)
    {
        auto *self = static_cast<StatusLog *>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->items_.emplace_back(id, message ? message : "");
        self->cv_.notify_all();
    }
    // Waits for the first report (generous safety net only).
    std::pair<int, std::string> first(int seconds = 120)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return !items_.empty(); });
        return items_.empty() ? std::make_pair(-99999, std::string("none")) : items_.front();
    }
    std::vector<std::pair<int, std::string>> all()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, std::string>> items_;
};

// A small recording: 320x240 at 25 fps, H.264 defaults, 44.1 kHz stereo s16 input.
inline MovieInfo baseInfo(const std::string &output)
{
    MovieInfo mi;
    memset(&mi, 0, sizeof mi);
    snprintf(mi.output, sizeof mi.output, "%s", output.c_str());
    mi.a_bitrate = 128;
    mi.src_sample_rate = 44100;
    mi.sample_rate = 48000;
    mi.channels = 2;
    mi.sample_fmt = AV_SAMPLE_FMT_S16;
    mi.rc = FLAV_RC_ABR;
    mi.v_bitrate = 800;
    mi.width = 320;
    mi.height = 240;
    mi.src_width = 320;
    mi.src_height = 240;
    mi.fps = 25;
    mi.gop = 25;
    mi.src_pix_fmt = AV_PIX_FMT_BGRA;
    mi.pix_fmt = AV_PIX_FMT_YUV420P;
    mi.color_space = 2;
    mi.color_range = 0;
    mi.preset = QL_VERYFAST;
    mi.profile = PL_HIGH;
    mi.tune = TL_ZEROLATENCY;
    return mi;
}

// Microsecond stamp where the test recordings begin (any positive clock value will do).
const int64_t kT0 = 1000000000LL;

// Feeds `seconds` of the built-in test picture and test tone, stamped in microseconds from
// kT0 in time order. Returns the number of pictures taken.
inline int feedTestSources(void *h, const MovieInfo &mi, double seconds, int64_t t0 = kT0)
{
    AVRational us{1, 1000000};
    const int frames = int(seconds * mi.fps + 0.5);
    int64_t samples = 0;
    int taken = 0;
    for (int i = 0; i < frames; ++i) {
        const int64_t vt = t0 + int64_t(i) * 1000000 / mi.fps;
        if (!mi.no_audio) {
            while (t0 + samples * 1000000 / mi.src_sample_rate <= vt) {
                AVFrame *a = FLAV_generate_testing_aFrame(h);
                if (!a)
                    break;
                a->pts = t0 + samples * 1000000 / mi.src_sample_rate;
                samples += a->nb_samples;
                FLAV_write_audio_frame(h, a, &us);
            }
        }
        if (!mi.no_video) {
            AVFrame *v = FLAV_generate_testing_vFrame(h);
            if (!v)
                continue;
            v->pts = vt;
            if (FLAV_write_video_frame(h, v, &us))
                ++taken;
        }
    }
    return taken;
}

// A BGRA picture, left half red and right half blue, rows `stride` bytes apart.
inline std::vector<uint8_t> bgraPicture(int w, int h, int stride)
{
    std::vector<uint8_t> pic(size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &pic[size_t(y) * stride + size_t(x) * 4];
            const bool left = x < w / 2;
            p[0] = left ? 0 : 255; // B
            p[1] = 0;
            p[2] = left ? 255 : 0; // R
            p[3] = 255;
        }
    return pic;
}

// Feeds `seconds` of host input: BGRA pictures and 10 ms blocks of interleaved 16-bit PCM
// (a 440 Hz tone), stamped in microseconds from t0. Returns the number of pictures taken.
inline int feedHostInput(void *h, const MovieInfo &mi, double seconds, int64_t t0 = kT0)
{
    const int stride = mi.src_width * 4 + 64;
    std::vector<uint8_t> pic = bgraPicture(mi.src_width, mi.src_height, stride);
    const int block = mi.src_sample_rate / 100;
    std::vector<int16_t> pcm(size_t(block) * mi.channels);
    const int frames = int(seconds * mi.fps + 0.5);
    int64_t samples = 0;
    int taken = 0;
    for (int i = 0; i < frames; ++i) {
        const int64_t vt = t0 + int64_t(i) * 1000000 / mi.fps;
        while (!mi.no_audio && t0 + samples * 1000000 / mi.src_sample_rate <= vt) {
            for (int j = 0; j < block; ++j)
                for (int c = 0; c < mi.channels; ++c)
                    pcm[size_t(j) * mi.channels + c] =
                        int16_t(8000 * std::sin(2 * M_PI * 440 * double(samples + j) / mi.src_sample_rate));
            FLAV_write_audio_pcm(h, pcm.data(), int(pcm.size() * 2), t0 + samples * 1000000 / mi.src_sample_rate);
            samples += block;
        }
        if (!mi.no_video && FLAV_write_video_bgra(h, pic.data(), int(pic.size()), vt, stride))
            ++taken;
    }
    return taken;
}

// Starts synchronously; the first status is returned.
inline void *startSync(const MovieInfo &mi, StatusLog &log, int *status = nullptr)
{
    void *h = FLAV_start(mi, &StatusLog::callback, &log, nullptr, false);
    if (status)
        *status = log.first().first;
    return h;
}

// Starts synchronously, feeds `seconds` of input (host BGRA and PCM, or the test sources) and
// stops. Returns the start's status; `taken` gets the number of pictures taken.
inline int recordFor(const MovieInfo &mi, double seconds, bool hostInput, int *taken = nullptr)
{
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    const int n = status != 0 ? 0 : hostInput ? feedHostInput(h, mi, seconds) : feedTestSources(h, mi, seconds);
    if (taken)
        *taken = n;
    FLAV_stop(&h);
    return status;
}

// A test with a private temporary folder of its own.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir(); }
    void TearDown() override { removeTree(dir_); }
    std::string dir_;
};

inline std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs `fn` with the file descriptor (1 or 2) sent into a file, and returns what was written.
template <typename Fn>
std::string captureFd(int fd, const std::string &file, Fn fn)
{
    fflush(stdout);
    fflush(stderr);
    const int saved = dup(fd);
    const int to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(to, fd);
    fn();
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
    close(saved);
    close(to);
    return readFile(file);
}

} // namespace avtest
