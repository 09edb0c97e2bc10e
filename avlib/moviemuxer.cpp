/*
 * Builds the output of a recording and feeds frames through the encoders into a chain of writers.
 * start copies the record's texts, then runs start_thread_running, on a new thread when asked.
 * That thread guesses the container, sets protocol options and the interrupt guard, adds further
 * writers, opens the encoders and the output, and writes the header. Only then does it publish
 * info_, clear busy_ and report status 0. The write methods drop frames while busy_ is set and
 * rescale stamps into each encoder's time base; stop ends a running start, drains the encoders,
 * stops the writers and frees the context, leaving busy_ set.
 */
#include "moviemuxer.h"

#include <cstring>
#include <vector>

#include "flav_seams.h"
#include "flavlog.h"
#include "snapshot.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

// The side-file hooks stand in for the container's header and packet writers. Up to
// libavformat 59 those are members of AVOutputFormat (below its public part); from 60 on they
// live in a private structure this library cannot reach, so a newer FFmpeg needs a new hook.
#if LIBAVFORMAT_VERSION_MAJOR != 59
#error "The side-file hooks need the output-format layout of libavformat 59"
#endif

// When set, every encoder looked up by id in add_stream goes through this hook; the QSV encoder is
// still looked up by name.
FL::EncoderLookup FL::g_encoderLookup = nullptr;

