#include "uploadVideo/mp4cmdctx.h"

#include "wire/jsonhelpers.h"

#include "bridge/bridge.h"
#include "os/programpath.h"
#include "uploadVideo/ffmpegrunner.h"
#include "uploadVideo/mediaprobe.h"

#include <QDebug>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

// The report arrives on one pipe and is parsed only after the child ended; a report larger
// than this is not one ffprobe writes for a single file, so the rest is dropped.
constexpr size_t kLongestReport = 64 * 1024 * 1024;
// Of its error lines the log keeps the first ones only (kx::media::logToolMessages).
constexpr size_t kLongestErrors = 1024 * 1024;

// ffprobe's report is one JSON object; anything else (a crash's half report, a deeply nested
// text) is not a report.
bool parseReport(const std::string &text, Json::Value *root)
{
    return kx2::jsonfields::parseJson(text, root) && root->isObject();
}

int memberInt(const Json::Value &object, const char *name)
{
    const Json::Value &v = object[name];
    return v.isInt() ? v.asInt() : -1;
}

std::string memberText(const Json::Value &object, const char *name)
{
    const Json::Value &v = object[name];
    return v.isString() ? v.asString() : std::string();
}

// A path that starts with "-" or holds "proto:" must reach ffprobe as a file, not as an option
// or a protocol.
std::string absolutePath(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    return ec ? path : abs.string();
}

// A decimal whole number filling the whole text (an optional "-" then digits), read with a
// range check: false for anything else, an overflow among them.
bool readWholeNumber(const std::string &text, long long *value)
{
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits
        || !std::all_of(text.begin() + long(digits), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    errno = 0;
    const long long read = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    *value = read;
    return true;
}

} // namespace

Mp4CmdCtx::Mp4CmdCtx() : ffprobePath(kx::os::programPathUtf8("ffprobe")), runner_(std::make_unique<FfmpegRunner>(this))
{
    runner_->stdoutHandler = &Mp4CmdCtx::collectOutput;
    runner_->stdoutUser = this;
    // "-v error" keeps that stream to the errors; they belong in the log, not the terminal.
    runner_->stderrHandler = &Mp4CmdCtx::collectErrors;
    runner_->stderrUser = this;
}

Mp4CmdCtx::~Mp4CmdCtx() = default;

void Mp4CmdCtx::collectOutput(const char *bytes, size_t count, void *user)
{
    auto *self = static_cast<Mp4CmdCtx *>(user);
    std::lock_guard<std::mutex> lock(self->outputMutex_);
    if (self->output_.size() < kLongestReport)
        self->output_.append(bytes, std::min(count, kLongestReport - self->output_.size()));
}

void Mp4CmdCtx::collectErrors(const char *bytes, size_t count, void *user)
{
    auto *self = static_cast<Mp4CmdCtx *>(user);
    std::lock_guard<std::mutex> lock(self->outputMutex_);
    if (self->errors_.size() < kLongestErrors)
        self->errors_.append(bytes, std::min(count, kLongestErrors - self->errors_.size()));
}

void Mp4CmdCtx::stop()
{
    stopRequested_ = true;
    // The runner is never replaced, and its terminate is safe while the worker waits.
    runner_->terminate();
}

