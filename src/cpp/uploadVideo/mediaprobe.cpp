#include "uploadVideo/mediaprobe.h"

#include "bridge/bridge.h"
#include "uploadVideo/videosolution.h"

#include <QFile>
#include <QTextStream>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

// A second or 5 %, whichever is more: ffmpeg's output may end a frame or an audio packet
// away from the source's declared end, and a container rounds its duration.
constexpr double kToleranceSeconds = 1.0;
constexpr double kToleranceShare = 0.05;

// libav hands a line over in pieces (the "[h264 @ 0x...]" prefix, then the message); the
// pieces of one thread are joined until the line ends.
void toLog(void *avcl, int level, const char *format, va_list args)
{
    if (level > av_log_get_level())
        return;
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, format, copy, piece, sizeof piece, &printPrefix);
    va_end(copy);
    pending += piece;
    if (pending.empty() || pending.back() != '\n')
        return;
    while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r'))
        pending.pop_back();
    if (!pending.empty())
        BG_LOGE("ffmpeg: %s", pending.c_str());
    pending.clear();
}

} // namespace

namespace kx::media {

void keepLibavMessagesInLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(&toLog);
    });
}

qint64 declaredMicroseconds(const QString &path, bool *guessed)
{
    keepLibavMessagesInLog();
    if (guessed)
        *guessed = false;
    AVFormatContext *ctx = nullptr;
    const QByteArray utf8 = path.toUtf8();
    // The play time is the file's own, never that of a sequence its name could expand to.
    const QString format = VideoSolution::literalInputFormat(path);
    const AVInputFormat *forced = format.isEmpty() ? nullptr : av_find_input_format(format.toLatin1().constData());
    AVDictionary *options = nullptr;
    if (format == QLatin1String("image2"))
        av_dict_set(&options, "pattern_type", "none", 0);
    const int opened = avformat_open_input(&ctx, utf8.constData(), forced, &options);
    av_dict_free(&options);
    if (opened != 0)
        return -1;
    qint64 microseconds = -1;
    if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->duration != AV_NOPTS_VALUE && ctx->duration >= 0) {
        microseconds = ctx->duration;
        if (guessed)
            *guessed = ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    }
    avformat_close_input(&ctx);
    return microseconds;
}

void logToolMessages(const char *tool, const QByteArray &text)
{
    constexpr int kMostLines = 100;
    int logged = 0;
    int skipped = 0;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (logged < kMostLines) {
            BG_LOGE("%s: %s", tool, line.constData());
            ++logged;
        } else {
            ++skipped;
        }
    }
    if (skipped > 0)
        BG_LOGE("%s: %d more lines", tool, skipped);
}

double playlistSeconds(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    double total = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.startsWith(QLatin1String("#EXTINF:")))
            continue;
        bool ok = false;
        const double seconds = line.mid(8).section(QLatin1Char(','), 0, 0).toDouble(&ok);
        if (ok && std::isfinite(seconds) && seconds > 0)
            total += seconds;
    }
    return total;
}

bool clearlyShorter(double resultSeconds, double declaredSeconds)
{
    if (declaredSeconds <= 0)
        return false;
    const double shortBy = declaredSeconds - resultSeconds;
    return shortBy > kToleranceSeconds && shortBy > declaredSeconds * kToleranceShare;
}

} // namespace kx::media
