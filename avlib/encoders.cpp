/*
 * Encodes audio and video frames into packets for the writer and generates synthetic test frames
 * for both streams. Each encoder's open sets up the codec through openCodec, allocates the slot's
 * frames and copies the codec parameters to the stream. The write functions then pass a frame, or
 * null to flush, through sendAndWrite, which drains the encoder's pending packets into writer_.
 * Video frames whose format or size differ from the encoder's are first converted into slot.frame.
 * The test sources share file-level counters whose loop period grows by ten seconds whenever a
 * source's stamp passes it.
 */
#include "encoders.h"

#include <atomic>
#include <cinttypes>
#include <cmath>

#include "flavlog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
}

namespace {
// Both test sources loop every ten seconds; the period grows as a source passes it.
std::atomic<int> g_toneDuration{10};
std::atomic<int> g_pictureDuration{10};
// Frame number within the current picture loop; it drives the moving pattern and is zeroed when
// the period is passed.
std::atomic<int> g_pictureCounter{0};

} // namespace

int EncBase::sendAndWrite(StreamSlot &slot, AVFrame *frame, bool audio, FilterBase *packetFilter)
{
    const char *func = audio ? "write_audio_frame" : "write_video_frame";
    // An encode error ends this call with -2, so that the host learns its input was not taken
    // (the recording goes on with the next one); a flush that fails is over.
    auto encodeError = [&](int code) {
        if (audio) {
            LOGE_F(func, "Error encoding audio frame: %s", flav_err_text(code).c_str());
            return -2;
        }
        LOGE_F(func, "Error encoding video frame: %s\\n", flav_err_text(code).c_str());
        // A failed video flush returns 1, the same value a successful flush returns, so the caller
        // sees the flush as finished either way.
        return frame ? -2 : 1;
    };
    AVCodecContext *c = slot.enc;
    int ret = avcodec_send_frame(c, frame);
    // On a flush, AVERROR_EOF means the encoder was already flushed; the drain then gets EOF at
    // once, so a repeated flush still returns 1.
    if (ret < 0 && !(frame == nullptr && ret == AVERROR_EOF))
        return encodeError(ret);
    AVPacket *pkt = av_packet_alloc();
    // Stays 0 for a frame and 1 for a flush unless an encode or write error changes it.
    int result = frame ? 0 : 1;
    for (;;) {
        ret = avcodec_receive_packet(c, pkt);
        // EAGAIN means the encoder wants more input and EOF that a flush is complete; neither
        // counts as an error.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            result = encodeError(ret);
            break;
        }
        if (packetFilter)
            packetFilter->filter(pkt);
        pkt->stream_index = slot.st->index;
        // The video time base is one frame; containers that size the last sample from its
        // duration (MP4) would otherwise lose the last picture.
        if (!audio && pkt->duration == 0)
            pkt->duration = 1;
        const int w = writer_->write_packet(&c->time_base, pkt, audio);
        // Unreferencing after each write lets the same packet be reused for the next receive.
        av_packet_unref(pkt);
        if (w < 0) {
            LOGE_F(func, audio ? "Error while writing audio frame: %s" : "Error while writing video frame: %s\\n",
                   flav_err_text(w).c_str());
            // During a flush a write error does not stop the drain, so later packets still reach
            // the writer, but the flush reports -1.
            result = -1;
            if (frame)
                break;
        }
    }
    av_packet_free(&pkt);
    return result;
}

void EncBase::openCodec(StreamSlot &slot, const AVCodec *codec, const MovieInfo &info, const char *kind)
{
    info_ = info;
    // No extra options are passed, so every setting must already be on slot.enc; info_ is stored
    // first because the video test source reads it.
    const int ret = avcodec_open2(slot.enc, codec, nullptr);
    if (ret < 0) {
        const std::string text = std::string("Could not open ") + kind + " codec: " + flav_err_text(ret);
        fprintf(stderr, "%s\n", text.c_str());
        throw FLException(21, text);
    }
    // Set only after a successful open; a throw above leaves it false.
    slot.opened = true;
}

// ---------------------------------------------------------------- audio

void AudioEnc::resetTone(int sampleRate)
{
    // A tone that starts at 110 Hz and rises by 110 Hz per second.
    phase_ = 0;
    // inc_ is the per-sample phase step for 110 Hz, and inc2_ is added to it each sample so the
    // pitch climbs 110 Hz per second; at 44100 Hz inc_ starts near 0.0157 radians.
    inc_ = float(2 * M_PI * 110.0 / sampleRate);
    inc2_ = float(2 * M_PI * 110.0 / sampleRate / sampleRate);
}