namespace {
// -1 until the first probe, then 0 or 1 for the rest of the process; read and written only under
// g_qsvMutex.
int g_qsv = -1;
std::mutex g_qsvMutex;

const AVCodec *findEncoder(AVCodecID id)
{
    return FL::g_encoderLookup ? FL::g_encoderLookup(id) : avcodec_find_encoder(id);
}

bool startsWith(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The wanted value when the list holds it or is absent, else the list's first entry.
template <typename T>
T selectFrom(const T *list, T wanted, T terminator)
{
    if (!list)
        return wanted;
    for (const T *p = list; *p != terminator; ++p)
        if (*p == wanted)
            return wanted;
    return list[0];
}

bool endsWithFlv(const char *s)
{
    // Case-insensitive, and names shorter than four characters never match.
    const size_t n = strlen(s);
    return n >= 4 && strcasecmp(s + n - 4, ".flv") == 0;
}

void setTextOption(void *obj, const char *name, const char *value, int flags)
{
    // An empty table entry means "the encoder's own default"; failures are ignored.
    if (obj && value && *value)
        av_opt_set(obj, name, value, flags);
}
} // namespace

MovieMuxer::~MovieMuxer()
{
    LOGT_F("~MovieMuxer", "~movie muxer ...");
    delete audio_;
    LOGT_F("~MovieMuxer", "delete audio OK");
    delete video_;
    LOGT_F("~MovieMuxer", "delete video OK");
    delete snapshot_;
    LOGT_F("~MovieMuxer", "delete moov OK");
    LOGT_F("~MovieMuxer", "~movie muxer OK");
    delete request_;
    // The further writers outlive the chain's stop and go here, from the last one back, so that
    // no writer ever passes a call to one already deleted; MovieBase deletes the main writer.
    std::vector<BaseWriter *> further;
    for (BaseWriter *w = writer_ ? writer_->next_ : nullptr; w; w = w->next_)
        further.push_back(w);
    for (auto it = further.rbegin(); it != further.rend(); ++it) {
        (*it)->prev_->next_ = nullptr;
        delete *it;
    }
}

MovieInfo MovieMuxer::info()
{
    // Copied under the lock because start_thread_running may publish info_ from the start thread.
    std::lock_guard<std::mutex> lock(infoMutex_);
    return info_;
}

bool MovieMuxer::isQsvEnable()
{
    std::lock_guard<std::mutex> lock(g_qsvMutex);
    if (g_qsv >= 0) {
        LOGE(">> qsv enable=%d", g_qsv);
        return g_qsv == 1;
    }
    int result = 0;
    const AVCodec *codec = avcodec_find_encoder_by_name("h264_qsv");
    if (!codec) {
        LOGE("--- 没有找到qsv编码器");
    } else {
        AVCodecContext *c = avcodec_alloc_context3(codec);
        if (!c) {
            LOGE("--- qsv信息错误");
        } else {
            c->codec_id = codec->id;
            c->width = 1920;
            c->height = 1080;
            c->time_base = AVRational{1, 25};
            c->framerate = AVRational{25, 1};
            c->sample_aspect_ratio = AVRational{1, 1};
            c->pix_fmt = selectFrom(codec->pix_fmts, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE);
            c->bit_rate = 800000;
            const int ret = avcodec_open2(c, codec, nullptr);
            if (ret < 0)
                LOGE("--- qsv: %s", flav_err_text(ret).c_str());
            else
                result = 1;
            avcodec_free_context(&c);
        }
    }
    g_qsv = result;
    LOGE("======== qsv enable = %d", g_qsv);
    return result == 1;
}

int MovieMuxer::start(const MovieInfo &info, WriterStatusCallback cb, void *user, bool async)
{
    LOGE("\\n\\n\\n");
    // busy_ stays set until the header is written, so the write methods drop every frame until
    // then.
    busy_ = true;
    request_ = new StartRequest;
    request_->info = info;
    MovieInfo &rec = request_->info;
    // Own copies of every text the record points to; at most seven further outputs.
    for (int i = 0; i < 8; ++i)
        rec.others[i] = nullptr;
    // The texts are kept in others_ and metadata_, so the record's pointers outlive the caller's
    // strings; each is cut at 512 bytes.
    for (int i = 0; i < 7 && info.others[i]; ++i) {
        others_[i].assign(info.others[i], strnlen(info.others[i], 512));
        rec.others[i] = &others_[i][0];
    }
    if (info.metadata) {
        metadata_.assign(info.metadata, strnlen(info.metadata, 512));
        rec.metadata = metadata_.c_str();
    }
    rec.output[sizeof rec.output - 1] = 0;
    rec.snapshot[sizeof rec.snapshot - 1] = 0;

    // The main output counts as a network output for RTSP or RTMP, a further output only for RTMP;
    // netInit_ lets stop undo the init.
    bool net = startsWith(rec.output, "rtsp://") || startsWith(rec.output, "rtmp://");
    for (int i = 0; i < 7 && rec.others[i]; ++i)
        net = net || startsWith(rec.others[i], "rtmp://");
    if (net) {
        avformat_network_init();
        netInit_ = true;
    }
    request_->muxer = this;
    request_->cb = cb;
    request_->user = user;
    if (async) {
        // If no thread can be created, the start runs on the caller's thread, so it still happens.
        if (pthread_create(&request_->thread, nullptr, &MovieMuxer::thread_running, request_) == 0)
            request_->hasThread = true;
        else
            thread_running(request_);
    } else {
        thread_running(request_);
    }
    return 0;
}

void *MovieMuxer::thread_running(void *arg)
{
    auto *req = static_cast<StartRequest *>(arg);
    // Set by stop; a start abandoned before its thread ran does nothing.
    if (req->exited) {
        LOGE_F("thread_running", "=^= running begin: already exited,  exit thread");
        return nullptr;
    }
    try {
        // start_thread_running adjusts the copy (fps, pixel format, sample rate, hw_enc), and
        // those values reach info_ only when the start completes.
        MovieInfo copy = req->info;
        req->muxer->start_thread_running(copy);
    } catch (const FLException &e) {
        LOGE_F("thread_running", " ---- catch error --- : %s", e.what());
        if (req->exited)
            LOGE_F("thread_running", "=#= catch exception: already exited, ignore ...");
        else if (e.code() == 20)
            LOGE_F("thread_running", "== catch exception: already exited, ignore ...");
        else if (req->cb)
            req->cb(e.code(), e.what(), req->user);
    } catch (...) {
        LOGE_F("thread_running", " ---- catch error --- : Unknow\\n");
    }
    return nullptr;
}

void MovieMuxer::create_other_writers(BaseWriter *main, char *const *others)
{
    LOGD("@@>>---------------- create other writers ---------");
    auto *prev = dynamic_cast<FL::FL_AVWriter *>(main);
    if (!prev)
        return;
    LOGD("@@------------------ create other writers ---------");
    for (int i = 0; i < 7 && others[i]; ++i) {
        fprintf(stderr, "other_url: %s\n", others[i]);
        auto *w = new FL::FL_AVWriter(prev->limit() + 6, prev->extra() + 3, others[i]);
        w->setNetworkTimeout(request_ ? request_->info.net_timeout : 0);
        w->prev_ = prev;
        prev->next_ = w;
        prev = w;
    }
    LOGD("@@------------------ create other writers -------OK");
}

void MovieMuxer::start_thread_running(MovieInfo &info)
{
    hasVideo_ = 0;
    hasAudio_ = 0;
    const bool rtmp = startsWith(info.output, "rtmp://");
    const bool rtsp = startsWith(info.output, "rtsp://");

    AVFormatContext *oc = allocOutputContext(info, rtmp, rtsp);
    if (!oc)
        return;
    // ctx_ is set before any step that may throw, so stop can free a context left half built.
    ctx_ = oc;
    // The order matters: encoders use the codec ids setUpProtocol puts in ofmt_, the header needs
    // opened encoders, and info_ takes the values the encoders adjusted before busy_ is cleared.
    setUpProtocol(oc, info, rtmp, rtsp);
    create_other_writers(writer_, info.others);
    openEncoders(oc, info);
    openOutput(oc, info, rtsp);
    {
        std::lock_guard<std::mutex> lock(infoMutex_);
        info_ = info;
    }
    writer_->start();
    busy_ = false;
    if (request_->cb)
        request_->cb(0, "start OK", request_->user);
}

AVFormatContext *MovieMuxer::allocOutputContext(const MovieInfo &info, bool rtmp, bool rtsp)
{
    // RTMP forces FLV and RTSP the RTSP muxer; other outputs are guessed from the name, falling
    // back to MP4.
    const AVOutputFormat *f = av_guess_format(rtmp ? "flv" : rtsp ? "rtsp" : nullptr, info.output, nullptr);
    if (!f)
        f = av_guess_format("mp4", nullptr, nullptr);
    if (!f)
        throw FLException(12, "@ av_guess_format(...) is NULL");
    // The format is copied so setUpProtocol can change its default codecs without touching
    // libavformat's own table.
    ofmt_ = *f;

    AVFormatContext *oc = nullptr;
    if (avformat_alloc_output_context2(&oc, &ofmt_, nullptr, info.output) < 0 && !oc)
        throw FLException(10, "@ alloc context failed ...");
    if (!oc) {
        LOGE_F("start_thread_running", "Could not deduce output format from file extension: using MPEG.");
        avformat_alloc_output_context2(&oc, nullptr, "mpeg", info.output);
        if (!oc) {
            if (request_->cb)
                request_->cb(10, "output context is NULL", request_->user);
            return nullptr;
        }
    }
    return oc;
}

void MovieMuxer::setUpProtocol(AVFormatContext *oc, const MovieInfo &info, bool rtmp, bool rtsp)
{
    guard_.network = rtmp || rtsp;
    // net_timeout is in seconds and the guard works in microseconds: 5 gives 5 000 000; 0 or local
    // outputs get no deadline.
    guard_.timeoutUsec = guard_.network && info.net_timeout > 0 ? int64_t(info.net_timeout) * 1000000 : 0;
    oc->interrupt_callback = guard_.callback();
    if (auto *fw = dynamic_cast<FL::FL_AVWriter *>(writer_))
        fw->setGuard(&guard_);

    // RTMP takes H.264 with AAC and RTSP H.264 with Opus over TCP, with at most one second between
    // the streams' interleaved packets.
    if (rtmp) {
        ofmt_.video_codec = AV_CODEC_ID_H264;
        ofmt_.audio_codec = AV_CODEC_ID_AAC;
    } else if (rtsp) {
        ofmt_.video_codec = AV_CODEC_ID_H264;
        ofmt_.audio_codec = AV_CODEC_ID_OPUS;
        av_opt_set(oc->priv_data, "rtsp_transport", "tcp", 0);
        oc->max_interleave_delta = 1000000;
    }
    if ((rtmp || rtsp) && info.net_timeout > 0)
        av_opt_set_int(oc->priv_data, "stimeout", int64_t(info.net_timeout) * 1000000, 0);
    // These come last, so no_audio and no_video win over any protocol default.
    if (info.no_audio)
        ofmt_.audio_codec = AV_CODEC_ID_NONE;
    if (info.no_video)
        ofmt_.video_codec = AV_CODEC_ID_NONE;
}

void MovieMuxer::openEncoders(AVFormatContext *oc, MovieInfo &info)
{
    // Both streams are added before either encoder opens, so each encoder sees the full stream
    // list of the context.
    if (!info.no_video && ofmt_.video_codec != AV_CODEC_ID_NONE) {
        video_ = new VideoEnc(writer_);
        add_stream(vslot_, oc, &videoCodec_, ofmt_.video_codec, info);
        hasVideo_ = 1;
    }
    if (!info.no_audio && ofmt_.audio_codec != AV_CODEC_ID_NONE) {
        audio_ = new AudioEnc(writer_);
        add_stream(aslot_, oc, &audioCodec_, ofmt_.audio_codec, info);
        hasAudio_ = 1;
    }
    if (hasVideo_) {
        try {
            video_->open(oc, videoCodec_, vslot_, info);
        } catch (const FLException &e) {
            // A failed hardware open clears hw_enc in info and becomes code 21.
            if (info.hw_enc) {
                info.hw_enc = false;
                throw FLException(21, e.what());
            }
        }
    }
    if (hasAudio_)
        audio_->open(oc, audioCodec_, aslot_, info);
}

void MovieMuxer::openOutput(AVFormatContext *oc, const MovieInfo &info, bool rtsp)
{
    av_dump_format(oc, 0, info.output, 1);
    // Formats flagged AVFMT_NOFILE open nothing here; the open runs inside an IoGuard::Call on
    // guard_, so stop's abort can reach it.
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        IoGuard::Call call(&guard_);
        const int ret = avio_open2(&oc->pb, info.output, AVIO_FLAG_WRITE, &oc->interrupt_callback, nullptr);
        if (ret < 0) {
            LOGE_F("start_thread_running", "Could not open '%s': %s", info.output, flav_err_text(ret).c_str());
            throw FLException(11, "Could not open url");
        }
    }
    // A snapshot is never made for RTSP, and a snapshot that cannot start is only logged.
    if (!rtsp && info.snapshot[0]) {
        snapshot_ = new Snapshot;
        if (snapshot_->open(info.snapshot) && snapshot_->attach(oc))
            LOGE_F("start_thread_running", "启动快照: %s", info.snapshot);
        else
            LOGE_F("start_thread_running", "启动快照失败: %s", info.snapshot);
    }
    // The header goes through the writer with the metadata text; a failure ends the start with
    // code 21.
    const int ret = writer_->writeHeader(oc, info.metadata);
    if (ret < 0) {
        LOGE_F("start_thread_running", "Error occurred when opening output file: %s", flav_err_text(ret).c_str());
        throw FLException(21, "error occurred when write header");
    }
}

