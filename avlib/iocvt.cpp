/*
 * Turns host pictures and PCM into the encoder's frames and hands them to the recording. IOCvt
 * reads the recording's MovieInfo once, then builds a KXRescale over the recording's video
 * destination frame and a KXResample over its audio destination frame. Both converters write into
 * frames the recording owns. convert_bgra wraps the host's block without copying, KXRescale
 * converts it when size or format differ, and deliver passes the result to write_video_frame.
 * convert_pcm does the same for samples, and KXResample's fifo cuts them into frames of the
 * encoder's size, so one call can deliver no audio frame or several; fill_silence feeds zeros
 * through that same audio path.
 */
#include "iocvt.h"

#include <cinttypes>
#include <cstdlib>

#include "flavlog.h"
#include "flavwriter.h"
#include "moviecapture2.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace {
// Host stamps are in microseconds.
const AVRational kUsec{1, 1000000};
}

namespace FL {

// ---------------------------------------------------------------- KXRescale

KXRescale::~KXRescale()
{
    sws_freeContext(sws_);
}

int KXRescale::configure(AVFrame *out, AVRational tb)
{
    // out belongs to the recording, and tb is the encoder's time base. Returns -1 for a null
    // frame.
    tb_ = tb;
    out_ = out;
    return out_ ? 0 : -1;
}

AVFrame *KXRescale::scale(AVFrame *frame, AVRational tb)
{
    AVFrame *result = frame;
    // A frame that already matches the destination passes through unchanged; only its pts is
    // rewritten, which changes the caller's frame.
    if (frame->width != out_->width || frame->height != out_->height || frame->format != out_->format) {
        // Taken per frame: a ready frame may bring another size or format than the last one.
        sws_ = sws_getCachedContext(sws_, frame->width, frame->height, AVPixelFormat(frame->format), out_->width,
                                    out_->height, AVPixelFormat(out_->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws_) {
            fprintf(stderr, "Could not initialize the conversion context\n");
            throw FLException(21, "Could not initialize the conversion context");
        }
        // The encoder may still hold the previous picture (B-frames): write into fresh buffers.
        if (av_frame_make_writable(out_) < 0)
            return nullptr;
        // A picture the scaler refuses (bad plane pointers or sizes) must not reach the encoder:
        // the encoder's frame would still hold the previous picture.
        if (sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, out_->data, out_->linesize) <= 0) {
            LOGE_F("scale", "--- picture not converted: %dx%d format %d", frame->width, frame->height, frame->format);
            return nullptr;
        }
        result = out_;
    }
    // Example: tb 1/1,000,000 and tb_ 1/25 turn pts 1,020,000 into 25.5, which rounds to 26.
    // PASS_MINMAX leaves AV_NOPTS_VALUE as it is.
    result->pts = av_rescale_q_rnd(frame->pts, tb, tb_, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    return result;
}

// ---------------------------------------------------------------- KXResample

KXResample::~KXResample()
{
    swr_free(&swr_);
    fprintf(stderr, "delete kxr.s ok!\n");
    // The destination frame belongs to the recording, so only the pointer is dropped here.
    out_ = nullptr;
    fprintf(stderr, "delete out_frame ok!\n");
    if (fifo_)
        av_audio_fifo_free(fifo_);
}

int KXResample::configure(AVFrame *out, AVFrame *in, AVRational tb)
{
    out_ = out;
    tb_ = tb;
    swr_free(&swr_);
    // One resampler converts layout, sample format and rate in one step.
    if (swr_alloc_set_opts2(&swr_, &out->ch_layout, AVSampleFormat(out->format), out->sample_rate, &in->ch_layout,
                            AVSampleFormat(in->format), in->sample_rate, 0, nullptr)
        < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Failed to set option\n");
        return AVERROR(EINVAL);
    }
    int channels = in->ch_layout.nb_channels;
    // Example: 2 channels at 48,000 Hz in 16-bit samples give 192,000 bytes per second.
    // fill_silence sizes its zeros with this value.
    inBytesPerSec_ = int64_t(channels) * in->sample_rate * av_get_bytes_per_sample(AVSampleFormat(in->format));
    const int ret = swr_init(swr_);
    if (ret < 0)
        return ret;
    // The fifo starts at one sample and grows as each conversion needs it.
    fifo_ = av_audio_fifo_alloc(AVSampleFormat(out->format), out->ch_layout.nb_channels, 1);
    if (!fifo_) {
        av_log(nullptr, AV_LOG_ERROR, "alloc audio fifo error!,%s\n", strerror(errno));
        return -1;
    }
    return 0;
}

AVFrame *KXResample::convert(AVFrame *in, AVRational inTb)
{
    // A null in only drains samples already in the fifo. The result is out_ once a whole encoder
    // frame is ready, otherwise null, so callers loop until null.
    if (!swr_ || !swr_is_initialized(swr_)) {
        fprintf(stderr, "=== resample:  swr_init = false\n");
        return nullptr;
    }
    AVFrame *out = pri_convert_frame(in);
    if (out)
        pri_convert_pts(in, out, inTb);
    return out;
}

AVFrame *KXResample::pri_convert_frame(AVFrame *in)
{
    if (in) {
        AVFrame *tmp = av_frame_alloc();
        if (!tmp)
            return nullptr;
        av_channel_layout_copy(&tmp->ch_layout, &out_->ch_layout);
        tmp->sample_rate = out_->sample_rate;
        tmp->format = out_->format;
        // swr_get_out_samples gives an upper bound that includes samples the resampler still
        // holds. n is the number actually produced, and only n samples enter the fifo.
        tmp->nb_samples = swr_get_out_samples(swr_, in->nb_samples);
        int n = -1;
        if (tmp->nb_samples > 0 && av_frame_get_buffer(tmp, 0) >= 0)
            n = swr_convert(swr_, tmp->extended_data, tmp->nb_samples, const_cast<const uint8_t **>(in->extended_data),
                            in->nb_samples);
        if (n < 0) {
            av_frame_free(&tmp);
            return nullptr;
        }
        const int size = av_audio_fifo_size(fifo_) + n;
        if (av_audio_fifo_realloc(fifo_, size) < 0) {
            LOGE_F("pri_convert_frame", "--- audio fifo realloc failed: sz = %d", size);
            av_frame_free(&tmp);
            return nullptr;
        }
        av_audio_fifo_write(fifo_, reinterpret_cast<void **>(tmp->extended_data), n);
        av_frame_free(&tmp);
    }
    // Fewer samples than one encoder frame stay for the next call. Example: with a frame of 1024
    // and 1500 samples in the fifo, one frame comes out and 476 stay.
    if (av_audio_fifo_size(fifo_) < out_->nb_samples)
        return nullptr;
    // The encoder may still hold a reference to the last frame, so fresh buffers are taken before
    // reading into it.
    if (av_frame_make_writable(out_) < 0)
        return nullptr;
    const int got = av_audio_fifo_read(fifo_, reinterpret_cast<void **>(out_->extended_data), out_->nb_samples);
    if (got < out_->nb_samples) {
        av_log(nullptr, AV_LOG_INFO, "@@ audio fifo read error: %d\n", got);
        return nullptr;
    }
    return out_;
}

void KXResample::pri_convert_pts(AVFrame *in, AVFrame *out, AVRational inTb)
{
    if (in) {
        // Half a second in this resampler's own time base.
        if (threshold_ < 0)
            threshold_ = av_rescale_q(500000, kUsec, tb_);
        // Output stamps count the samples emitted, so consecutive frames lie exactly nb_samples
        // apart. The host's stamp is used only when it differs from this count by half a second or
        // more, and counting restarts from it. Example at 1/48000: the threshold is 24,000; with
        // nextPts_ at 48,000 and a host stamp of 1.6 s (76,800), the difference 28,800 resets the
        // count to 76,800.
        const int64_t inPts = av_rescale_q(in->pts, inTb, tb_);
        if (std::llabs(inPts - nextPts_) >= threshold_) {
            LOGE_F("pri_convert_pts",
                   "@@@ [check] correct au pts ----> processd_samples=%" PRId64 "(%lfsec), this_pts=%" PRId64
                   "(%lfsec)",
                   nextPts_, av_rescale_q(nextPts_, tb_, inTb) / 1000000.0, inPts, in->pts / 1000000.0);
            fflush(stderr);
            nextPts_ = inPts;
        }
    }
    out->pts = nextPts_;
    nextPts_ += out->nb_samples;
}

} // namespace FL

// ---------------------------------------------------------------- IOCvt

IOCvt::IOCvt(MovieCapture2 *handle) : handle_(handle)
{
    if (!handle_)
        throw FLException(21, "converter without a recording");
    // Both converters are tried at once. If the info or a destination frame is missing,
    // convert_bgra and convert_pcm try again later.
    init_resample();
    init_rescale();
}

IOCvt::~IOCvt()
{
    LOGT("Begin ...");
    // Deleting the converters leaves the destination frames, which belong to the recording.
    delete kxr_;
    LOGT("delete kxr ok!");
    delete kxs_;
    LOGT("delete kxs ok!");
    if (pcm_) {
        av_frame_free(&pcm_);
        LOGT("free pcm");
    }
    if (bgra_) {
        av_frame_free(&bgra_);
        LOGT("free bgra");
    }
    LOGT("OK");
}

bool IOCvt::takeInfo()
{
    if (!hasInfo_)
        hasInfo_ = FLAV_get_mInfo(handle_, &info_);
    return hasInfo_;
}

bool IOCvt::init_resample()
{
    if (!takeInfo())
        return false;
    if (!pcm_) {
        pcm_ = av_frame_alloc();
        if (!pcm_)
            return false;
        // pcm_ describes the host's PCM: its sample format, its source rate and the default layout
        // for its channel count. Its data pointers are filled per call.
        pcm_->format = info_.sample_fmt;
        pcm_->sample_rate = info_.src_sample_rate;
        av_channel_layout_default(&pcm_->ch_layout, info_.channels);
    }
    if (kxr_)
        return false;
    AVFrame *dst = FLAV_audio_dst_frame(handle_);
    if (!dst) {
        LOGE("=== No audio dst_frame ..");
        return false;
    }
    kxr_ = new FL::KXResample;
    // The resampler counts in 1/encoder rate, so audio stamps are sample counts.
    if (kxr_->configure(dst, pcm_, AVRational{1, info_.sample_rate}) < 0) {
        LOGE("=== config KXResample failed ..");
        delete kxr_;
        kxr_ = nullptr;
        return false;
    }
    return true;
}

bool IOCvt::init_rescale()
{
    if (!takeInfo() || kxs_)
        return false;
    AVFrame *dst = FLAV_video_dst_frame(handle_);
    if (!dst) {
        LOGE("=== No video dst_frame ..");
        return false;
    }
    kxs_ = new FL::KXRescale;
    // The video time base 1/fps makes picture stamps frame numbers.
    if (kxs_->configure(dst, AVRational{1, info_.fps}) < 0) {
        LOGE("=== config KXRescale failed ..");
        delete kxs_;
        kxs_ = nullptr;
        return false;
    }
    return true;
}

bool IOCvt::deliver(bool video, AVFrame *frame, AVRational *)
{
    // -2: the encoder refused the frame (or its conversion failed). An output that cannot take
    // the packets (-1) is the writers' failure, reported through the status callback; the
    // host's input was still taken.
    const int ret = video ? handle_->write_video_frame(frame, nullptr) : handle_->write_audio_frame(frame, nullptr);
    // Only -2 from the recording makes this false.
    return ret != -2;
}

bool IOCvt::convert(bool video, AVFrame *frame, AVRational *tb)
{
    if (video) {
        if (!kxs_)
            return false;
        AVFrame *out = kxs_->scale(frame, *tb);
        return out ? deliver(true, out, nullptr) : false;
    }
    if (!kxr_)
        return false;
    // The host frame goes in once, then null drains any further whole frames. The result is true
    // only when at least one frame was delivered and none refused. A block too short to complete a
    // frame gives false, although its samples stay in the fifo.
    bool any = false;
    AVFrame *in = frame;
    bool failed = false;
    while (AVFrame *out = kxr_->convert(in, *tb)) {
        if (deliver(false, out, nullptr))
            any = true;
        else
            failed = true;
        in = nullptr;
    }
    return any && !failed;
}

bool IOCvt::hostLineSizes(int format, int width, int height, int stride, int size, int lineSizes[4])
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    // Palette formats are refused.
    if (!desc || width <= 0 || height <= 0 || stride <= 0 || size <= 0 || (desc->flags & AV_PIX_FMT_FLAG_PAL))
        return false;
    // The host gives the first plane's row length; further planes (U and V, or the interleaved
    // chroma of NV12) have rows of the same picture width plus the same padding, scaled to
    // their own subsampling: the line sizes FFmpeg gives a picture as wide as the stride.
    const int bytesPerPixel = av_image_get_linesize(AVPixelFormat(format), 1 << 12, 0) >> 12;
    // Example: YUV420P 640x480 with stride 704 gives line sizes 704, 352 and 352, plane sizes
    // 337,920, 84,480 and 84,480, and so needs a block of at least 506,880 bytes. A single-plane
    // format uses the stride as it is.
    if (av_pix_fmt_count_planes(AVPixelFormat(format)) <= 1) {
        lineSizes[0] = stride;
        lineSizes[1] = lineSizes[2] = lineSizes[3] = 0;
    } else if (bytesPerPixel <= 0 || stride % bytesPerPixel != 0
               || av_image_fill_linesizes(lineSizes, AVPixelFormat(format), stride / bytesPerPixel) < 0
               || lineSizes[0] != stride) {
        return false;
    }
    if (stride < av_image_get_linesize(AVPixelFormat(format), width, 0))
        return false;
    // Every plane must lie inside the host's block, not the first one only.
    ptrdiff_t lines[4] = {lineSizes[0], lineSizes[1], lineSizes[2], lineSizes[3]};
    size_t planes[4] = {};
    if (av_image_fill_plane_sizes(planes, AVPixelFormat(format), height, lines) < 0)
        return false;
    uint64_t total = 0;
    for (size_t plane : planes)
        total += plane;
    // The sum is kept in 64 bits, so large planes cannot wrap an int.
    return total <= uint64_t(size);
}