void AudioEnc::open(AVFormatContext *oc, const AVCodec *codec, StreamSlot &slot, const MovieInfo &info)
{
    openCodec(slot, codec, info, "audio");
    AVCodecContext *c = slot.enc;
    resetTone(c->sample_rate);
    // Variable-frame-size encoders get 10000 samples per frame; all others take exactly
    // frame_size.
    const int n = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 10000 : c->frame_size;

    slot.frame = av_frame_alloc();
    slot.tmp_frame = av_frame_alloc();
    if (!slot.frame || !slot.tmp_frame) {
        fprintf(stderr, "Error allocating an audio frame\n");
        throw FLException(21, "Error allocating an audio frame");
    }
    slot.frame->format = c->sample_fmt;
    av_channel_layout_copy(&slot.frame->ch_layout, &c->ch_layout);
    slot.frame->sample_rate = c->sample_rate;
    slot.frame->nb_samples = n;
    AVFrame *src = slot.tmp_frame;
    src->format = info.sample_fmt;
    av_channel_layout_default(&src->ch_layout, info.channels);
    src->sample_rate = info.src_sample_rate;
    // The source frame covers the encoder frame's duration at the source rate, rounded up; e.g.
    // 1024 samples at 48000 Hz from a 44100 Hz source gives ceil(1024*44100/48000) = 941.
    src->nb_samples = int(av_rescale_rnd(n, info.src_sample_rate, c->sample_rate, AV_ROUND_UP));
    // A non-positive n throws before any buffer is allocated; the channel and source-count checks
    // run after the encoder frame's buffer.
    if (n <= 0 || av_frame_get_buffer(slot.frame, 0) < 0 || info.channels < 1 || src->nb_samples <= 0
        || av_frame_get_buffer(src, 0) < 0) {
        fprintf(stderr, "Error allocating an audio buffer\n");
        throw FLException(21, "Error allocating an audio buffer");
    }
    avcodec_parameters_from_context(slot.st->codecpar, c);
}

int AudioEnc::write_audio_frame(AVFormatContext *, StreamSlot &slot, AVFrame *frame)
{
    if (!frame)
        LOGE("NULL ------------> flush audio encoder");
    return sendAndWrite(slot, frame, true, filter_);
}

AVFrame *AudioEnc::testFrame(StreamSlot &slot)
{
    AVCodecContext *c = slot.enc;
    AVFrame *f = slot.tmp_frame;
    if (!c || !f || av_frame_make_writable(f) < 0)
        return nullptr;
    // Once the next stamp reaches the current period in seconds, the period grows by ten and the
    // tone restarts at 110 Hz.
    if (av_compare_ts(slot.next_pts, c->time_base, g_toneDuration.load(), AVRational{1, 1}) >= 0) {
        g_toneDuration += 10;
        resetTone(c->sample_rate);
    }
    // One value per channel of the source frame, in the source frame's own sample format.
    const auto fmt = AVSampleFormat(f->format);
    const int channels = f->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt);
    for (int j = 0; j < f->nb_samples; ++j) {
        // One value per sampling instant, with amplitude 10000 on the 16-bit scale, written to
        // every channel.
        const int16_t v = int16_t(std::sin(phase_) * 10000);
        for (int ch = 0; ch < channels; ++ch) {
            // Planar formats index each channel's own plane by sample; packed formats interleave
            // the channels in plane 0.
            const int idx = planar ? j : j * channels + ch;
            uint8_t *plane = f->extended_data[planar ? ch : 0];
            // Each format rescales the same 16-bit value to its own range; e.g. 10000 becomes
            // (10000>>8)+128 = 167 in U8 and about 0.305 in float.
            switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_U8:
                plane[idx] = uint8_t((v >> 8) + 128);
                break;
            case AV_SAMPLE_FMT_S16:
                reinterpret_cast<int16_t *>(plane)[idx] = v;
                break;
            case AV_SAMPLE_FMT_S32:
                reinterpret_cast<int32_t *>(plane)[idx] = int32_t(v) * 65536;
                break;
            case AV_SAMPLE_FMT_S64:
                reinterpret_cast<int64_t *>(plane)[idx] = int64_t(v) << 48;
                break;
            case AV_SAMPLE_FMT_FLT:
                reinterpret_cast<float *>(plane)[idx] = v / 32768.0f;
                break;
            case AV_SAMPLE_FMT_DBL:
                reinterpret_cast<double *>(plane)[idx] = v / 32768.0;
                break;
            default:
                break;
            }
        }
        phase_ += inc_;
        inc_ += inc2_;
    }
    f->pts = slot.next_pts;
    // Audio stamps advance by the sample count, so next_pts counts the samples this source has
    // produced.
    slot.next_pts += f->nb_samples;
    return f;
}

// ---------------------------------------------------------------- video

VideoEnc::~VideoEnc()
{
    // Unlike the audio encoder, this one owns filter_; sws_freeContext and av_frame_free accept
    // null, so members never used are fine here.
    delete filter_;
    sws_freeContext(sws_);
    sws_freeContext(testSws_);
    av_frame_free(&testYuv_);
}