namespace {

// The video bit rate of the rate-control mode; B is the wanted rate in bit/s.
void setVideoRateControl(AVCodecContext *c, int64_t B, const MovieInfo &info)
{
    // CBR buffers one second of B, three quarters full at first (2 000 000 gives 1 500 000); crf
    // and qp are passed on only within 1 to 51.
    switch (info.rc) {
    case FLAV_RC_ABR:
        fprintf(stderr, "ABR\n");
        c->bit_rate = B;
        break;
    case FLAV_RC_CBR:
        fprintf(stderr, "CBR\n");
        c->bit_rate = c->rc_min_rate = c->rc_max_rate = B;
        c->bit_rate_tolerance = int(B);
        c->rc_buffer_size = int(B);
        c->rc_initial_buffer_occupancy = int(B * 3 / 4);
        if (info.crf >= 1 && info.crf <= 51) {
            fprintf(stderr, "CBR,  crf=%d\n", info.crf);
            av_opt_set(c, "crf", std::to_string(info.crf).c_str(), AV_OPT_SEARCH_CHILDREN);
        }
        break;
    case FLAV_RC_CQP:
        fprintf(stderr, "CQP\n");
        c->bit_rate = B;
        if (info.qp >= 1 && info.qp <= 51) {
            fprintf(stderr, "CQP,  qp=%d\n", info.qp);
            av_opt_set(c, "qp", std::to_string(info.qp).c_str(), AV_OPT_SEARCH_CHILDREN);
        }
        break;
    default: {
        fprintf(stderr, "VBR\n");
        // VBR example: B 2 000 000 gives kb 2000, min 1 800 000, max 2 010 000; B 100 000 gives a
        // minimum of 10 000.
        const int64_t kb = B / 1000;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->rc_min_rate = std::max<int64_t>(kb - 200, 10) * 1000;
        c->rc_max_rate = kb * 1000 + 10000;
        c->bit_rate = kb * 1000;
        break;
    }
    }
}

// Size, colour, frame rate and pixel format of a video encoder; info takes the frame rate and
// pixel format the encoder can do instead of those asked for.
void configureVideoEncoder(AVCodecContext *c, const AVCodec *k, AVCodecID id, bool hw, AVStream *st, MovieInfo &info)
{
    c->codec_id = id;
    int64_t B = int64_t(info.v_bitrate) * 1000;
    // A bit rate of 0 is derived for hardware or non-H.264 encoders: 1280×720 at 25 fps gives
    // 1280×720×25×32×0.003 = 2 211 840; software H.264 keeps 0.
    if (B == 0) {
        if (hw || id != AV_CODEC_ID_H264)
            B = int64_t(double(info.width) * info.height * info.fps * 32 * 0.003);
        fprintf(stderr, "[auto] v_bitrate=%d\n", int(B));
    }
    setVideoRateControl(c, B, info);
    c->width = info.width;
    c->height = info.height;
    // A color_space of 2 or color_range of 0 leaves the context's own value.
    if (info.color_space != 2)
        c->colorspace = AVColorSpace(info.color_space);
    if (info.color_range != 0)
        c->color_range = AVColorRange(info.color_range);
    AVRational rate{info.fps, 1};
    // The rate snaps to the nearest one the encoder lists, and info.fps takes only its numerator.
    if (k->supported_framerates) {
        rate = k->supported_framerates[av_find_nearest_q_idx(rate, k->supported_framerates)];
        if (rate.num != info.fps) {
            LOGE_F("add_stream", "-->reset fps: %d --> %d", info.fps, rate.num);
            info.fps = rate.num;
        }
    }
    c->framerate = rate;
    // Video stamps count frames: write_video_frame rescales into this 1/fps base.
    st->time_base = c->time_base = AVRational{1, info.fps};
    c->gop_size = info.gop;
    // Hardware encoding always asks for NV12.
    const AVPixelFormat wanted = hw ? AV_PIX_FMT_NV12 : AVPixelFormat(info.pix_fmt);
    c->pix_fmt = selectFrom(k->pix_fmts, wanted, AV_PIX_FMT_NONE);
    if (c->pix_fmt != info.pix_fmt) {
        const char *oldName = av_get_pix_fmt_name(AVPixelFormat(info.pix_fmt));
        const char *newName = av_get_pix_fmt_name(c->pix_fmt);
        LOGE_F("add_stream", "-->reset pix_fmt_dst: %s --> %s", oldName ? oldName : "none", newName ? newName : "none");
        info.pix_fmt = c->pix_fmt;
    }
    c->max_b_frames = id == AV_CODEC_ID_MPEG2VIDEO ? 2 : 0;
    if (id == AV_CODEC_ID_MPEG1VIDEO)
        c->mb_decision = 2;
}

// Sample format, rate and channel layout of an audio encoder (stereo when it can); info takes
// the sample rate the encoder can do.
void configureAudioEncoder(AVCodecContext *c, const AVCodec *k, AVStream *st, MovieInfo &info)
{
    c->sample_fmt = selectFrom(k->sample_fmts, AVSampleFormat(info.sample_fmt), AV_SAMPLE_FMT_NONE);
    c->bit_rate = int64_t(info.a_bitrate) * 1000;
    int rate = selectFrom(k->supported_samplerates, info.sample_rate, 0);
    // FLV outputs take the encoder's first listed rate, whatever rate was asked for.
    if (k->supported_samplerates && endsWithFlv(info.output))
        rate = k->supported_samplerates[0];
    if (rate != info.sample_rate) {
        LOGE_F("add_stream", "-->reset sample_rate_dst: %d --> %d", info.sample_rate, rate);
        info.sample_rate = rate;
    }
    c->sample_rate = rate;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const AVChannelLayout *layout = &stereo;
    if (k->ch_layouts) {
        bool found = false;
        for (const AVChannelLayout *p = k->ch_layouts; p->nb_channels; ++p)
            if (!av_channel_layout_compare(p, &stereo))
                found = true;
        if (!found)
            layout = &k->ch_layouts[0];
    }
    av_channel_layout_copy(&c->ch_layout, layout);
    fprintf(stderr, "layout = %lld\n", (long long)c->ch_layout.u.mask);
    // A zero rate is kept out of the time base's denominator.
    st->time_base = c->time_base = AVRational{1, c->sample_rate > 0 ? c->sample_rate : 1};
}

} // namespace

