#pragma once
// ffprobe run on one media file: its JSON report is read into the figures that the HLS splitter
// needs (frame rate, bit rates, duration, picture size) and into the raw stream and format
// records. The sliced-course uploader probes on its worker thread before it cuts a file and
// hands the object to HlsCmdCtx, which copies the figures.

#include "net/netbase.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FfmpegRunner;

// One element of the report's "streams"; ints read -1 and texts "" when the report lacks them.
struct StreamInfo {
    int index = -1;
    std::string codecName;     // "codec_name"
    std::string codecType;     // "codec_type"
    std::string frameRateText; // "r_frame_rate"
    std::string bitRateText;   // "bit_rate"
    int width = -1;
    int height = -1;
    // "disposition" "attached_pic" is 1: a cover picture of an audio file, not a picture track.
    bool attachedPicture = false;
};

// The report's "format" object.
struct FormatInfo {
    std::string durationText; // "duration"
    std::string bitRateText;  // "bit_rate"
    std::string formatName;   // "format_name"
};

class Mp4CmdCtx : public NetBase {
    Q_OBJECT

public:
    // The longest one probe may take; a hanging ffprobe counts as a failed probe.
    static constexpr int kDefaultTimeoutMs = 30000;

    Mp4CmdCtx();
    ~Mp4CmdCtx() override;

    // Runs ffprobe on the file (UTF-8 path) and fills the figures. True when a report was read.
    // On a non-zero exit *errorCode (may be null) gets the report's error code (-1 when it has
    // none, 0 when the output is not JSON); a probe that times out or is stopped gives -1.
    // Worker thread; blocks until ffprobe ends.
    bool probe(const std::string &path, int *errorCode);

    // Any thread: ends a running probe at once (it then fails). Harmless when none runs.
    void stop();

    // The "code" of the report's "error" object; logs its "string" at error level.
    static int parseError(const std::string &report);
    // Appends the report's streams and replaces the format record. False when not JSON.
    bool parseOutput(const std::string &report);
    // A picture track: "codec_type" "video", not a still-image codec and not a cover picture.
    static bool isVideoStream(const StreamInfo &stream);
    // Whole frames per second of an "r_frame_rate" text such as "30000/1001"; 0 when the text
    // is unreadable, a half of it overflows, its denominator is 0 or the rate is negative or
    // beyond an int, so that no report can make a stream divide by zero or overflow.
    static int frameRateOf(const std::string &text);
    // A "bit_rate" text read as a decimal number; 0 when it is not one (such as "N/A").
    static int64_t bitRateOf(const std::string &text);
    // A "duration" text in seconds, fractions kept; 0 when it is not a non-negative number.
    static double secondsOf(const std::string &text);
    // A "duration" text in whole seconds, fractions cut off; 0 when it is not a number.
    static int durationOf(const std::string &text);

    // Full path of ffprobe: the application folder's copy when there is one, else the system's.
    // A test may point it at a fake script.
    std::string ffprobePath;
    int timeoutMs = kDefaultTimeoutMs;

    int frameRate = 0;        // of the last video stream listed
    int64_t videoBitRate = 0; // of the last video stream listed
    int64_t audioBitRate = 0; // of the last audio stream listed
    int duration = 0;         // whole seconds of the format's duration
    int width = 0;            // of the last video stream listed
    int height = 0;
    // Every stream of every successful report, in report order; never cleared.
    std::vector<StreamInfo> streams;
    FormatInfo format;

private:
    static void collectOutput(const char *bytes, size_t count, void *user);
    static void collectErrors(const char *bytes, size_t count, void *user);

    std::unique_ptr<FfmpegRunner> runner_;
    std::atomic<bool> stopRequested_{false};
    std::mutex outputMutex_; // the reader thread appends while the worker waits
    std::string output_;
    std::string errors_; // what ffprobe printed on its error stream, for the log
};