void VideoEnc::open(AVFormatContext *oc, const AVCodec *codec, StreamSlot &slot, const MovieInfo &info)
{
    openCodec(slot, codec, info, "video");
    AVCodecContext *c = slot.enc;
    slot.frame = av_frame_alloc();
    if (!slot.frame) {
        fprintf(stderr, "Could not allocate video frame\n");
        throw FLException(21, "Could not allocate video frame");
    }
    slot.frame->format = c->pix_fmt;
    slot.frame->width = c->width;
    slot.frame->height = c->height;
    if (av_frame_get_buffer(slot.frame, 0) < 0)
        fprintf(stderr, "Could not allocate frame data.\n");
    avcodec_parameters_from_context(slot.st->codecpar, c);
}

int VideoEnc::write_video_frame(AVFormatContext *, StreamSlot &slot, AVFrame *frame)
{
    AVCodecContext *c = slot.enc;
    if (frame) {
        if (filter_)
            frame = filter_->filter(frame);
        // Conversion runs only for a frame that is not slot.frame itself and differs from the
        // encoder in format or size; a matching frame is sent unchanged.
        if (frame && frame != slot.frame
            && (frame->format != c->pix_fmt || frame->width != c->width || frame->height != c->height)) {
            // Each frame brings its own geometry: the cached context is remade when it changes.
            sws_ = sws_getCachedContext(sws_, frame->width, frame->height, AVPixelFormat(frame->format), c->width,
                                        c->height, c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!sws_) {
                fprintf(stderr, "Could not initialize the conversion context\n");
                throw FLException(21, "Could not initialize the conversion context");
            }
            // The encoder may still hold slot.frame from the previous send, so it is made writable
            // before scaling into it.
            if (av_frame_make_writable(slot.frame) < 0)
                return -2;
            if (sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, slot.frame->data, slot.frame->linesize)
                <= 0)
                return -2;
            // Timing and colour tags are copied by hand because sws_scale moves only pixels.
            slot.frame->pts = frame->pts;
            slot.frame->colorspace = frame->colorspace;
            slot.frame->color_range = frame->color_range;
            fprintf(stderr, "---------- V pts: %" PRId64 "\n", frame->pts);
            frame = slot.frame;
        }
    } else {
        LOGE("NULL ------------> flush video encoder");
    }
    return sendAndWrite(slot, frame, false, nullptr);
}

AVFrame *VideoEnc::testFrame(StreamSlot &slot)
{
    AVCodecContext *c = slot.enc;
    if (!c)
        return nullptr;
    // Same loop rule as the tone: past the period the pattern counter restarts and the period
    // grows by ten seconds.
    if (av_compare_ts(slot.next_pts, c->time_base, g_pictureDuration.load(), AVRational{1, 1}) >= 0) {
        g_pictureCounter = 0;
        g_pictureDuration += 10;
    }
    // The source-format frame is built on first use from the stored MovieInfo and kept in the
    // slot.
    if (!slot.tmp_frame) {
        AVFrame *f = av_frame_alloc();
        if (f) {
            f->format = info_.src_pix_fmt;
            f->width = info_.src_width;
            f->height = info_.src_height;
        }
        if (!f || av_frame_get_buffer(f, 0) < 0) {
            av_frame_free(&f);
            fprintf(stderr, "Could not allocate temporary picture\n");
            return nullptr;
        }
        slot.tmp_frame = f;
    }
    AVFrame *f = slot.tmp_frame;
    if (av_frame_make_writable(f) < 0)
        return nullptr;
    AVFrame *yuv = f;
    // The pattern is drawn in YUV420P; any other source format is drawn into testYuv_ and
    // converted back into f.
    if (f->format != AV_PIX_FMT_YUV420P) {
        if (!testYuv_) {
            testYuv_ = av_frame_alloc();
            testYuv_->format = AV_PIX_FMT_YUV420P;
            testYuv_->width = f->width;
            testYuv_->height = f->height;
            if (av_frame_get_buffer(testYuv_, 0) < 0) {
                av_frame_free(&testYuv_);
                return nullptr;
            }
        }
        yuv = testYuv_;
    }
    const int i = g_pictureCounter.load();
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x)
            yuv->data[0][y * yuv->linesize[0] + x] = uint8_t(x + y + i * 3);
    // The chroma planes are half size in both directions, as YUV420P requires.
    for (int y = 0; y < f->height / 2; ++y)
        for (int x = 0; x < f->width / 2; ++x) {
            yuv->data[1][y * yuv->linesize[1] + x] = uint8_t(128 + y + i * 2);
            yuv->data[2][y * yuv->linesize[2] + x] = uint8_t(64 + x + i * 5);
        }
    if (yuv != f) {
        testSws_ = sws_getCachedContext(testSws_, f->width, f->height, AV_PIX_FMT_YUV420P, f->width, f->height,
                                        AVPixelFormat(f->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!testSws_)
            return nullptr;
        sws_scale(testSws_, yuv->data, yuv->linesize, 0, f->height, f->data, f->linesize);
    }
    f->pts = slot.next_pts++;
    ++g_pictureCounter;
    return f;
}