void MovieMuxer::add_stream(StreamSlot &slot, AVFormatContext *oc, const AVCodec **codec, AVCodecID id, MovieInfo &info)
{
    bool hw = false;
    // Hardware H.264 needs the QSV probe to pass; otherwise hw_enc is cleared and the lookup by id
    // follows.
    if (id == AV_CODEC_ID_H264 && info.hw_enc) {
        if (isQsvEnable()) {
            *codec = avcodec_find_encoder_by_name("h264_qsv");
            hw = *codec != nullptr;
        } else {
            info.hw_enc = false;
        }
    }
    // The lookup runs only while *codec is null, so a codec already held in videoCodec_ or
    // audioCodec_ is used again.
    if (!*codec)
        *codec = findEncoder(id);
    if (!*codec) {
        LOGE("Could not find encoder for '%s'", avcodec_get_name(id));
        throw FLException(21, std::string("Could not find encoder for '") + avcodec_get_name(id) + "'");
    }
    slot.st = avformat_new_stream(oc, nullptr);
    if (!slot.st) {
        LOGE("Could not allocate stream");
        throw FLException(21, "Could not allocate stream");
    }
    // The stream id is its index among the context's streams.
    slot.st->id = int(oc->nb_streams) - 1;
    slot.enc = avcodec_alloc_context3(*codec);
    if (!slot.enc) {
        LOGE("Could not allocate stream");
        throw FLException(21, "Could not allocate stream");
    }
    AVCodecContext *c = slot.enc;
    const AVCodec *k = *codec;

    if (k->type == AVMEDIA_TYPE_VIDEO)
        configureVideoEncoder(c, k, id, hw, slot.st, info);
    else if (k->type == AVMEDIA_TYPE_AUDIO)
        configureAudioEncoder(c, k, slot.st, info);
    // Containers flagged AVFMT_GLOBALHEADER get the codec headers once in the stream setup.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    setTextOption(c->priv_data, "preset", preset_to_str(info.preset), 0);
    setTextOption(c->priv_data, "profile", profile_to_str(info.profile), 0);
    setTextOption(c->priv_data, "tune", tune_to_str(info.tune), 0);
}