bool Mp4CmdCtx::probe(const std::string &path, int *errorCode)
{
    stopRequested_ = false;
    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        output_.clear();
        errors_.clear();
    }
    // "-pattern_type none": a picture named like "pic %03d.png" is that one file, never a
    // numbered sequence of others beside it (other demuxers ignore the option).
    const std::vector<std::string> argv = {ffprobePath,     "-v",   "error",           "-show_error",
                                           "-print_format", "json", "-show_format",    "-show_streams",
                                           "-pattern_type", "none", absolutePath(path)};
    if (!runner_->start(ffprobePath, argv)) {
        BG_LOGE("ffprobe could not be started: %s", ffprobePath.c_str());
        return false;
    }
    // A stop that came while the child was being created found nothing to end.
    if (stopRequested_)
        runner_->terminate();
    const bool ended = runner_->wait(timeoutMs);
    if (!ended) {
        runner_->terminate();
        runner_->wait(-1);
    }
    const int exitCode = runner_->exitCode();
    const bool killed = !ended || stopRequested_ || runner_->crashed();
    runner_->kill(); // joins the readers and releases the pipes
    std::string output;
    std::string errors;
    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        output.swap(output_);
        errors.swap(errors_);
    }
    kx::media::logToolMessages("ffprobe", QByteArray::fromStdString(errors));
    if (killed) {
        BG_LOGE("ffprobe ended without a report (%s): %s", ended ? "stopped" : "timed out", path.c_str());
        if (errorCode)
            *errorCode = -1;
        return false;
    }
    if (exitCode != 0) {
        const int code = parseError(output);
        if (errorCode)
            *errorCode = code;
        return false;
    }
    if (!parseOutput(output))
        return false;

    duration = durationOf(format.durationText);
    for (const StreamInfo &stream : streams) {
        if (isVideoStream(stream)) {
            frameRate = frameRateOf(stream.frameRateText);
            videoBitRate = bitRateOf(stream.bitRateText);
            width = stream.width;
            height = stream.height;
            qDebug() << "Stream" << stream.index << "Is Video Stream   FPS:" << frameRate;
        } else if (stream.codecType == "audio") {
            audioBitRate = bitRateOf(stream.bitRateText);
            qDebug() << "Stream" << stream.index << "Is Audio Stream";
        } else {
            qDebug() << "Stream" << stream.index << "Unknown Stream";
        }
    }
    return true;
}

int Mp4CmdCtx::parseError(const std::string &report)
{
    Json::Value root;
    if (!parseReport(report, &root))
        return 0;
    const Json::Value &error = root["error"];
    const int code = error.isObject() ? memberInt(error, "code") : -1;
    const std::string text = error.isObject() ? memberText(error, "string") : std::string();
    qDebug().noquote() << qstringFromUtf8(root.toStyledString());
    BG_LOGE("%s", text.c_str());
    return code;
}

bool Mp4CmdCtx::parseOutput(const std::string &report)
{
    Json::Value root;
    if (!parseReport(report, &root))
        return false;
    const Json::Value &list = root["streams"];
    if (list.isArray()) {
        for (const Json::Value &s : list) {
            if (!s.isObject())
                continue;
            StreamInfo info;
            info.index = memberInt(s, "index");
            info.bitRateText = memberText(s, "bit_rate");
            info.codecName = memberText(s, "codec_name");
            info.codecType = memberText(s, "codec_type");
            info.frameRateText = memberText(s, "r_frame_rate");
            info.width = memberInt(s, "width");
            info.height = memberInt(s, "height");
            const Json::Value &disposition = s["disposition"];
            info.attachedPicture = disposition.isObject() && memberInt(disposition, "attached_pic") == 1;
            streams.push_back(info);
        }
    }
    const Json::Value &f = root["format"];
    FormatInfo record;
    if (f.isObject()) {
        record.bitRateText = memberText(f, "bit_rate");
        record.durationText = memberText(f, "duration");
        record.formatName = memberText(f, "format_name");
    }
    format = record;
    return true;
}

bool Mp4CmdCtx::isVideoStream(const StreamInfo &stream)
{
    if (stream.codecType != "video" || stream.attachedPicture)
        return false;
    std::string codec = stream.codecName;
    std::transform(codec.begin(), codec.end(), codec.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return codec != "png" && codec != "jpg" && codec != "jpeg" && codec != "bmp";
}

int Mp4CmdCtx::frameRateOf(const std::string &text)
{
    // Both halves are read with range checks and the division is done only on values that
    // cannot overflow it: a garbled report ("-9223372036854775808/-1") must not end the host.
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return 0;
    long long numerator = 0;
    long long denominator = 0;
    if (!readWholeNumber(text.substr(0, slash), &numerator) || !readWholeNumber(text.substr(slash + 1), &denominator))
        return 0;
    if (denominator == 0 || (numerator == LLONG_MIN && denominator == -1))
        return 0;
    const long long rate = numerator / denominator;
    // A negative rate is no rate at all.
    if (rate < 0 || rate > INT_MAX)
        return 0;
    return int(rate);
}

int64_t Mp4CmdCtx::bitRateOf(const std::string &text)
{
    long long value = 0;
    if (!readWholeNumber(text, &value) || value < 0)
        return 0;
    return int64_t(value);
}

double Mp4CmdCtx::secondsOf(const std::string &text)
{
    if (text.empty())
        return 0;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0)
        return 0;
    return value;
}

int Mp4CmdCtx::durationOf(const std::string &text)
{
    const double value = secondsOf(text);
    return value >= double(INT_MAX) ? 0 : int(value);
}