bool IOCvt::convert_bgra(const void *data, int size, int64_t pts, int stride)
{
    if (!kxs_ && !init_rescale())
        return false;
    int lineSizes[4] = {};
    if (!hostLineSizes(info_.src_pix_fmt, info_.src_width, info_.src_height, stride, size, lineSizes)) {
        LOGE_F("convert_bgra", "--- picture refused: size=%d, stride=%d, format=%d", size, stride, info_.src_pix_fmt);
        return false;
    }
    // The frame only points into the host's block; no pixels are copied. It is rebuilt only when
    // the stride changes, while its line sizes and pointers are set again on every call.
    if (!bgra_ || bgra_->linesize[0] != stride) {
        av_frame_free(&bgra_);
        bgra_ = av_frame_alloc();
        if (!bgra_)
            return false;
        bgra_->width = info_.src_width;
        bgra_->height = info_.src_height;
        bgra_->format = info_.src_pix_fmt;
    }
    for (int i = 0; i < 4; ++i)
        bgra_->linesize[i] = lineSizes[i];
    const int ret = av_image_fill_pointers(bgra_->data, AVPixelFormat(info_.src_pix_fmt), info_.src_height,
                                           static_cast<uint8_t *>(const_cast<void *>(data)), bgra_->linesize);
    // ret is the total the planes span, so a result past the host's size is refused as well as an
    // error.
    if (ret < 0 || ret > size) {
        char err[AV_ERROR_MAX_STRING_SIZE];
        av_log(nullptr, AV_LOG_ERROR, "###---> image fill error: %s\n",
               av_make_error_string(err, sizeof err, ret < 0 ? ret : AVERROR(EINVAL)));
        return false;
    }
    bgra_->pts = pts;
    AVRational tb = kUsec;
    return convert(true, bgra_, &tb);
}