int MovieMuxer::write_video_frame(AVFrame *frame, const AVRational *tb)
{
    // Returns 0 without encoding while busy_, before the encoder opens, or for a stamp not after
    // the last one; a null frame goes straight to the encoder.
    if (busy_ || !video_ || !vslot_.opened)
        return 0;
    // Example at 25 fps with tb 1/1 000 000: 2 000 000 gives 50, and a next frame at 2 010 000
    // also gives 50 and is dropped.
    if (frame && tb)
        frame->pts = av_rescale_q(frame->pts, *tb, vslot_.enc->time_base);
    if (frame) {
        if (frame->pts <= lastVideoPts_) {
            LOGD("@@@ V pts: %lld  (frame->pts <= g_last_v_pts %lld)", (long long)frame->pts, (long long)lastVideoPts_);
            return 0;
        }
        lastVideoPts_ = frame->pts;
    }
    return video_->write_video_frame(ctx_, vslot_, frame);
}

int MovieMuxer::write_audio_frame(AVFrame *frame, const AVRational *tb)
{
    if (busy_ || !audio_ || !aslot_.opened)
        return 0;
    if (frame && tb)
        frame->pts = av_rescale_q(frame->pts, *tb, aslot_.enc->time_base);
    // Audio has no ordering check; the last stamp feeds lastUsecPts.
    if (frame)
        lastAudioPts_ = frame->pts;
    return audio_->write_audio_frame(ctx_, aslot_, frame);
}

