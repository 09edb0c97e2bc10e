/*
 * Runs ffmpeg once to cut a media file into an HLS playlist and segments, and turns its console
 * output into progress calls. slice() builds the absolute paths and the argument list, starts an
 * FfmpegRunner whose two reader threads push raw bytes through outputHandler and feedLines, which
 * cut them into lines for parseOutput, and then blocks until ffmpeg ends, times out or is stopped.
 * The runner is created and reached under runnerMutex_, so stop() from another thread either finds
 * it or is seen by slice() before it starts one.
 */
#include "uploadVideo/hlsslice.h"

#include "uploadVideo/ffmpegrunner.h"
#include "encrypt/debuglines.h"
#include "encrypt/kxutil.h"
#include "uploadVideo/plainname.h"
#include "os/programpath.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

// Returns a view into `text` itself, so the caller must use it before the text goes away; an
// all-whitespace or empty text gives an empty view.
std::string_view trimmed(std::string_view text)
{
    const char *ws = " \t\r\n";
    const size_t first = text.find_first_not_of(ws);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

// Absolute paths keep ffmpeg from reading a name such as "a:b.mp4" as a protocol prefix or
// "-x" as an option.
std::string absolutePath(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    // When the path cannot be made absolute it is passed on unchanged rather than dropped.
    return ec ? path : abs.string();
}

} // namespace

HlsSlice::HlsSlice() = default;

HlsSlice::~HlsSlice()
{
    // The lock makes the reset wait for a stop() that is using the runner at that moment.
    std::lock_guard<std::mutex> lock(runnerMutex_);
    runner_.reset(); // ends a child still running
}

void HlsSlice::onProgress(double)
{
    if (kx::debugLinesWanted()) {
        std::printf("root updateProgress\n");
        std::fflush(stdout);
    }
}

// Only hours, minutes and seconds count; the hundredths are read but dropped, e.g. "00:01:30.50"
// gives 0*3600 + 1*60 + 30 = 90. sscanf stops at the first field that does not match, so "N/A"
// leaves everything at 0 and gives 0.
int64_t HlsSlice::parseClock(const std::string &text)
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
    std::sscanf(text.c_str(), "%d:%02d:%02d.%02d", &hours, &minutes, &seconds, &hundredths);
    return int64_t(hours) * 3600 + int64_t(minutes) * 60 + seconds;
}

void HlsSlice::outputHandler(const char *bytes, size_t count, void *user)
{
    // `user` is one of the two entries of streams_ set in slice(), so each stream keeps its own
    // partial line and stdout and stderr bytes never mix.
    auto *stream = static_cast<StreamText *>(user);
    stream->owner->feedLines(*stream, bytes, count);
}

void HlsSlice::feedLines(StreamText &stream, const char *bytes, size_t count)
{
    // ffmpeg ends its status lines with CR and its other lines with LF.
    static constexpr size_t kLongestLine = 65536;
    // Example: a carry of "frame=1\rtime=" after this chunk yields one piece "frame=1" and keeps
    // "time=" for the next chunk. A CR LF pair gives an empty span between its two signs, which
    // the length check skips.
    stream.carry.append(bytes, count);
    size_t begin = 0;
    for (;;) {
        const size_t end = stream.carry.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            break;
        if (end > begin)
            parseOutput(stream.carry.data() + begin, end - begin);
        begin = end + 1;
    }
    stream.carry.erase(0, begin);
    // A run of output with no line end is not kept forever: past 64 KiB it is parsed as one piece
    // and dropped.
    if (stream.carry.size() > kLongestLine) {
        parseOutput(stream.carry.data(), stream.carry.size());
        stream.carry.clear();
    }
}

void HlsSlice::parseOutput(const char *bytes, size_t count)
{
    // Pieces are taken as the pipe delivers them; ffmpeg writes each status line in one go.
    const std::string_view piece(bytes, count);

    static constexpr std::string_view kDuration = "Duration:";
    // The duration is the text between "Duration:" and ", start:", trimmed; a line lacking ",
    // start:" leaves the known duration as it is.
    const size_t d = piece.find(kDuration);
    if (d != std::string_view::npos) {
        const size_t from = d + kDuration.size();
        const size_t to = piece.find(", start:", from);
        if (to != std::string_view::npos)
            duration_ = parseClock(std::string(trimmed(piece.substr(from, to - from))));
    }

    static constexpr std::string_view kTime = "time=";
    const size_t t = piece.find(kTime);
    if (t == std::string_view::npos)
        return;
    const size_t from = t + kTime.size();
    const size_t to = piece.find("bitrate=", from);
    if (to == std::string_view::npos)
        return;
    // Progress example: time=00:00:45.00 with a duration of 90 gives 0.5; 1 second of 1000 gives
    // 0.001, raised to 0.01, and the end of the file gives at most 0.99, so 1.0 comes only from
    // slice() after success. An unknown duration or a zero time reports -1.0.
    const int64_t current = parseClock(std::string(trimmed(piece.substr(from, to - from))));
    current_ = current;
    const int64_t duration = duration_.load();
    if (duration <= 0 || current <= 0)
        onProgress(-1.0);
    else
        onProgress(std::clamp(double(current) / double(duration), 0.01, 0.99));
}

