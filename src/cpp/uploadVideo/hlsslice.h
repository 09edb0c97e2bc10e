// Cuts a media file into an HLS playlist and 5-second MPEG-TS segments with ffmpeg (streams
// copied, not re-encoded) and reports progress read from ffmpeg's console output. The
// sliced-course job derives from it, sets the four paths and calls slice() on its worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FfmpegRunner;

class HlsSlice {
public:
    // Results of slice().
    enum Result {
        Ok = 0,          // ffmpeg exited with 0 and wrote the playlist
        NotStarted = -1, // ffmpeg could not be started, or the paths are unusable
        Failed = -2,     // ffmpeg exited non-zero, crashed, or left no playlist
        TimedOut = -3,   // the time limit passed; ffmpeg was killed
        Stopped = -4,    // stop() was called; ffmpeg was killed
    };
    // Longest a slicing run may take before ffmpeg is killed.
    static constexpr int64_t kDefaultTimeLimitMs = 7200000;

    HlsSlice();
    virtual ~HlsSlice();
    HlsSlice(const HlsSlice &) = delete;
    HlsSlice &operator=(const HlsSlice &) = delete;

    // Progress: -1.0 when unknown, 0.01 to 0.99 while ffmpeg runs, 1.0 at a successful end.
    // Called on the runner's reader threads, two of which may call at the same time; the final
    // 1.0 comes from the thread that called slice().
    virtual void onProgress(double fraction);

    // Runs ffmpeg and blocks until it ends, the time limit passes or stop() is called.
    int slice();
    // Ends a running slice from any thread; slice() then returns Stopped promptly. Sticky: a
    // later slice() on this object returns Stopped at once.
    void stop();
    bool isStopped() const { return stopped_.load(); }

    // Reads one piece of ffmpeg's output: a "Duration: ..., start:" gives the duration, a
    // "time=... bitrate=" the current time and a progress call; only the first of each counts.
    // The runner's pieces are put together into whole lines before they come here, because
    // ffmpeg writes its duration line in several writes that a pipe may deliver apart.
    void parseOutput(const char *bytes, size_t count);

    // Time limit of one run (tests use short ones).
    void setTimeLimitMs(int64_t ms) { timeLimitMs_ = ms; }
    int64_t timeLimitMs() const { return timeLimitMs_; }

    // Whole seconds as parsed from the output (0 until known).
    int64_t duration() const { return duration_.load(); }
    int64_t currentTime() const { return current_.load(); }
    // ffmpeg's exit code of the last run (see FfmpegRunner::exitCode), -1 before one.
    int lastExitCode() const { return lastExitCode_.load(); }

    // Reads a clock text "h:mm:ss.hh" into whole seconds; fields that do not parse count as 0.
    static int64_t parseClock(const std::string &text);

    // Set by the caller before slice(). The ffmpeg folder may be empty: ffmpeg is then taken
    // from the application folder or the system. The playlist name must be a plain file name.
    std::wstring ffmpegDir;
    std::wstring inputPath;
    std::wstring outputDir;
    std::wstring playlistName;

private:
    // What one output stream has delivered since its last line end. Each is touched only by
    // the reader thread of its stream.
    struct StreamText {
        HlsSlice *owner = nullptr;
        std::string carry;
    };
    static void outputHandler(const char *bytes, size_t count, void *user);
    void feedLines(StreamText &stream, const char *bytes, size_t count);

    StreamText streams_[2];

    std::atomic<int64_t> duration_{0};
    std::atomic<int64_t> current_{0};
    std::atomic<int> lastExitCode_{-1};
    std::atomic<bool> stopped_{false};
    std::atomic<int64_t> timeLimitMs_{kDefaultTimeLimitMs};

    // Guards the runner pointer against stop() from another thread.
    std::mutex runnerMutex_;
    std::unique_ptr<FfmpegRunner> runner_;
};