bool MovieMuxer::addVideoFilter(FilterBase *filter)
{
    if (!video_)
        return false;
    // The old video filter is deleted unless the same one is set again.
    if (video_->filter_ != filter)
        delete video_->filter_;
    video_->filter_ = filter;
    return true;
}

bool MovieMuxer::addAudioFilter(FilterBase *filter)
{
    // Returns false before the audio encoder exists.
    if (!audio_)
        return false;
    audio_->filter_ = filter;
    return true;
}

AVFrame *MovieMuxer::testVideoFrame()
{
    return video_ && vslot_.opened ? video_->testFrame(vslot_) : nullptr;
}
AVFrame *MovieMuxer::testAudioFrame()
{
    return audio_ && aslot_.opened ? audio_->testFrame(aslot_) : nullptr;
}

void MovieMuxer::closeStreams()
{
    // Frees both slots whether open or not; the free functions null their pointers, so a second
    // call finds nothing to free.
    for (StreamSlot *s : {&vslot_, &aslot_}) {
        const bool wasOpen = s->opened;
        avcodec_free_context(&s->enc);
        av_frame_free(&s->frame);
        av_frame_free(&s->tmp_frame);
        s->opened = false;
        if (wasOpen)
            LOGT_F("stop", s == &vslot_ ? "--- close video OK." : "--- close audio OK.");
    }
}