int HlsSlice::slice()
{
    // Checked before any work so that a stopped object never starts ffmpeg.
    if (stopped_)
        return Stopped;

    std::string input = wideToNarrow(inputPath);
    std::string outDir = wideToNarrow(outputDir);
    const std::string name = wideToNarrow(playlistName);
    std::string programDir = wideToNarrow(ffmpegDir);
    // An empty input or output folder, or a playlist name that is not a plain file name, refuses
    // the run before anything is started.
    if (input.empty() || outDir.empty() || !kx::isPlainFileName(name))
        return NotStarted;
    if (outDir.back() != '/')
        outDir += '/';
    std::string program;
    if (programDir.empty()) {
        // With no ffmpeg folder set, the program path is looked up by name; otherwise the folder
        // is joined with "ffmpeg".
        program = kx::os::programPathUtf8("ffmpeg");
    } else {
        if (programDir.back() != '/')
            programDir += '/';
        program = programDir + "ffmpeg";
    }
    input = absolutePath(input);
    std::string absDir = absolutePath(outDir);
    if (absDir.empty() || absDir.back() != '/')
        absDir += '/';
    const std::string playlistPath = absDir + name;

    // Key frames are requested every 5 seconds to match the segment length; all segments stay
    // listed; ffmpeg names the segments after the playlist, in its folder.
    const std::vector<std::string> argv = {program,
                                           "-i",
                                           input,
                                           "-force_key_frames",
                                           "expr:gte(t,n_forced*5)",
                                           "-f",
                                           "hls",
                                           "-hls_time",
                                           "5",
                                           "-hls_list_size",
                                           "0",
                                           "-c:v",
                                           "copy",
                                           "-c:a",
                                           "copy",
                                           playlistPath};

    // Reset per run so values from an earlier run do not leak into this run's progress or exit
    // code.
    duration_ = 0;
    current_ = 0;
    lastExitCode_ = -1;

    FfmpegRunner *runner = nullptr;
    {
        std::lock_guard<std::mutex> lock(runnerMutex_);
        // Checked again under the lock: stop() sets the flag before it takes the lock, so either
        // it is seen here or stop() finds the runner made below and terminates it.
        if (stopped_)
            return Stopped;
        runner_ = std::make_unique<FfmpegRunner>(this);
        for (StreamText &stream : streams_) {
            stream.owner = this;
            stream.carry.clear();
        }
        runner_->stdoutHandler = &HlsSlice::outputHandler;
        runner_->stdoutUser = &streams_[0];
        runner_->stderrHandler = &HlsSlice::outputHandler;
        runner_->stderrUser = &streams_[1];
        // A failed start returns with runner_ still set; it is replaced by the next run or freed
        // in the destructor.
        if (!runner_->start(program, argv, 1))
            return NotStarted;
        // The raw pointer is used after the lock is released; runner_ keeps owning it until the
        // next slice() or the destructor.
        runner = runner_.get();
    }

    const bool ended = runner->wait(timeLimitMs_.load());
    if (kx::debugLinesWanted()) {
        std::printf("end : %d\n", ended ? 1 : 0);
        std::fflush(stdout);
    }
    if (!ended) {
        // Never leave ffmpeg running behind a result.
        runner->kill();
        lastExitCode_ = runner->exitCode();
        return stopped_ ? Stopped : TimedOut;
    }
    // A stop that terminated ffmpeg still lets wait() end; the stopped flag then decides the
    // result ahead of the exit code.
    const int code = runner->exitCode();
    const bool crashed = runner->crashed();
    lastExitCode_ = code;
    if (stopped_)
        return Stopped;
    if (crashed || code != 0)
        return Failed;
    std::error_code ec;
    // An exit code of 0 alone is not enough: the playlist file must exist at the path given to
    // ffmpeg.
    if (!std::filesystem::is_regular_file(std::filesystem::path(playlistPath), ec))
        return Failed;
    onProgress(1.0);
    return Ok;
}

void HlsSlice::stop()
{
    // Set before the lock is taken, so a slice() that has not yet made its runner sees it under
    // the lock.
    stopped_ = true;
    std::lock_guard<std::mutex> lock(runnerMutex_);
    if (runner_)
        runner_->terminate();
}