bool IOCvt::convert_pcm(const void *data, int size, int64_t pts)
{
    if (!kxr_ && !init_resample())
        return false;
    const int bps = av_get_bytes_per_sample(AVSampleFormat(info_.sample_fmt));
    const int channels = info_.channels;
    if (bps <= 0 || channels <= 0)
        return false;
    // Example: 4096 bytes of 16-bit stereo make 1024 samples. Bytes left over that make no whole
    // sample are ignored.
    const int nb = size / bps / channels;
    if (nb <= 0)
        return false;
    // A block longer than one call may bring (a tiny source rate turns a few KiB into an hour)
    // is refused before the resampler spends the caller's time on it.
    if (info_.src_sample_rate <= 0 || int64_t(nb) * 1000000 / info_.src_sample_rate > FLAV_LONGEST_SILENCE) {
        LOGE_F("convert_pcm", "--- pcm block refused: %d samples at %d Hz", nb, info_.src_sample_rate);
        return false;
    }
    pcm_->nb_samples = nb;
    pcm_->pts = pts;
    // Alignment 1 keeps the planes packed exactly as the host laid them out; interleaved formats
    // use one plane.
    if (av_samples_fill_arrays(pcm_->data, pcm_->linesize, static_cast<const uint8_t *>(data), channels, nb,
                               AVSampleFormat(info_.sample_fmt), 1)
        < 0)
        return false;
    pcm_->extended_data = pcm_->data;
    AVRational tb = kUsec;
    return convert(false, pcm_, &tb);
}