bool MovieMuxer::stop()
{
    LOGT("begin ...");
    // Read before the join: true means the start had not finished when stop began.
    const bool starting = busy_;
    if (request_) {
        // Marks the start as abandoned, so thread_running reports none of its failures.
        request_->exited = true;
        if (request_->hasThread) {
            if (busy_) {
                // Every blocking call of the abandoned start fails from now on, and the start
                // thread ends before this stop touches the context.
                guard_.abortNow = true;
                FL::FL_AVWriter::forEachGuard(writer_, [](IoGuard &g) { g.abortNow = true; });
            }
            pthread_join(request_->thread, nullptr);
            request_->hasThread = false;
            // The abort flags are cleared after the join, so the drain and header trailer below
            // can still do I/O.
            guard_.abortNow = false;
            FL::FL_AVWriter::forEachGuard(writer_, [](IoGuard &g) { g.abortNow = false; });
        }
    }
    // Nothing was built, as the start failed before allocating a context or never ran.
    if (!ctx_)
        return true;
    AVFormatContext *oc = ctx_;
    if (starting)
        LOGT("end begin... ======  maybe start rtmp thread blocking ..");
    // busy_ stays set from here on, so no new frame reaches the encoders or the freed context.
    busy_ = true;
    // Live outputs that stall get a deadline from here on, so that the flush below and the
    // drain of the queues always end.
    FL::FL_AVWriter::forEachGuard(writer_, [](IoGuard &g) { g.startDrainDeadline(); });
    // Each encoder is fed null frames until its write returns nonzero, audio first, before the
    // writers stop.
    if (audio_ && aslot_.opened)
        while (audio_->write_audio_frame(oc, aslot_, nullptr) == 0) {}
    if (video_ && vslot_.opened)
        while (video_->write_video_frame(oc, vslot_, nullptr) == 0) {}
    LOGT("before write stop ...");
    writer_->stop();
    LOGT("write stop ok");
    closeStreams();
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        avio_closep(&oc->pb);
        LOGT("--- close io OK.");
    }
    // Undoes the network init made in start.
    if (netInit_) {
        LOGT("--- has rtmp .");
        avformat_network_deinit();
        netInit_ = false;
    }
    avformat_free_context(oc);
    ctx_ = nullptr;
    writer_->ctx_ = nullptr;
    LOGT("--- free ctx OK.");
    LOGT("ok");
    return true;
}
