#include "uploadVideo/mediaprobe.h"

#include "bridge/bridge.h"
#include "uploadVideo/videosolution.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Opens the file itself (a name that looks like an image sequence is that one file), or null.
AVFormatContext *openLiteral(const QString &path)
{
    kx::media::keepLibavMessagesInLog();
    AVFormatContext *ctx = nullptr;
    const QByteArray utf8 = path.toUtf8();
    const QString format = VideoSolution::literalInputFormat(path);
    const AVInputFormat *forced = format.isEmpty() ? nullptr : av_find_input_format(format.toLatin1().constData());
    AVDictionary *options = nullptr;
    if (format == QLatin1String("image2"))
        av_dict_set(&options, "pattern_type", "none", 0);
    const int opened = avformat_open_input(&ctx, utf8.constData(), forced, &options);
    av_dict_free(&options);
    return opened == 0 ? ctx : nullptr;
}

// A sound or picture stream that is not only an attached cover picture.
bool hasMediaStream(const AVFormatContext *ctx)
{
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO
            || (type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)))
            return true;
    }
    return false;
}

// Where the last sample of an MP4 or MOV file ends by its sample table; -1 for any other
// container, or one whose table is not all in its header (a fragmented file).
qint64 sampleTableEnd(AVFormatContext *ctx)
{
    if (std::strncmp(ctx->iformat->name, "mov,", 4) != 0)
        return -1;
    qint64 end = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream *st = ctx->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO && st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        const int count = avformat_index_get_entries_count(st);
        if (count <= 0)
            return -1;
        for (int k = 0; k < count; ++k) {
            const AVIndexEntry *e = avformat_index_get_entry(st, k);
            if (e && e->pos >= 0)
                end = std::max<qint64>(end, e->pos + e->size);
        }
    }
    return end;
}

struct WalkResult {
    qint64 packets = 0;
    double seconds = 0; // the latest packet end reached, from the file's start time
};

// Reads the packets of the sound and picture streams without decoding them, to the end or to
// the first read error.
WalkResult walkPackets(AVFormatContext *ctx)
{
    WalkResult result;
    const double start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time / double(AV_TIME_BASE);
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return result;
    while (av_read_frame(ctx, packet) >= 0) {
        const AVStream *st = ctx->streams[packet->stream_index];
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) {
            ++result.packets;
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (at != AV_NOPTS_VALUE) {
                const double end = (at + std::max<int64_t>(packet->duration, 0)) * av_q2d(st->time_base) - start;
                result.seconds = std::max(result.seconds, end);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result;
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
    if (guessed)
        *guessed = false;
    AVFormatContext *ctx = openLiteral(path);
    if (!ctx)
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

QString sourceFault(const QString &path)
{
    const QFileInfo info(path);
    // A missing file is reported by the step that reads it; a pipe or a device cannot be read
    // twice, so only that step reads it.
    if (!info.isFile())
        return QString();
    AVFormatContext *ctx = openLiteral(path);
    if (!ctx)
        return QStringLiteral("文件无法作为音视频打开");
    QString fault;
    // A container with a full sample table (MP4, MOV) tells in its header what it holds and
    // where every sample lies: none of the samples is read. Any other container is read for its
    // streams and walked packet by packet, nothing decoded.
    const qint64 tableEnd = hasMediaStream(ctx) ? sampleTableEnd(ctx) : -1;
    if (tableEnd >= 0) {
        if (tableEnd > info.size())
            fault = QStringLiteral("文件不完整：数据应到 %1 字节，文件只有 %2 字节").arg(tableEnd).arg(info.size());
    } else if (avformat_find_stream_info(ctx, nullptr) < 0 || !hasMediaStream(ctx)) {
        fault = QStringLiteral("文件中没有可读的音视频流");
    } else {
        const WalkResult walk = walkPackets(ctx);
        const bool guessed = ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
        const double declared = ctx->duration == AV_NOPTS_VALUE || guessed ? 0 : ctx->duration / 1e6;
        if (walk.packets == 0)
            fault = QStringLiteral("文件中没有可读的音视频数据");
        else if (clearlyShorter(walk.seconds, declared))
            fault = QStringLiteral("文件不完整：只读到 %1 秒，文件声明 %2 秒")
                        .arg(walk.seconds, 0, 'f', 1)
                        .arg(declared, 0, 'f', 1);
    }
    avformat_close_input(&ctx);
    if (!fault.isEmpty())
        BG_LOGE("source %s: %s", path.toUtf8().constData(), fault.toUtf8().constData());
    return fault;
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
