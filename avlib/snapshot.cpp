/*
 * Records where each packet of an FFmpeg output landed, in a side text file. open() creates the
 * file; attach() then swaps the output format's header and packet writers for static hooks, which
 * find the Snapshot through the context's opaque pointer and call the saved writers. The header
 * hook writes a version line and one JSON object per stream. The packet hook notes each packet's
 * byte position and timing, and writes the previous packet's record, because that packet's byte
 * length is only known when the next one starts.
 */
#include "snapshot.h"

#include <cinttypes>
#include <cstring>

#include "flavlog.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/base64.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace {
const size_t kLineSize = 1024;
// A line is written once the pending text passes this length.
const size_t kLineFlush = 960;
const int kVersion = 2;

// Returns an empty string for null data or a non-positive size; otherwise it encodes with
// libavutil.
std::string base64(const uint8_t *data, int size)
{
    if (!data || size <= 0)
        return std::string();
    std::string out(AV_BASE64_SIZE(size), '\0');
    av_base64_encode(&out[0], int(out.size()), data, size);
    // AV_BASE64_SIZE counts the terminating zero, so the string is cut back to the encoded text.
    out.resize(strlen(out.c_str()));
    return out;
}
} // namespace

const char *const Snapshot::kTag = "kxav-stream-index";

JsonNode &JsonNode::add(const char *key, long long value)
{
    entries_.push_back(std::string("\"") + key + "\":" + std::to_string(value));
    return *this;
}

JsonNode &JsonNode::add(const char *key, const std::string &text)
{
    entries_.push_back(std::string("\"") + key + "\":\"" + text + "\"");
    return *this;
}

std::string JsonNode::list() const
{
    std::string out;
    // Entries are joined with commas in the order they were added.
    for (size_t i = 0; i < entries_.size(); ++i)
        out += (i ? "," : "") + entries_[i];
    return out;
}

Snapshot::Snapshot() : line_(new char[kLineSize])
{
    line_[0] = 0;
}

Snapshot::~Snapshot()
{
    if (file_) {
        // The last pending records are written without a closing newline.
        writePending(false);
        fclose(file_);
        file_ = nullptr;
    }
    delete[] line_;
}

bool Snapshot::open(const char *path)
{
    // A second open on the same object is refused, and the first file is kept.
    if (file_) {
        fprintf(stderr, "already opened !\n");
        return false;
    }
    // Paths are UTF-8 and the C runtime takes them as they are here, non-ASCII folders included.
    file_ = fopen(path, "wt");
    return file_ != nullptr;
}

bool Snapshot::attach(AVFormatContext *ctx)
{
    if (!file_) {
        fprintf(stderr, "---> moov: fp is nullptr!\n");
        return false;
    }
    // The static hooks reach this object through opaque, so attach must run before the header is
    // written.
    ctx->opaque = this;
    // The format description is the muxer's private copy, so only this output is affected.
    auto *fmt = const_cast<AVOutputFormat *>(ctx->oformat);
    ownPacket_ = fmt->write_packet;
    ownHeader_ = fmt->write_header;
    fmt->write_packet = &Snapshot::packetHook;
    fmt->write_header = &Snapshot::headerHook;
    return true;
}

int Snapshot::headerHook(AVFormatContext *ctx)
{
    return static_cast<Snapshot *>(ctx->opaque)->onHeader(ctx);
}

int Snapshot::packetHook(AVFormatContext *ctx, AVPacket *pkt)
{
    return static_cast<Snapshot *>(ctx->opaque)->onPacket(ctx, pkt);
}

int Snapshot::onHeader(AVFormatContext *ctx)
{
    // A format with no header writer counts as success; the index lines follow only when the real
    // header succeeded.
    const int ret = ownHeader_ ? ownHeader_(ctx) : 0;
    if (ret < 0)
        return ret;
    fprintf(file_, "## version=%d, %s\n", kVersion, kTag);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        const AVCodecParameters *par = st->codecpar;
        const bool audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
        const char *fmt = audio ? av_get_sample_fmt_name(AVSampleFormat(par->format))
                                : av_get_pix_fmt_name(AVPixelFormat(par->format));
        JsonNode node;
        node.add("type", std::string(audio ? "audio" : "video"))
            .add("index", st->index)
            .add("codec", std::string(avcodec_get_name(par->codec_id)))
            .add("format", std::string(fmt ? fmt : ""));
        if (audio) {
            node.add("channels", par->ch_layout.nb_channels)
                .add("frame_size", par->frame_size)
                .add("sample_rate", par->sample_rate);
            // The audio stream's index later decides which timing pair each packet uses.
            audioIndex_ = st->index;
        } else {
            node.add("h", par->height).add("w", par->width);
            videoIndex_ = st->index;
        }
        node.add("tb.num", st->time_base.num)
            .add("tb.den", st->time_base.den)
            .add("kx", base64(par->extradata, par->extradata_size));
        fprintf(file_, "%s\n", node.object().c_str());
        fflush(file_);
    }
    return ret;
}