bool IOCvt::fill_silence(int64_t duration, int64_t pts)
{
    if (!kxr_ && !init_resample())
        return false;
    const int64_t perSecond = kxr_->bytesPerSecond();
    const int64_t frameBytes =
        int64_t(av_get_bytes_per_sample(AVSampleFormat(info_.sample_fmt))) * std::max(info_.channels, 1);
    // duration is in microseconds and is refused above FLAV_LONGEST_SILENCE.
    if (duration <= 0 || duration > FLAV_LONGEST_SILENCE || perSecond <= 0)
        return false;
    int64_t bytes = av_rescale(duration, perSecond, 1000000);
    if (bytes <= 0)
        return false;
    // A long gap is filled one second at a time from one reused buffer of zeros.
    if (int64_t(silence_.size()) < std::min(bytes, perSecond))
        silence_.resize(size_t(std::min(bytes, perSecond)), 0);
    bool any = false;
    int64_t done = 0;
    // Example: at 192,000 bytes per second, 2.5 s is 480,000 bytes, sent as chunks of 192,000,
    // 192,000 and 96,000 stamped pts, pts+1 s and pts+2 s. Each chunk is cut down to whole sample
    // frames. The result is true when any chunk was accepted.
    while (bytes - done >= frameBytes) {
        int64_t chunk = std::min<int64_t>(bytes - done, int64_t(silence_.size()));
        chunk -= chunk % frameBytes;
        const int64_t at = pts + done * 1000000 / perSecond;
        any = convert_pcm(silence_.data(), int(chunk), at) || any;
        done += chunk;
    }
    return any;
}