void Snapshot::writePending(bool lineEnd)
{
    if (line_[0]) {
        fputs(line_, file_);
        if (lineEnd)
            fputc('\n', file_);
        fflush(file_);
    }
    line_[0] = 0;
}

void Snapshot::appendRecord(int64_t position)
{
    char rec[256];
    size_t n = 0;
    // snprintf returns the length it wrote, so n always points at the end of the record.
    auto field = [&](bool present, const char *fmt, long long v) {
        if (present)
            n += snprintf(rec + n, sizeof rec - n, fmt, v);
    };
    field(prevIndex_ != 0, "%lld", prevIndex_);
    rec[n++] = ',';
    // The absolute start position is written only in the first record; later records give only the
    // byte advance.
    field(count_ == 1 && prevPos_ != 0, "%lld", prevPos_);
    rec[n++] = ',';
    // The bytes the output advanced between the previous packet's start and this one's.
    field(position - prevPos_ != 0, "%lld", position - prevPos_);
    rec[n++] = ',';
    field(prevPtsDelta_ != 0, "%lld", prevPtsDelta_);
    rec[n++] = ',';
    // An empty field reads as 0, an empty dts delta as the pts delta and an empty audio duration
    // as the frame size: a 0 that one of the latter two would misread is written out.
    field(prevDtsDelta_ != prevPtsDelta_, "%lld", prevDtsDelta_);
    rec[n++] = ',';
    // For example, video at byte 48, next packet at 1048, index 0, pts and dts delta 40, duration
    // 40, key: the record is ",48,1000,40,,40,1;".
    const bool durationImplied = prevAudio_ ? prevDuration_ == prevFrameSize_ : prevDuration_ == 0;
    field(!durationImplied, "%lld", prevDuration_);
    rec[n++] = ',';
    field(prevKey_ != 0, "%lld", 1);
    rec[n++] = ';';
    rec[n] = 0;
    size_t pending = strlen(line_);
    // The +1 leaves room for the terminator, so a record that would not fit ends the pending line
    // first.
    if (pending + n + 1 > kLineSize) {
        writePending(true);
        pending = 0;
    }
    memcpy(line_ + pending, rec, n + 1);
    // Pending text past kLineFlush is written out as a whole line.
    if (pending + n > kLineFlush)
        writePending(true);
}

int Snapshot::onPacket(AVFormatContext *ctx, AVPacket *pkt)
{
    // Calls without an output or without a packet go straight to the real writer and are not
    // counted.
    if (!ctx->pb || !pkt)
        return ownPacket_(ctx, pkt);
    // Taken before the real writer runs, so it is where this packet begins.
    const int64_t position = avio_tell(ctx->pb);
    const bool audio = pkt->stream_index == audioIndex_;
    if (count_ > 0 && file_)
        appendRecord(position);
    ++count_;
    prevIndex_ = pkt->stream_index;
    prevKey_ = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    prevPos_ = position;
    prevDuration_ = pkt->duration;
    prevAudio_ = audio;
    prevFrameSize_ =
        pkt->stream_index < int(ctx->nb_streams) ? ctx->streams[pkt->stream_index]->codecpar->frame_size : 0;
    // Audio and video keep separate last timestamps; both start at 0, so a stream's first delta
    // equals its pts.
    int64_t &lastPts = audio ? lastAudioPts_ : lastVideoPts_;
    int64_t &lastDts = audio ? lastAudioDts_ : lastVideoDts_;
    prevPtsDelta_ = pkt->pts - lastPts;
    prevDtsDelta_ = pkt->dts - lastDts;
    lastPts = pkt->pts;
    lastDts = pkt->dts;
    return ownPacket_(ctx, pkt);
}
